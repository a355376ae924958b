"""GATT roles of the peer (started with --le 1) around our Service Changed and GAP reads: the
counterparts of our node's gatts-server (tests/bta/gatt/gatts_role.cpp) and gatt-ccc-central
(tests/stack/gatt/gatt_ccc_role.cpp).

  gatt-client  connects over LE to --peer and discovers every service, characteristic and
               descriptor; reads the device name (0x2A00); reads 0x2A1A before and after pairing
               (Secure Connections, just works); writes 11 22 33 to 0x2A19 with a response;
               subscribes to 0x2A19 for notifications and then for indications; once two
               indications and a notification have come it disconnects (reason 0x13).

  gatt-sc-server  advertises connectable with --name, answers the pairing our central starts
               (Secure Connections, just works) and serves its own GAP and GATT services; it
               reports what a client writes to its Service Changed configuration; it stays until
               the link is gone.

  ble-sensor   the same advertising, serving a Running Speed and Cadence sensor (Measurement,
               Feature 00 00, Sensor Location 07, SC Control Point) and a glucose meter
               (Measurement, Measurement Context, Record Access Control Point, Feature 00 00):
               once a client turns the RSC Measurement's notifications on it notifies
               03 00 02 50 78 00 10 27 00 00; a "report all records" (01 01) written to the RACP is
               answered with the indication 06 00 01 01 (response code: success); it answers the pairing
               the client starts for that write (Secure Connections, just works).

Results (gatt-client):
         services     "start-end:uuid" for every primary service, in handle order
         chars        "declaration:properties:value:uuid" for every characteristic, in handle order
         descriptors  "handle:uuid" for every descriptor, in handle order
         (uuid: 4 hex digits, or 32 most significant first; numbers hex, 4 digits, properties 2)
         name (the device name read, as text), secret_before and secret_after ("err:XX" for an
         ATT error, else the value in hex), write ("ok" or "err:XX"), received ("i:hex" for an
         indication, "n:hex" for a notification, in order), and what le_sec_role reports.
(ble-sensor): writes ("uuid:hex" of the values written, in order), racp_indicated ("confirmed"
         once the client confirmed the answer, "err" when it did not), and what le_sec_role reports.
(gatt-sc-server): srv_chg (the Service Changed value handle, hex, or "none"), srv_chg_config
         ("notify:N,indicate:N" as last written, or "none"), and what le_sec_role reports.
"""

import asyncio

from bumble import att, gatt, hci
from bumble.att import ATT_Error
from bumble.core import UUID, PhysicalTransport, ProtocolError
from bumble.device import Peer

import gatt_role
import le_role
import le_sec_role
import peer

h = gatt_role.h
uuid_text = gatt_role.uuid_text


def error_text(e):
    return f"err:{int(e.error_code):02x}"


async def prepared_text(p, client, handle, parts):
    """Queues `parts` ((offset, bytes) each) with Prepare Write Requests and commits them with an
    Execute Write Request: "offset:hex" of each echo, then "exec:ok" or "exec:err:XX"."""
    out = []
    for offset, value in parts:
        response = await p.step("prepare", client.gatt_client.send_request(att.ATT_Prepare_Write_Request(
            attribute_handle=handle, value_offset=offset, part_attribute_value=value)))
        if response.op_code == att.Opcode.ATT_ERROR_RESPONSE:
            out.append(f"err:{int(response.error_code):02x}")
        else:
            out.append(f"{response.value_offset}:{bytes(response.part_attribute_value).hex()}")
    response = await p.step("execute", client.gatt_client.send_request(att.ATT_Execute_Write_Request(flags=1)))
    if response.op_code == att.Opcode.ATT_ERROR_RESPONSE:
        out.append(f"exec:err:{int(response.error_code):02x}")
    else:
        out.append("exec:ok")
    return " ".join(out)


async def read_text(p, client, attribute):
    try:
        return bytes(await p.step("read", client.read_value(attribute))).hex()
    except (ProtocolError, ATT_Error) as e:
        return error_text(e)


