"""Hands-free audio gateway role of the peer, the counterpart of our node's hs role
(tests/bta/hs/hs_role.cpp).

  hfp-ag  a hands-free gateway record on RFCOMM --channel N (4), offering three-way calling, codec
          negotiation and HF indicators, CVSD and mSBC; once our unit has opened the channel and
          the service-level connection is complete, it reports what our unit said of itself,
          waits for a dial, then selects mSBC and reports the codec our unit confirmed; it waits
          for our unit to close and for the link to go.
Results: channel, slc_complete, hf_features, ag_features (its "+BRSF:"), codecs, dial, codec.

  hfp-hf  a hands-free unit (three-way calling, caller line, volume, codec negotiation: 150) that
          pages --peer, finds its hands-free gateway record, opens its channel and sends the
          set-up through the protocol's command layer, then dials "0246;" and waits for the
          call set-up indicator.
Results: ag_records (gateway records read whole), ag_channel, ag_version, ag_sdp_features, brsf, bac_ok, indicators (entries of
"+CIND=?"), cind, cmer_ok, chld, dial_ok, ciev.
"""
import asyncio

from bumble import hfp, rfcomm, sdp
from bumble.core import UUID

import peer

RECORD_HANDLE = 0x00010002
AG_HANDSFREE = 0x111F


def configuration():
    state = hfp.AgIndicatorState
    return hfp.AgConfiguration(
        supported_ag_features=[hfp.AgFeature.THREE_WAY_CALLING, hfp.AgFeature.CODEC_NEGOTIATION,
                               hfp.AgFeature.HF_INDICATORS, hfp.AgFeature.EXTENDED_ERROR_RESULT_CODES],
        supported_ag_indicators=[state.call(), state.callsetup(), state.service(), state.signal(), state.roam(),
                                 state.battchg(), state.callheld()],
        supported_hf_indicators=[hfp.HfIndicator.ENHANCED_SAFETY, hfp.HfIndicator.BATTERY_LEVEL],
        supported_ag_call_hold_operations=[hfp.CallHoldOperation.RELEASE_ALL_HELD_CALLS,
                                           hfp.CallHoldOperation.RELEASE_ALL_ACTIVE_CALLS,
                                           hfp.CallHoldOperation.HOLD_ALL_ACTIVE_CALLS,
                                           hfp.CallHoldOperation.ADD_HELD_CALL],
        supported_audio_codecs=[hfp.AudioCodec.CVSD, hfp.AudioCodec.MSBC])


@peer.role("hfp-ag", "hands-free audio gateway on RFCOMM --channel N (4)")
async def serve(p):
    channel = p.number("channel", 4)
    config = configuration()
    p.device.sdp_service_records = {RECORD_HANDLE: hfp.make_ag_sdp_records(RECORD_HANDLE, channel, config)}
    server = rfcomm.Server(p.device)
    state = {"ag": None, "slc": False, "dial": None, "codec": None, "closed": False}

    def on_dlc(dlc):
        ag = hfp.AgProtocol(dlc, config)
        state["ag"] = ag

        def on_slc():
            state["slc"] = True
            p.signal()

        def on_dial(number):
            state["dial"] = number
            ag.send_ok()
            p.signal()

        def on_codec(codec):
            state["codec"] = int(codec)
            p.signal()

        def on_close():
            state["closed"] = True
            p.signal()

        ag.on(ag.EVENT_SLC_COMPLETE, on_slc)
        ag.on(ag.EVENT_DIAL, on_dial)
        ag.on(ag.EVENT_CODEC_NEGOTIATION, on_codec)
        dlc.on(dlc.EVENT_CLOSE, on_close)
        p.signal()

    server.listen(on_dlc, channel)
    p.put("channel", channel)
    await p.wait("service-level connection", lambda: state["slc"], 120)
    ag = state["ag"]
    p.put("slc_complete", 1)
    p.put("hf_features", ag.supported_hf_features)
    p.put("ag_features", ag.supported_ag_features)
    p.put("codecs", ",".join(str(int(c)) for c in ag.supported_audio_codecs))
    await p.wait("dial", lambda: state["dial"] is not None)
    p.put("dial", state["dial"])
    await p.step("codec negotiation", ag.negotiate_codec(hfp.AudioCodec.MSBC))
    await p.wait("codec", lambda: state["codec"] is not None)
    p.put("codec", state["codec"])
    await p.wait("channel closed", lambda: state["closed"])
    await p.wait("link down", lambda: p.links_up() <= 0)
    return 0


