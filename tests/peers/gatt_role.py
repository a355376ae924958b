"""GATT roles of the peer (started with --le 1), the counterpart of our node's gatt-probe
(tests/stack/gatt/gatt_peer_role.cpp).

  gatt-server  advertises connectable and serves, beside its own GAP and GATT services:
               service 0xFFF0 (primary) including service 0xFFE0, with
                 0xFFF1 read, a 22-byte value;  0xFFF2 read, a 300-byte value;
                 0xFFF3 write (requests);       0xFFF4 write without response (commands);
                 0xFFF5 notify, with a user description descriptor "corvane";
               service 0xFFE0 with 0xFFF6 read, one byte. (The included service has a 16-bit
               UUID: for a 128-bit one this Bumble puts two bytes of it into the include
               declaration, where Bluetooth Core has none, so the client's completion
               by reading the service declaration cannot be shown against it.)
               Once a write command has arrived it notifies 0xFFF5 (whether or not the client
               subscribed); it stays until the link is gone.

Results: what its database holds, in the forms our node reports what it discovered:
  services     "start-end:uuid" for every primary service, in handle order
  included     "declaration:start-end:uuid" for the includes of 0xFFF0
  chars        "declaration:properties:value:uuid" for the characteristics of 0xFFF0
  descriptors  "handle:uuid" for the descriptors of 0xFFF5
  (uuid: 4 hex digits, or 32 most significant first; numbers hex, 4 digits, properties 2)
  short_handle, long_handle, notify_handle, notified (hex value sent);
  written_req, written_cmd (hex values received, joined by commas), att_mtu (at the end).
"""

from bumble import gatt
from bumble.core import UUID

import le_role
import peer

INCLUDED_UUID = "FFE0"
SHORT_VALUE = bytes(range(0x10, 0x10 + 22))
LONG_VALUE = bytes((i * 7) & 0xFF for i in range(300))
NOTIFIED_VALUE = bytes([0xA5, 0x5A, 0x01])


def uuid_text(uuid):
    """4 hex digits for a 16-bit UUID, else the 128-bit one, most significant byte first."""
    raw = bytes(uuid.to_bytes())  # little-endian, 2 or 16 bytes
    if len(raw) == 2:
        return raw[::-1].hex()
    full = bytes(uuid.to_bytes(force_128=True))
    return full[::-1].hex()


def h(value):
    return f"{value:04x}"


@peer.role("gatt-server", "[--name TEXT]: advertises and serves the database above")
async def serve(p):
    state = {"up": 0, "connected_ms": -1, "down_reason": -1, "req": [], "cmd": [], "notified": None}
    le_role.watch_le_links(p, state)
    device = p.device

    def on_write_req(connection, value):
        state["req"].append(bytes(value).hex())
        p.signal()

    def on_write_cmd(connection, value):
        state["cmd"].append(bytes(value).hex())
        state["connection"] = connection
        p.signal()

    included_char = gatt.Characteristic("FFF6", gatt.Characteristic.Properties.READ, "READABLE", b"\x01")
    included = gatt.Service(INCLUDED_UUID, [included_char])
    user_description = gatt.Descriptor(gatt.GATT_CHARACTERISTIC_USER_DESCRIPTION_DESCRIPTOR, "READABLE", b"corvane")
    notify_char = gatt.Characteristic("FFF5", gatt.Characteristic.Properties.NOTIFY, "READABLE", b"",
                                      descriptors=[user_description])
    chars = [
        gatt.Characteristic("FFF1", gatt.Characteristic.Properties.READ, "READABLE", SHORT_VALUE),
        gatt.Characteristic("FFF2", gatt.Characteristic.Properties.READ, "READABLE", LONG_VALUE),
        gatt.Characteristic("FFF3", gatt.Characteristic.Properties.WRITE, "WRITEABLE",
                            gatt.CharacteristicValue(write=on_write_req)),
        gatt.Characteristic("FFF4", gatt.Characteristic.Properties.WRITE_WITHOUT_RESPONSE, "WRITEABLE",
                            gatt.CharacteristicValue(write=on_write_cmd)),
        notify_char,
    ]
    main = gatt.Service("FFF0", chars, included_services=[included])
    device.add_service(included)
    device.add_service(main)

    # The database as a client should discover it.
    services = []
    included_list = []
    char_list = []
    descriptors = []
    for attribute in device.gatt_server.attributes:
        if isinstance(attribute, gatt.Service) and attribute.primary:
            services.append(f"{h(attribute.handle)}-{h(attribute.end_group_handle)}:{uuid_text(attribute.uuid)}")
    for declaration in device.gatt_server.attributes:
        if not main.handle <= declaration.handle <= main.end_group_handle:
            continue
        if isinstance(declaration, gatt.IncludedServiceDeclaration):
            s = declaration.service
            included_list.append(f"{h(declaration.handle)}:{h(s.handle)}-{h(s.end_group_handle)}:{uuid_text(s.uuid)}")
        elif isinstance(declaration, gatt.CharacteristicDeclaration):
            c = declaration.characteristic
            char_list.append(f"{h(declaration.handle)}:{int(c.properties):02x}:{h(c.handle)}:{uuid_text(c.uuid)}")
    for attribute in device.gatt_server.attributes:
        if notify_char.handle < attribute.handle <= main.end_group_handle:
            descriptors.append(f"{h(attribute.handle)}:{uuid_text(attribute.type)}")
    p.put("services", ",".join(services))
    p.put("included", ",".join(included_list))
    p.put("chars", ",".join(char_list))
    p.put("descriptors", ",".join(descriptors))
    p.put("short_handle", h(chars[0].handle))
    p.put("long_handle", h(chars[1].handle))
    p.put("req_handle", h(chars[2].handle))
    p.put("cmd_handle", h(chars[3].handle))
    p.put("notify_handle", h(notify_char.handle))

    await p.step("advertise", device.start_advertising(
        advertising_type=le_role.AdvertisingType.UNDIRECTED_CONNECTABLE_SCANNABLE,
        own_address_type=le_role.hci.OwnAddressType.PUBLIC,
        advertising_data=le_role.advertising_data(p.text("name", "corvane-peer"))))
    connection = None
    try:
        await p.wait("le link", lambda: state["up"] == 1)
        await p.wait("write command", lambda: state["cmd"] or state["down_reason"] >= 0, 120)
        if state["cmd"]:
            connection = state["connection"]
            await p.step("notify", device.notify_subscriber(connection, notify_char, NOTIFIED_VALUE, force=True))
            p.put("notified", NOTIFIED_VALUE.hex())
        await p.wait("le link gone", lambda: state["down_reason"] >= 0, 120)
    finally:
        p.put("written_req", ",".join(state["req"]))
        p.put("written_cmd", ",".join(state["cmd"]))
        if connection is not None:
            p.put("att_mtu", connection.att_mtu)
        le_role.report(p, state)
    return 0


