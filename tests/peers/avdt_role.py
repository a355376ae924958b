"""AVDTP 1.3 of the peer, the counterpart of our node's avdt-source role
(tests/stack/avdt/avdt_role.cpp).

  avdtp-sink  one SBC sink end point (every SBC setting, bitpool 2..53) behind Bumble's AVDTP
              listener; prints ready=1, waits for a link, for our source to open, stream and close,
              then prints what its end point saw: events (in order, of configuration, open,
              start, suspend, close), rtp_packets, seq_in_order (1 when the sequence numbers ran
              0, 1, 2, ...), first_seq, last_seq, ssrcs (the distinct SSRCs), payload_type; and
              waits for the link to go.
"""
from bumble import a2dp, avdtp

import peer

SBC_ALL = bytes([0xFF, 0xFF, 0x02, 0x35])
EVENTS = ("configuration", "open", "start", "suspend", "close")


@peer.role("avdtp-sink", "one SBC sink end point; reports what our source did to it")
async def sink(p):
    seen = []
    seqs = []
    ssrcs = set()
    payload_types = set()

    def on_rtp(packet):
        seqs.append(packet.sequence_number)
        ssrcs.add(packet.ssrc)
        payload_types.add(packet.payload_type)

    def on_connection(protocol):
        end_point = protocol.add_sink(avdtp.MediaCodecCapabilities(
            media_type=avdtp.MediaType.AUDIO, media_codec_type=a2dp.CodecType.SBC,
            media_codec_information=SBC_ALL))
        for name in EVENTS:
            end_point.on(name, lambda name=name: seen.append(name))
        end_point.on("rtp_packet", on_rtp)

    listener = avdtp.Listener.for_device(p.device)
    listener.on(listener.EVENT_CONNECTION, on_connection)
    p.put("ready", 1)
    await p.wait("link up", lambda: p.link_ups > 0)
    await p.wait("close", lambda: "close" in seen)
    p.put("events", ",".join(seen))
    p.put("rtp_packets", len(seqs))
    p.put("seq_in_order", 1 if seqs == list(range(len(seqs))) else 0)
    if seqs:
        p.put("first_seq", seqs[0])
        p.put("last_seq", seqs[-1])
    p.put("ssrcs", ",".join(str(s) for s in sorted(ssrcs)))
    p.put("payload_type", ",".join(str(t) for t in sorted(payload_types)))
    await p.wait("link down", lambda: p.links_up() <= 0)
    return 0