def _text(value):
    """An AT response parameter as text: bytes as they are, lists in parentheses."""
    if isinstance(value, (bytes, bytearray)):
        return value.decode(errors="replace")
    if isinstance(value, list):
        return "(" + ",".join(_text(v) for v in value) + ")"
    return str(value)


@peer.role("hfp-hf", "hands-free unit (features 150) opening --peer's audio gateway found by SDP")
async def hands_free(p):
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    await p.step("authenticate", connection.authenticate())
    await p.step("encrypt", connection.encrypt())
    # The whole gateway record first (what the capture shows of it), then the protocol's own search.
    client = sdp.Client(connection)
    await p.step("sdp connect", client.connect())
    records = await p.step("sdp record", client.search_attributes(
        [UUID.from_16_bits(AG_HANDSFREE)], [sdp.SDP_ALL_ATTRIBUTES_RANGE]))
    p.put("ag_records", len(records))
    await p.step("sdp disconnect", client.disconnect())
    found = await p.step("sdp", hfp.find_ag_sdp_record(connection))
    if found is None:
        p.put("error", "no audio gateway record")
        return 1
    channel, version, features = found
    p.put("ag_channel", channel)
    p.put("ag_version", f"0x{int(version):04X}")
    p.put("ag_sdp_features", f"0x{int(features):02X}")
    multiplexer = await p.step("multiplexer", rfcomm.Client(connection).start())
    dlc = await p.step("channel", multiplexer.open_dlc(channel))
    feature = hfp.HfFeature
    config = hfp.HfConfiguration(
        supported_hf_features=[feature.THREE_WAY_CALLING, feature.CLI_PRESENTATION_CAPABILITY,
                               feature.REMOTE_VOLUME_CONTROL, feature.CODEC_NEGOTIATION],
        supported_hf_indicators=[], supported_audio_codecs=[hfp.AudioCodec.CVSD, hfp.AudioCodec.MSBC])
    hf = hfp.HfProtocol(dlc, config)
    indicators = []

    # The indicator list of "+CIND=?" is read here, not by the protocol's own set-up (which knows
    # no "bearer"), so indicator reports are taken as they come.
    async def on_indicator(index, value):
        indicators.append(f"{index},{value}")
        p.signal()

    hf.update_ag_indicator = on_indicator

    async def unsolicited():
        while True:
            await hf.handle_unsolicited()

    reader = asyncio.ensure_future(unsolicited())
    single = hfp.AtResponseType.SINGLE
    brsf = await p.step("BRSF", hf.execute_command("AT+BRSF=150", response_type=single))
    p.put("brsf", f"{brsf.code}: {_text(brsf.parameters[0])}")
    await p.step("BAC", hf.execute_command("AT+BAC=1,2"))
    p.put("bac_ok", 1)
    cind_test = await p.step("CIND=?", hf.execute_command("AT+CIND=?", response_type=single))
    p.put("indicators", len(cind_test.parameters))
    cind = await p.step("CIND?", hf.execute_command("AT+CIND?", response_type=single))
    p.put("cind", ",".join(_text(v) for v in cind.parameters))
    await p.step("CMER", hf.execute_command("AT+CMER=3,,,1"))
    p.put("cmer_ok", 1)
    chld = await p.step("CHLD=?", hf.execute_command("AT+CHLD=?", response_type=single))
    p.put("chld", _text(chld.parameters[0]))
    await p.step("dial", hf.execute_command("ATD0246;", timeout=5.0))
    p.put("dial_ok", 1)
    await p.wait("call set-up indicator", lambda: "2,2" in indicators)
    p.put("ciev", indicators[-1])
    reader.cancel()
    await p.step("channel close", dlc.disconnect())
    await p.step("multiplexer close", multiplexer.disconnect())
    await p.step("disconnect", connection.disconnect())
    return 0
