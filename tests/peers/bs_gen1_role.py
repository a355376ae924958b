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
           With --ota 1 it also serves the upgrade service 9E5D1E47-...-386F: a control point
           (write with response, notify) whose commands are each answered by a 1-byte status
           notification (00, or SS of --ota-status CC=SS,...), and a data characteristic (write
           with response) whose chunks it keeps; VERIFY's CRC-32 is checked against them. The
           station then stays until the first link loss after a VERIFY instead.

Results: writes (group and command of each record written, "1501,1100,..."), reads (reads
  answered), paired (pairings completed), plus those of le_role.report; with --ota 1 also
  ota_cccd (client configuration values written, hex, little-endian), ota_commands (each
  command's bytes in hex), ota_chunks and ota_bytes (data writes and bytes), ota_chunk_sizes
  (distinct chunk lengths), ota_crc_ok (1 when VERIFY carried the CRC-32 of the data).
"""
import asyncio
import zlib

from bumble import gatt, pairing

import le_role
import peer

RECORD_LEN = 20
SERVICE = "CB00"
COMMAND = "CB01"
WAKE_ALL = bytes([0xFF] * 4)
OTA_SERVICE = "9E5D1E47-5C13-43A0-8635-82AD38A1386F"
OTA_CONTROL_POINT = "E3DD50BF-F7A7-4E99-838E-570A086C666B"
OTA_DATA = "92E86C7A-D961-4091-B74F-2409E72EFE36"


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


@peer.role("bs-gen1", "--name TEXT [--hw N] [--links N] [--ota 1 [--ota-status CC=SS,...]]: "
           "a first-generation base station")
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
    ota = p.number("ota", 0) != 0
    if ota:
        add_upgrade_service(p, state)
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
            if ota and state["ota_crc_ok"] >= 0:
                break
    finally:
        p.put("writes", ",".join(state["writes"]))
        p.put("reads", state["reads"])
        p.put("paired", state["paired"])
        if ota:
            for key in ("ota_cccd", "ota_commands"):
                p.put(key, ",".join(state[key]))
            p.put("ota_chunks", len(state["ota_sizes"]))
            p.put("ota_bytes", len(state["ota_data"]))
            p.put("ota_chunk_sizes", ",".join(str(n) for n in sorted(set(state["ota_sizes"]))))
            p.put("ota_crc_ok", state["ota_crc_ok"])
        le_role.report(p, state)
    return 0


def add_upgrade_service(p, state):
    """The upgrade service: commands answered by a status notification, data chunks kept."""
    state.update({"ota_cccd": [], "ota_commands": [], "ota_sizes": [], "ota_data": bytearray(), "ota_crc_ok": -1})
    statuses = {}
    for item in filter(None, p.text("ota-status", "").split(",")):
        command, status = item.split("=")
        statuses[int(command, 16)] = int(status, 16)
    control_point = None

    def on_command(connection, value):
        value = bytes(value)
        state["ota_commands"].append(value.hex().upper())
        if not value:
            return
        if value[0] == 0x02:
            state["ota_data"] = bytearray()
            state["ota_sizes"] = []
        if value[0] == 0x03 and len(value) == 5:
            crc = int.from_bytes(value[1:5], "little")
            state["ota_crc_ok"] = 1 if zlib.crc32(bytes(state["ota_data"])) == crc else 0
        p.signal()
        # Answered after the write's own response, as the station's firmware does.
        status = bytes([statuses.get(value[0], 0)])
        asyncio.ensure_future(p.device.notify_subscriber(connection, control_point, status, force=True))

    def on_data(connection, value):
        state["ota_sizes"].append(len(value))
        state["ota_data"] += bytes(value)

    def on_subscription(connection, notify_enabled, indicate_enabled):
        bits = (1 if notify_enabled else 0) | (2 if indicate_enabled else 0)
        state["ota_cccd"].append(f"{bits:02X}00")
        p.signal()

    props = gatt.Characteristic.Properties
    control_point = gatt.Characteristic(OTA_CONTROL_POINT, props.WRITE | props.NOTIFY, "WRITEABLE",
                                        gatt.CharacteristicValue(write=on_command))
    control_point.on(control_point.EVENT_SUBSCRIPTION, on_subscription)
    data = gatt.Characteristic(OTA_DATA, props.WRITE, "WRITEABLE", gatt.CharacteristicValue(write=on_data))
    p.device.add_service(gatt.Service(OTA_SERVICE, [control_point, data]))