# The services our GATT client profile engine walks for, as the peer's GATT server: Link Loss and
# Tx Power with their levels, and 128-bit services whose lowest bytes are those of the ANCS and of
# the Rux settings service (least significant byte first: D0 00 2D 12, 00 00 2D 12). The Immediate
# Alert service and the base-station services are absent, so that their filtered searches find
# nothing.
ENGINE_ANCS_UUID = UUID.from_bytes(bytes([0xD0, 0x00, 0x2D, 0x12]) + bytes([0x51] * 12))
ENGINE_RUX_UUID = UUID.from_bytes(bytes([0x00, 0x00, 0x2D, 0x12]) + bytes([0x52] * 12))


@peer.role("gatt-engine-server", "[--name TEXT]: advertises and serves the engine's services above")
async def serve_engine(p):
    state = {"up": 0, "connected_ms": -1, "down_reason": -1, "writes": []}
    le_role.watch_le_links(p, state)
    device = p.device

    def on_write(connection, value):
        state["writes"].append(bytes(value).hex())
        p.signal()

    rw = gatt.Characteristic.Properties.READ | gatt.Characteristic.Properties.WRITE
    device.add_service(gatt.Service("1803", [gatt.Characteristic("2A06", rw, "READABLE|WRITEABLE", b"\x00")]))
    device.add_service(gatt.Service("1804", [gatt.Characteristic("2A07", gatt.Characteristic.Properties.READ,
                                                                  "READABLE", b"\x04")]))
    device.add_service(gatt.Service(ENGINE_ANCS_UUID, [
        gatt.Characteristic("FF03", rw, "READABLE|WRITEABLE", gatt.CharacteristicValue(write=on_write))]))
    device.add_service(gatt.Service(ENGINE_RUX_UUID, [
        gatt.Characteristic("FF04", gatt.Characteristic.Properties.READ, "READABLE", b"\x01")]))

    await p.step("advertise", device.start_advertising(
        advertising_type=le_role.AdvertisingType.UNDIRECTED_CONNECTABLE_SCANNABLE,
        own_address_type=le_role.hci.OwnAddressType.PUBLIC,
        advertising_data=le_role.advertising_data(p.text("name", "corvane-peer"))))
    try:
        await p.wait("le link", lambda: state["up"] == 1)
        await p.wait("le link gone", lambda: state["down_reason"] >= 0, 120)
    finally:
        p.put("writes", ",".join(state["writes"]))
        le_role.report(p, state)
    return 0
