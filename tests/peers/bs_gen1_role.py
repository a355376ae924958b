"""First-generation base station role of the peer (started with --le 1), for our node's bs-hub role
(tests/services/basestation/bs_hub_role.cpp).

  bs-gen1  advertises --name (13 characters; the last four are the serial's bytes 1 and 0 in hex),
           connectable, and serves the command service 0xCB00 with its command characteristic
           0xCB01 (read, write with response, notify, so with its client configuration 0x2902).
           On every link it asks the central for security (just works, bonding). A 20-byte record
           written is answered on the next read:
             15 01 -> 00 15 01 "HW" and the hardware version as four digits (--hw, 203)
             15 03 -> 00 15 03 01 02 03 (BLE firmware version 10203 as base-100 digits)
             11 00 -> 00 11 01 00 3C 01 2C (timer on, extend 60 s, 300 s left)
             20 01 sn / 12 xx .. sn -> 00 and the group, or 81 when the serial is not its own
           It stays until --links N (1) links have gone.

Results: writes (group and command of each record written, "1501,1100,..."), reads (reads
  answered), paired (pairings completed), plus those of le_role.report.
"""
from bumble import gatt, pairing

import le_role
import peer

RECORD_LEN = 20
SERVICE = "CB00"
COMMAND = "CB01"
WAKE_ALL = bytes([0xFF] * 4)


def answer(record, hw, sn):
    out = bytearray(RECORD_LEN)
    group, command = record[0], record[1]
    out[1] = group
    if group == 0x15 and command == 0x01:
        out[2] = 0x01
        out[3:9] = f"HW{hw:04d}".encode()
    elif group == 0x15 and command == 0x03:
        out[2:6] = bytes([0x03, 0x01, 0x02, 0x03])
    elif group == 0x11:
        out[2:7] = bytes([0x01, 0x00, 0x3C, 0x01, 0x2C])
    elif group in (0x20, 0x12):
        given = bytes(record[2:6] if group == 0x20 else record[4:8])
        out[0] = 0x00 if given in (sn, WAKE_ALL) else 0x81
    return bytes(out)


@peer.role("bs-gen1", "--name TEXT [--hw N] [--links N]: a first-generation base station")
async def station(p):
    state = {"up": 0, "connected_ms": -1, "down_reason": -1, "writes": [], "reads": 0, "paired": 0, "downs": 0}
    le_role.watch_le_links(p, state)
    device = p.device
    name = p.text("name")
    sn = bytes([int(name[11:13], 16), int(name[9:11], 16), 0, 0]) if len(name) == 13 else bytes(4)
    hw = p.number("hw", 203)
    reply = {"value": bytes(RECORD_LEN)}

    def on_write(connection, value):
        record = bytes(value).ljust(RECORD_LEN, b"\0")[:RECORD_LEN]
        state["writes"].append(record[:2].hex().upper())
        reply["value"] = answer(record, hw, sn)
        p.signal()

    def on_read(connection):
        state["reads"] += 1
        return reply["value"]

    props = gatt.Characteristic.Properties
    command = gatt.Characteristic(COMMAND, props.READ | props.WRITE | props.NOTIFY, "READABLE|WRITEABLE",
                                  gatt.CharacteristicValue(read=on_read, write=on_write))
    device.add_service(gatt.Service(SERVICE, [command]))
    device.pairing_config_factory = lambda connection: pairing.PairingConfig(
        sc=False, mitm=False, bonding=True,
        delegate=pairing.PairingDelegate(io_capability=pairing.PairingDelegate.NO_OUTPUT_NO_INPUT))

    def on_connection(connection):
        def on_pairing(keys):
            state["paired"] += 1
            p.signal()

        def on_disconnection(reason):
            state["downs"] += 1
            p.signal()

        connection.on("pairing", on_pairing)
        connection.on("disconnection", on_disconnection)
        # As the station's firmware does: it asks for security on every link.
        connection.request_pairing()

    device.on("connection", on_connection)
    links = p.number("links", 1)
    try:
        for done in range(links):
            await p.step("advertise", device.start_advertising(
                advertising_type=le_role.AdvertisingType.UNDIRECTED_CONNECTABLE_SCANNABLE,
                own_address_type=le_role.hci.OwnAddressType.PUBLIC,
                advertising_data=le_role.advertising_data(name), auto_restart=False))
            await p.wait("link gone", lambda: state["downs"] > done, 120)
    finally:
        p.put("writes", ",".join(state["writes"]))
        p.put("reads", state["reads"])
        p.put("paired", state["paired"])
        le_role.report(p, state)
    return 0
