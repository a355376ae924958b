"""GATT server role of the peer (started with --le 1) for our node's BTA GATT client role
gattc-independent (tests/bta/gatt/gattc_role.cpp).

  gattc-target  advertises connectable and serves, beside its own GAP and GATT services, one test
                service 0xFFD0 with two characteristics of one UUID, 0xFFD1: the first readable
                ("first"), the second readable, writable, notifying and indicating. Once the client
                has turned notifications of the second on, it notifies it (11 22) and then
                indicates it (33), timing how long the indication waits for its confirmation; it
                stays until the link is gone.

Results: services (every primary service in handle order, "uuid/instance" with 4 hex digits, the
  instance counting earlier services of the same UUID), first_handle, second_handle, written
  (hex values written to the second, with their handle: "handle:value"), subscribed (1 once
  notifications were turned on), notified (hex), indicate_ms (how long the indication waited),
  plus those of le_role.report.
"""
import time

from bumble import gatt

import le_role
import peer

TEST_SERVICE = "FFD0"
TEST_CHAR = "FFD1"
NOTIFIED = bytes([0x11, 0x22])
INDICATED = bytes([0x33])


def uuid16_text(uuid):
    raw = bytes(uuid.to_bytes())
    return raw[::-1].hex() if len(raw) == 2 else bytes(uuid.to_bytes(force_128=True))[::-1].hex()


@peer.role("gattc-target", "[--name TEXT]: serves two same-UUID characteristics, notifies and indicates")
async def serve(p):
    state = {"up": 0, "connected_ms": -1, "down_reason": -1, "written": [], "subscribed": None}
    le_role.watch_le_links(p, state)
    device = p.device
    props = gatt.Characteristic.Properties

    def on_write(connection, value):
        state["written"].append(bytes(value).hex())
        p.signal()

    first = gatt.Characteristic(TEST_CHAR, props.READ, "READABLE", b"first")
    second = gatt.Characteristic(TEST_CHAR, props.READ | props.WRITE | props.NOTIFY | props.INDICATE,
                                 "READABLE|WRITEABLE", gatt.CharacteristicValue(read=lambda c: b"second",
                                                                                write=on_write))

    def on_subscription(connection, notify_enabled, indicate_enabled):
        if notify_enabled:
            state["subscribed"] = connection
            p.signal()

    second.on(second.EVENT_SUBSCRIPTION, on_subscription)
    device.add_service(gatt.Service(TEST_SERVICE, [first, second]))

    services = []
    seen = {}
    for attribute in device.gatt_server.attributes:
        if isinstance(attribute, gatt.Service) and attribute.primary:
            text = uuid16_text(attribute.uuid)
            services.append(f"{text}/{seen.get(text, 0)}")
            seen[text] = seen.get(text, 0) + 1
    p.put("services", ",".join(services))
    p.put("first_handle", f"{first.handle:04x}")
    p.put("second_handle", f"{second.handle:04x}")

    await p.step("advertise", device.start_advertising(
        advertising_type=le_role.AdvertisingType.UNDIRECTED_CONNECTABLE_SCANNABLE,
        own_address_type=le_role.hci.OwnAddressType.PUBLIC,
        advertising_data=le_role.advertising_data(p.text("name", "corvane-peer"))))
    try:
        await p.wait("le link", lambda: state["up"] == 1)
        await p.wait("subscription", lambda: state["subscribed"] is not None or state["down_reason"] >= 0, 120)
        connection = state["subscribed"]
        if connection is not None:
            p.put("subscribed", 1)
            await p.step("notify", device.notify_subscriber(connection, second, NOTIFIED))
            p.put("notified", NOTIFIED.hex())
            started = time.monotonic()
            await p.step("indicate", device.indicate_subscriber(connection, second, INDICATED, force=True))
            p.put("indicate_ms", int((time.monotonic() - started) * 1000))
        await p.wait("le link gone", lambda: state["down_reason"] >= 0, 120)
    finally:
        p.put("written", ",".join(f"{second.handle:04x}:{v}" for v in state["written"]))
        le_role.report(p, state)
    return 0