@peer.role("gatt-client", "--peer ADDR: discovers, reads, pairs, writes and subscribes")
async def client(p):
    state = le_sec_role.new_state()
    state["received"] = []
    le_sec_role.configure(p, state)
    target = hci.Address(p.text("peer"), hci.Address.PUBLIC_DEVICE_ADDRESS)
    le_role.watch_le_links(p, state)
    try:
        connection = await p.step("connect", p.device.connect(
            target, transport=PhysicalTransport.LE, own_address_type=hci.OwnAddressType.PUBLIC))
        state["up"] = 1
        le_sec_role.watch(p, state, connection)
        remote = Peer(connection)
        await p.step("discover", remote.discover_all())

        services, chars, descriptors = [], [], []
        for service in sorted(remote.services, key=lambda s: s.handle):
            services.append(f"{h(service.handle)}-{h(service.end_group_handle)}:{uuid_text(service.uuid)}")
            for c in service.characteristics:
                chars.append(f"{h(c.handle - 1)}:{int(c.properties):02x}:{h(c.handle)}:{uuid_text(c.uuid)}")
                for d in c.descriptors:
                    descriptors.append(f"{h(d.handle)}:{uuid_text(d.type)}")
        p.put("services", ",".join(services))
        p.put("chars", ",".join(chars))
        p.put("descriptors", ",".join(descriptors))

        def only(uuid16):
            found = remote.get_characteristics_by_uuid(UUID.from_16_bits(uuid16))
            if len(found) != 1:
                raise RuntimeError(f"{len(found)} characteristics {uuid16:04x}")
            return found[0]

        name = await p.step("read name", remote.read_value(only(0x2A00)))
        p.put("name", bytes(name).decode(errors="replace"))
        secret = only(0x2A1A)
        p.put("secret_before", await read_text(p, remote, secret))
        await p.step("pair", connection.pair())
        await p.wait("encryption", lambda: state["encrypted"] == 1)
        p.put("secret_after", await read_text(p, remote, secret))

        level = only(0x2A19)
        try:
            await p.step("write", remote.write_value(level, bytes([0x11, 0x22, 0x33]), with_response=True))
            p.put("write", "ok")
        except (ProtocolError, ATT_Error) as e:
            p.put("write", error_text(e))

        def on_notification(value):
            state["received"].append("n:" + bytes(value).hex())
            p.signal()

        def on_indication(value):
            state["received"].append("i:" + bytes(value).hex())
            p.signal()

        await p.step("subscribe notifications", remote.subscribe(level, on_notification, prefer_notify=True))
        await p.step("subscribe indications", remote.subscribe(level, on_indication, prefer_notify=False))

        def all_in():
            kinds = [r[0] for r in state["received"]]
            return kinds.count("i") >= 2 and kinds.count("n") >= 1

        await p.wait("indications and notification", all_in)
        # The last confirmation goes out on its own; give it time to leave before the link goes.
        await p.step("hold", asyncio.sleep(0.5))
        await p.step("disconnect", connection.disconnect(hci.HCI_REMOTE_USER_TERMINATED_CONNECTION_ERROR))
        await p.wait("le link gone", lambda: state["down_reason"] >= 0)
    finally:
        p.put("received", ",".join(state["received"]))
        le_sec_role.report(p, state)
    return 0


@peer.role("gatt-sc-server", "[--name TEXT]: answers pairing and reports its Service Changed configuration")
async def sc_server(p):
    state = le_sec_role.new_state()
    state["config"] = None
    le_sec_role.configure(p, state)
    le_role.watch_le_links(p, state)
    p.device.on(p.device.EVENT_CONNECTION, lambda connection: le_sec_role.watch(p, state, connection))
    changed = [a for a in p.device.gatt_server.attributes
               if isinstance(a, gatt.Characteristic) and a.uuid == gatt.GATT_SERVICE_CHANGED_CHARACTERISTIC]
    p.put("srv_chg", h(changed[0].handle) if changed else "none")

    def on_subscription(connection, notify_enabled, indicate_enabled):
        state["config"] = f"notify:{int(notify_enabled)},indicate:{int(indicate_enabled)}"
        p.signal()

    for c in changed:
        c.on(c.EVENT_SUBSCRIPTION, on_subscription)
    await p.step("advertise", p.device.start_advertising(
        advertising_type=le_role.AdvertisingType.UNDIRECTED_CONNECTABLE_SCANNABLE,
        own_address_type=hci.OwnAddressType.PUBLIC,
        advertising_data=le_role.advertising_data(p.text("name", "corvane-peer"))))
    try:
        await p.wait("le link", lambda: state["up"] == 1)
        await p.wait("le link gone", lambda: state["down_reason"] >= 0, 120)
    finally:
        p.put("srv_chg_config", state["config"] or "none")
        le_sec_role.report(p, state)
    return 0


