"""HID over GATT role of the peer (started with --le 1), the counterpart of our node's hh-le
(tests/bta/hh/hh_role.cpp).

  hogp-device  advertises connectable and serves, beside its own GAP and GATT services, a HID
               service (HID Information, Report Map, Protocol Mode, an input Report with the
               Report Reference 01 01) and Device Information with a PnP ID; it answers pairing
               as a device without input or output (Secure Connections). Once the host has
               turned the input Report's notifications on it waits a second and notifies
               aa bb on it; it stays until the link is gone.

Results: subscribed (1 once the Report's notifications were turned on), notified (hex value sent),
paired, pair_failure, encrypted (as le-sec-advertiser), report_map (hex), proto_mode (hex value
of Protocol Mode at the end).
"""

import asyncio

from bumble import gatt
from bumble.core import UUID
from bumble.device import AdvertisingType

import le_role
import le_sec_role
import peer

REPORT_MAP = bytes([0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x02, 0x81, 0x00, 0xC0])
PNP_ID = bytes([0x02, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01])  # USB vendor 0x1234, product 0x5678
NOTIFIED_VALUE = bytes([0xAA, 0xBB])


@peer.role("hogp-device", ": a HID device over LE that notifies one input report")
async def serve(p):
    state = le_sec_role.new_state()
    state.update({"subscribed": 0, "proto_mode": b"\x01", "connection": None})
    le_sec_role.configure(p, state)
    le_role.watch_le_links(p, state)
    device = p.device

    def on_connection(connection):
        state["connection"] = connection
        le_sec_role.watch(p, state, connection)

    device.on(device.EVENT_CONNECTION, on_connection)

    def on_proto_mode(connection, value):
        state["proto_mode"] = bytes(value)
        p.signal()

    report_reference = gatt.Descriptor(UUID.from_16_bits(0x2908), "READABLE", bytes([0x01, 0x01]))
    report = gatt.Characteristic("2A4D", gatt.Characteristic.Properties.READ | gatt.Characteristic.Properties.NOTIFY,
                                 "READABLE", bytes([0x00, 0x00]), descriptors=[report_reference])
    hid = gatt.Service("1812", [
        gatt.Characteristic("2A4A", gatt.Characteristic.Properties.READ, "READABLE", bytes([0x11, 0x01, 0x00, 0x02])),
        gatt.Characteristic("2A4B", gatt.Characteristic.Properties.READ, "READABLE", REPORT_MAP),
        gatt.Characteristic("2A4E",
                            gatt.Characteristic.Properties.READ | gatt.Characteristic.Properties.WRITE_WITHOUT_RESPONSE,
                            "READABLE|WRITEABLE",
                            gatt.CharacteristicValue(read=lambda connection: state["proto_mode"],
                                                     write=on_proto_mode)),
        report,
    ])
    dis = gatt.Service("180A", [gatt.Characteristic("2A50", gatt.Characteristic.Properties.READ, "READABLE", PNP_ID)])
    device.add_service(hid)
    device.add_service(dis)

    def on_subscription(connection, notify_enabled, indicate_enabled):
        if notify_enabled:
            state["subscribed"] = 1
            p.signal()

    report.on("subscription", on_subscription)

    await p.step("advertise", device.start_advertising(
        advertising_type=AdvertisingType.UNDIRECTED_CONNECTABLE_SCANNABLE,
        own_address_type=le_role.hci.OwnAddressType.PUBLIC,
        advertising_data=le_role.advertising_data(p.text("name", "corvane-hid"))))
    try:
        await p.wait("le link", lambda: state["up"] == 1)
        await p.wait("subscription", lambda: state["subscribed"] == 1 or state["down_reason"] >= 0, 120)
        if state["subscribed"] == 1:
            # The host registers for notifications only once its open is complete.
            await asyncio.sleep(1)
            await p.step("notify", device.notify_subscriber(state["connection"], report, NOTIFIED_VALUE))
            p.put("notified", NOTIFIED_VALUE.hex())
        await p.wait("le link gone", lambda: state["down_reason"] >= 0, 120)
    finally:
        p.put("subscribed", state["subscribed"])
        p.put("report_map", REPORT_MAP.hex())
        p.put("proto_mode", state["proto_mode"].hex())
        le_sec_role.report(p, state)
    return 0
