"""LE roles of the peer (started with --le 1), the counterparts of our node's le-probe and
le-link-peripheral (tests/stack/btm/ble_probe_role.cpp, ble_link_role.cpp).

  le-advertiser  advertises connectable and general discoverable with its name (Flags 0x06, then
                 the complete local name) from its public address, and serves its own GATT
                 database (GAP service first) to whoever connects; it stays until the link is
                 gone. With --end-after-update 1 it ends the link (0x13) itself once the central
                 has changed the connection parameters.
  le-scanner     scans actively for --peer and reports what it heard from it: the scan response, and
                 the advertising data with the scan response behind it, as Bumble joins them.
  le-central     scans passively (advertising packets only, no scan responses) for --peer, reports the advertising data it heard from it, then
                 connects over LE, holds the link for --hold-ms and disconnects (reason 0x13).

Results: adv_data (hex, the first advertising report of --peer that was not a scan response;
         heard (le-scanner: hex, the advertising data and scan response as Bumble joined them),
         scan_data (le-scanner: hex, the scan response alone),
         le_up (1 once an LE link came up), le_down_reason (of the link going), connected_ms,
         conn_interval_ms, conn_latency, supervision_timeout_ms (le-advertiser: the parameters the
         last LE Connection Update Complete gave the link; -1 without one).
"""

import asyncio

from bumble import hci
from bumble.core import PhysicalTransport
from bumble.device import AdvertisingType

import peer

FLAGS_GENERAL_NO_BREDR = 0x06
AD_FLAGS = 0x01
AD_COMPLETE_NAME = 0x09


def advertising_data(name):
    encoded = name.encode()
    return bytes([2, AD_FLAGS, FLAGS_GENERAL_NO_BREDR, 1 + len(encoded), AD_COMPLETE_NAME]) + encoded


def watch_le_links(p, state):
    def on_connection(connection):
        if connection.transport != PhysicalTransport.LE:
            return
        state["up"] = 1
        state["connected_ms"] = p.now_ms()

        def on_disconnection(reason):
            state["down_reason"] = int(reason)
            p.signal()

        def on_parameters_update():
            parameters = connection.parameters
            state["parameters"] = (parameters.connection_interval, parameters.peripheral_latency,
                                   parameters.supervision_timeout)
            p.signal()

        connection.on(connection.EVENT_DISCONNECTION, on_disconnection)
        connection.on(connection.EVENT_CONNECTION_PARAMETERS_UPDATE, on_parameters_update)
        state["connection"] = connection
        p.signal()

    p.device.on(p.device.EVENT_CONNECTION, on_connection)


def report(p, state):
    p.put("le_up", state["up"])
    p.put("connected_ms", state["connected_ms"])
    p.put("le_down_reason", state["down_reason"])
    interval, latency, timeout = state.get("parameters", (-1, -1, -1))
    p.put("conn_interval_ms", f"{interval:g}")
    p.put("conn_latency", latency)
    p.put("supervision_timeout_ms", f"{timeout:g}")


@peer.role("le-advertiser", "[--name TEXT] [--end-after-update 1]: connectable, general discoverable; serves its "
           "GATT database")
async def advertise(p):
    state = {"up": 0, "connected_ms": -1, "down_reason": -1}
    watch_le_links(p, state)
    await p.step("advertise", p.device.start_advertising(
        advertising_type=AdvertisingType.UNDIRECTED_CONNECTABLE_SCANNABLE,
        own_address_type=hci.OwnAddressType.PUBLIC,
        advertising_data=advertising_data(p.text("name", "corvane-peer"))))
    try:
        await p.wait("le link", lambda: state["up"] == 1)
        if p.number("end-after-update", 0):
            await p.wait("parameters update", lambda: "parameters" in state or state["down_reason"] >= 0)
            if state["down_reason"] < 0:
                await p.step("disconnect", state["connection"].disconnect(
                    hci.HCI_REMOTE_USER_TERMINATED_CONNECTION_ERROR))
        await p.wait("le link gone", lambda: state["down_reason"] >= 0, 120)
    finally:
        report(p, state)
    return 0


@peer.role("le-central", "--peer ADDR [--hold-ms N]: scans for, reports and connects to --peer")
async def central(p):
    state = {"up": 0, "connected_ms": -1, "down_reason": -1, "adv_data": None}
    target = hci.Address(p.text("peer"), hci.Address.PUBLIC_DEVICE_ADDRESS)
    watch_le_links(p, state)

    def on_advertisement(advertisement):
        if advertisement.address != target or advertisement.is_scan_response or state["adv_data"] is not None:
            return
        state["adv_data"] = bytes(advertisement.data_bytes)
        p.signal()

    p.device.on(p.device.EVENT_ADVERTISEMENT, on_advertisement)
    try:
        await p.step("scan", p.device.start_scanning(legacy=True, active=False,
                                                     own_address_type=hci.OwnAddressType.PUBLIC))
        await p.wait("advertisement", lambda: state["adv_data"] is not None)
        await p.step("stop scan", p.device.stop_scanning())
        p.put("adv_data", state["adv_data"].hex())
        connection = await p.step("connect", p.device.connect(
            target, transport=PhysicalTransport.LE, own_address_type=hci.OwnAddressType.PUBLIC))
        state["up"] = 1
        await p.step("hold", asyncio.sleep(p.number("hold-ms", 3000) / 1000))
        await p.step("disconnect", connection.disconnect(hci.HCI_REMOTE_USER_TERMINATED_CONNECTION_ERROR))
        await p.wait("le link gone", lambda: state["down_reason"] >= 0)
    finally:
        report(p, state)
    return 0


@peer.role("le-scanner", "--peer ADDR: scans actively for --peer, reports its advertising data and scan response")
async def scanner(p):
    state = {"scan_data": None, "heard": None}
    target = hci.Address(p.text("peer"), hci.Address.PUBLIC_DEVICE_ADDRESS)

    def on_advertisement(advertisement):
        if advertisement.address != target or state["scan_data"] is not None:
            return
        if advertisement.is_scan_response:
            state["scan_data"] = bytes(advertisement.data_bytes)
            state["heard"] = bytes(advertisement.data)
            p.signal()

    p.device.on(p.device.EVENT_ADVERTISEMENT, on_advertisement)
    await p.step("scan", p.device.start_scanning(legacy=True, active=True,
                                                 own_address_type=hci.OwnAddressType.PUBLIC))
    await p.wait("scan response", lambda: state["scan_data"] is not None)
    await p.step("stop scan", p.device.stop_scanning())
    p.put("heard", state["heard"].hex())
    p.put("scan_data", state["scan_data"].hex())
    return 0
