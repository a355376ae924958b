"""The phone as the hands-free service of our node sees it (tests/services/phone/hfp_role.cpp).

  phone  the hands-free audio gateway of hfp_role.py on RFCOMM --channel N (4); once our unit has
         completed the service-level connection, with --call 1 it rings ("RING" and the caller
         line "+CLIP: \"0246\",129") and waits for the answer; it reports a dial and a hang-up,
         and waits for our unit to close and for the link to go. With --call-on-phone 1 it plays
         instead a call rung, answered and ended on the phone: callsetup 1 with the caller line,
         call 1 and callsetup 0 a second later, call 0 another second later. With --until-closed 1
         it only waits for our unit to close the channel and for the link to go. With --spp 1 a
         serial port (RFCOMM channel 7) listens beside the gateway: once our side opens it, it sends
         --bytes N and checks --peer-bytes N as the RFCOMM roles' streams do (rfcomm_role.py), then
         waits for our side to close it.
Results: channel, slc_complete, answered, dial, hung_up, call_ended, closed; with --spp 1 sent,
rx_bytes, bad_bytes, largest (the largest frame received), spp_closed.
"""
import asyncio

from bumble import hfp, rfcomm

import hfp_role
import peer
from rfcomm_role import SERIAL_PORT, Streams
from bumble import sdp
from bumble.core import UUID

SPP_CHANNEL = 7
SPP_RECORD_HANDLE = hfp_role.RECORD_HANDLE + 1


@peer.role("phone", "a phone's hands-free audio gateway on RFCOMM --channel N (4) [--call 1] [--call-on-phone 1] "
           "[--until-closed 1] [--spp 1 --bytes N --peer-bytes N]")
async def serve(p):
    channel = p.number("channel", 4)
    config = hfp_role.configuration()
    p.device.sdp_service_records = {
        hfp_role.RECORD_HANDLE: hfp.make_ag_sdp_records(hfp_role.RECORD_HANDLE, channel, config)}
    server = rfcomm.Server(p.device)
    state = {"ag": None, "slc": False, "answered": False, "dial": None, "hung_up": False, "closed": False}

    def on_dlc(dlc):
        ag = hfp.AgProtocol(dlc, config)
        state["ag"] = ag

        def change(key, value):
            state[key] = value
            p.signal()

        ag.on(ag.EVENT_SLC_COMPLETE, lambda: change("slc", True))
        ag.on(ag.EVENT_ANSWER, lambda: change("answered", True))
        ag.on(ag.EVENT_DIAL, lambda number: change("dial", number))
        ag.on(ag.EVENT_HANG_UP, lambda: change("hung_up", True))
        dlc.on(dlc.EVENT_CLOSE, lambda: change("closed", True))
        p.signal()

    server.listen(on_dlc, channel)
    serial = []
    if p.number("spp", 0):
        records = rfcomm.make_service_sdp_records(SPP_RECORD_HANDLE, SPP_CHANNEL, UUID.from_16_bits(SERIAL_PORT))
        records.append(sdp.ServiceAttribute(0x0100, sdp.DataElement.text_string(b"Phone Serial")))
        p.device.sdp_service_records[SPP_RECORD_HANDLE] = records

        def on_serial(dlc):
            serial.append(Streams(p, dlc, True))
            p.signal()

        server.listen(on_serial, SPP_CHANNEL)
    p.put("channel", channel)
    await p.wait("service-level connection", lambda: state["slc"], 120)
    p.put("slc_complete", 1)
    if p.number("spp", 0):
        await p.wait("serial channel open", lambda: serial, 120)
        streams = serial[0]
        await streams.exchange()
        p.put("largest", streams.largest)
        await p.wait("serial channel closed", lambda: streams.closed)
        p.put("spp_closed", 1)
    ag = state["ag"]
    if p.number("call-on-phone", 0):
        # Rung, answered and ended on the phone itself, as its indicators tell.
        ag.update_ag_indicator(hfp.AgIndicator.CALL_SETUP, 1)
        ag.send_response('+CLIP: "0246",129')
        await asyncio.sleep(1)
        ag.update_ag_indicator(hfp.AgIndicator.CALL, 1)
        ag.update_ag_indicator(hfp.AgIndicator.CALL_SETUP, 0)
        await asyncio.sleep(1)
        ag.update_ag_indicator(hfp.AgIndicator.CALL, 0)
        p.put("call_ended", 1)
    elif p.number("until-closed", 0):
        pass
    else:
        if p.number("call", 0):
            ag.send_response("RING")
            ag.send_response('+CLIP: "0246",129')
            await p.wait("answer", lambda: state["answered"])
            p.put("answered", 1)
        await p.wait("dial", lambda: state["dial"] is not None)
        p.put("dial", state["dial"])
        await p.wait("hang-up", lambda: state["hung_up"])
        p.put("hung_up", 1)
    await p.wait("channel closed", lambda: state["closed"])
    p.put("closed", 1)
    await p.wait("link down", lambda: p.links_up() <= 0)
    p.put("link_down", 1)
    return 0
