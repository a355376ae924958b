"""HID over GATT roles of the peer (started with --le 1), the counterparts of our node's hh-le and
hogp-server (tests/bta/hh/hh_role.cpp).

  hogp-device  advertises connectable and serves, beside its own GAP and GATT services, a HID
               service (HID Information, Report Map, Protocol Mode, an input Report with the
               Report Reference 01 01) and Device Information with a PnP ID; it answers pairing
               as a device without input or output (Secure Connections). Once the host has
               turned the input Report's notifications on it waits a second and notifies
               aa bb on it; it stays until the link is gone.

  hogp-long-writer  connects over LE to --peer, discovers it and writes long values with prepared
               writes and an Execute Write: LONG_VALUE to the writable input-less Report (the
               0x2A4D with the write property), then 01 00 to the Battery Level's configuration;
               reads each back after its write, then disconnects (reason 0x13).

Results (hogp-device): subscribed (1 once the Report's notifications were turned on), notified
(hex value sent), paired, pair_failure, encrypted (as le-sec-advertiser), report_map (hex),
proto_mode (hex value of Protocol Mode at the end).
(hogp-long-writer): report_write and battery_write ("ok" or "err:XX" for an ATT error),
report_read and battery_read (hex, or "err:XX"), long_value (hex).
"""

import asyncio

from bumble import gatt, hci
from bumble.att import ATT_Error
from bumble.core import UUID, PhysicalTransport, ProtocolError
from bumble.device import AdvertisingType, Peer

import le_role
import le_sec_role
import peer

REPORT_MAP = bytes([0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08, 0x95, 0x02, 0x81, 0x00, 0xC0])
PNP_ID = bytes([0x02, 0x34, 0x12, 0x78, 0x56, 0x00, 0x01])  # USB vendor 0x1234, product 0x5678
NOTIFIED_VALUE = bytes([0xAA, 0xBB])
LONG_VALUE = bytes(range(0x40, 0x40 + 45))  # three prepared parts at the default MTU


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


def _error_text(e):
    return f"err:{int(e.error_code):02x}"


async def _write_long(p, remote, handle, value):
    try:
        await p.step("write long", remote.gatt_client.write_long_value(handle, value))
        return "ok"
    except (ProtocolError, ATT_Error) as e:
        return _error_text(e)


async def _read(p, remote, attribute):
    try:
        return bytes(await p.step("read", remote.read_value(attribute))).hex()
    except (ProtocolError, ATT_Error) as e:
        return _error_text(e)


@peer.role("hogp-long-writer", "--peer ADDR: long writes to a Report and the Battery configuration")
async def long_writer(p):
    state = {"up": 0, "connected_ms": -1, "down_reason": -1}
    target = hci.Address(p.text("peer"), hci.Address.PUBLIC_DEVICE_ADDRESS)
    le_role.watch_le_links(p, state)
    p.put("long_value", LONG_VALUE.hex())
    try:
        connection = await p.step("connect", p.device.connect(
            target, transport=PhysicalTransport.LE, own_address_type=hci.OwnAddressType.PUBLIC))
        remote = Peer(connection)
        await p.step("discover", remote.discover_all())
        writable = [c for c in remote.get_characteristics_by_uuid(UUID.from_16_bits(0x2A4D))
                    if c.properties & gatt.Characteristic.Properties.WRITE]
        if len(writable) != 1:
            raise RuntimeError(f"{len(writable)} writable reports")
        report = writable[0]
        p.put("report_write", await _write_long(p, remote, report.handle, LONG_VALUE))
        p.put("report_read", await _read(p, remote, report))

        levels = remote.get_characteristics_by_uuid(UUID.from_16_bits(0x2A19))
        configs = [d for c in levels for d in c.descriptors if d.type == UUID.from_16_bits(0x2902)]
        if len(configs) != 1:
            raise RuntimeError(f"{len(configs)} battery level configurations")
        p.put("battery_write", await _write_long(p, remote, configs[0].handle, bytes([0x01, 0x00])))
        p.put("battery_read", await _read(p, remote, configs[0]))
        await p.step("disconnect", connection.disconnect(hci.HCI_REMOTE_USER_TERMINATED_CONNECTION_ERROR))
        await p.wait("le link gone", lambda: state["down_reason"] >= 0)
    finally:
        le_role.report(p, state)
    return 0