@peer.role("ble-servers-client", "--peer ADDR: the LE demo servers' client")
async def ble_servers_client(p):
    """Connects over LE to --peer (app-ble-servers --tx-power 1), discovers it, writes alert level 2
    to Immediate Alert without response and 1 to Link Loss with one, reads Link Loss and the TX
    power level, writes Link Loss 2 with a prepared write and execute, then two parts of a
    two-byte value (refused at the execute), reading the level back after each, subscribes to
    Alert Status and Current Time (notify) and Network Availability (indicate), and disconnects
    once all three have come. Results: services ("uuid" of each in handle order), ll_write,
    ll_read, ll_prepared and ll_prepared_long (the echoes "offset:hex", then "exec:ok" or
    "exec:err:XX"), ll_read_prepared, ll_read_long, tx_power (hex or err:XX), received
    ("uuid:hex" in order)."""
    state = le_sec_role.new_state()
    state["received"] = []
    le_sec_role.configure(p, state)
    target = hci.Address(p.text("peer"), hci.Address.PUBLIC_DEVICE_ADDRESS)
    le_role.watch_le_links(p, state)
    try:
        connection = await p.step("connect", p.device.connect(
            target, transport=PhysicalTransport.LE, own_address_type=hci.OwnAddressType.PUBLIC))
        state["up"] = 1
        remote = Peer(connection)
        await p.step("discover", remote.discover_all())
        p.put("services", ",".join(uuid_text(s.uuid) for s in sorted(remote.services, key=lambda s: s.handle)))

        def char_of(service16, char16):
            for s in remote.services:
                if s.uuid == UUID.from_16_bits(service16):
                    for c in s.characteristics:
                        if c.uuid == UUID.from_16_bits(char16):
                            return c
            raise RuntimeError(f"no {char16:04x} in {service16:04x}")

        await p.step("alert", remote.write_value(char_of(0x1802, 0x2A06), bytes([2]), with_response=False))
        try:
            await p.step("link loss", remote.write_value(char_of(0x1803, 0x2A06), bytes([1]), with_response=True))
            p.put("ll_write", "ok")
        except (ProtocolError, ATT_Error) as e:
            p.put("ll_write", error_text(e))
        p.put("ll_read", await read_text(p, remote, char_of(0x1803, 0x2A06)))
        # A prepared write of one part, executed: the level becomes 2; one of two parts (two bytes)
        # is refused at the execute and leaves it so.
        ll_handle = char_of(0x1803, 0x2A06).handle
        p.put("ll_prepared", await prepared_text(p, remote, ll_handle, [(0, bytes([2]))]))
        p.put("ll_read_prepared", await read_text(p, remote, char_of(0x1803, 0x2A06)))
        p.put("ll_prepared_long", await prepared_text(p, remote, ll_handle, [(0, bytes([1])), (1, bytes([1]))]))
        p.put("ll_read_long", await read_text(p, remote, char_of(0x1803, 0x2A06)))
        p.put("tx_power", await read_text(p, remote, char_of(0x1804, 0x2A07)))

        def on_value(uuid16):
            def on(value):
                state["received"].append(f"{uuid16:04x}:" + bytes(value).hex())
                p.signal()
            return on

        await p.step("alert status", remote.subscribe(char_of(0x180E, 0x2A3F), on_value(0x2A3F), prefer_notify=True))
        await p.step("network", remote.subscribe(char_of(0x180B, 0x2A3E), on_value(0x2A3E), prefer_notify=False))
        await p.step("time", remote.subscribe(char_of(0x1805, 0x2A2B), on_value(0x2A2B), prefer_notify=True))
        await p.wait("values", lambda: len(state["received"]) >= 3)
        await p.step("hold", asyncio.sleep(0.5))
        await p.step("disconnect", connection.disconnect(hci.HCI_REMOTE_USER_TERMINATED_CONNECTION_ERROR))
        await p.wait("le link gone", lambda: state["down_reason"] >= 0)
    finally:
        p.put("received", ",".join(state["received"]))
        le_sec_role.report(p, state)
    return 0


