"""Hands-free audio gateway role of the peer, the counterpart of our node's hs role
(tests/bta/hs/hs_role.cpp).

  hfp-ag  a hands-free gateway record on RFCOMM --channel N (4), offering three-way calling, codec
          negotiation and HF indicators, CVSD and mSBC; once our unit has opened the channel and
          the service-level connection is complete, it reports what our unit said of itself,
          waits for a dial, then selects mSBC and reports the codec our unit confirmed; it waits
          for our unit to close and for the link to go.
Results: channel, slc_complete, hf_features, ag_features (its "+BRSF:"), codecs, dial, codec.
"""
from bumble import hfp, rfcomm

import peer

RECORD_HANDLE = 0x00010002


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