RSC_MEASUREMENT_EXAMPLE = bytes.fromhex("03000250780010270000")
RACP_ALL_RECORDS = bytes.fromhex("0101")
RACP_SUCCESS_FOR_ALL = bytes.fromhex("06000101")


@peer.role("ble-sensor", "[--name TEXT]: a running speed sensor and a glucose meter")
async def ble_sensor(p):
    state = le_sec_role.new_state()
    state["writes"] = []
    state["racp"] = None
    # A glucose meter's records are read over an encrypted link: the client pairs first.
    le_sec_role.configure(p, state)
    le_role.watch_le_links(p, state)
    p.device.on(p.device.EVENT_CONNECTION, lambda connection: le_sec_role.watch(p, state, connection))
    device = p.device
    props = gatt.Characteristic.Properties
    tasks = []

    def on_write(uuid16):
        def on(connection, value):
            state["writes"].append(f"{uuid16:04x}:" + bytes(value).hex())
            if uuid16 == 0x2A52 and bytes(value) == RACP_ALL_RECORDS:
                tasks.append(asyncio.ensure_future(answer_racp()))
            p.signal()
        return on

    rsc_measurement = gatt.Characteristic("2A53", props.NOTIFY, "READABLE", b"")
    racp = gatt.Characteristic("2A52", props.WRITE | props.INDICATE, "WRITEABLE",
                               gatt.CharacteristicValue(write=on_write(0x2A52)))
    device.add_service(gatt.Service("1814", [
        rsc_measurement,
        gatt.Characteristic("2A54", props.READ, "READABLE", b"\x00\x00"),
        gatt.Characteristic("2A5D", props.READ, "READABLE", b"\x07"),
        gatt.Characteristic("2A55", props.WRITE | props.INDICATE, "WRITEABLE",
                            gatt.CharacteristicValue(write=on_write(0x2A55)))]))
    device.add_service(gatt.Service("1808", [
        gatt.Characteristic("2A18", props.NOTIFY, "READABLE", b""),
        gatt.Characteristic("2A34", props.NOTIFY, "READABLE", b""),
        racp,
        gatt.Characteristic("2A51", props.READ, "READABLE", b"\x00\x00")]))

    async def answer_racp():
        try:
            await device.indicate_subscribers(racp, RACP_SUCCESS_FOR_ALL)
            state["racp"] = "confirmed"
        except Exception:  # a time-out or a link gone: no confirmation came
            state["racp"] = "err"
        p.signal()

    def on_measurement_subscription(connection, notify_enabled, indicate_enabled):
        if notify_enabled:
            tasks.append(asyncio.ensure_future(device.notify_subscribers(rsc_measurement, RSC_MEASUREMENT_EXAMPLE)))

    rsc_measurement.on(rsc_measurement.EVENT_SUBSCRIPTION, on_measurement_subscription)
    await p.step("advertise", device.start_advertising(
        advertising_type=le_role.AdvertisingType.UNDIRECTED_CONNECTABLE_SCANNABLE,
        own_address_type=hci.OwnAddressType.PUBLIC,
        advertising_data=le_role.advertising_data(p.text("name", "corvane-peer"))))
    try:
        await p.wait("le link", lambda: state["up"] == 1)
        await p.wait("le link gone", lambda: state["down_reason"] >= 0, 120)
    finally:
        p.put("writes", ",".join(state["writes"]))
        p.put("racp_indicated", state["racp"] or "none")
        le_sec_role.report(p, state)
    return 0
