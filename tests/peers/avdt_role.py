"""AVDTP 1.3 of the peer, the counterpart of our node's avdt-source role
(tests/stack/avdt/avdt_role.cpp).

  avdtp-sink [--sbc HEX] [--record 1] [--frames FILE]
              one SBC sink end point (--sbc: its four codec bytes, FFFF0235 = every SBC setting,
              bitpool 2..53) behind Bumble's AVDTP listener, with --record 1 under the a2dp
              module's sink record; prints ready=1, waits for a link, for our source to open,
              stream and close, then prints what its end point saw: events (in order, of
              configuration, open, start, suspend, close), config (the configuration set, as
              Bumble names it), rtp_packets, seq_in_order (1 when the sequence numbers ran 0, 1,
              2, ...), seq_gaps (steps other than +1), first_seq, last_seq, ssrcs (the distinct
              SSRCs), payload_type; and waits for the link to go. With --frames it also reads
              every packet's SBC payload with Bumble's SBC parser and prints frames, header_frames
              (the sum of the payload headers' counts), bad_packets (packets whose frames do not
              fill them or differ from their header's count), bitpools, frame_lengths and
              bitrates (kbit/s, distinct values), and writes the frames one after another to FILE.
  avdtp-source --peer ADDR [--packets N] [--sbc-file FILE]
              pages, pairs with and encrypts the link to --peer, discovers its end points (prints seps as
              seid:in_use:media_type:tsep,...), asks the free sinks' capabilities until an SBC
              one answers (prints sink_seid), configures it from one SBC
              source end point (44.1 kHz joint stereo, 16 blocks, 8 subbands, loudness, bitpool
              2..53), opens, starts, sends --packets (500) RTP packets (sequence 0, 1, ...,
              time stamp 128 apart, payload type 0x60, one SBC frame of silence each), suspends,
              closes (prints closed=1) and drops the link. With --sbc-file the packets are instead
              Bumble's SBC packet source over the frames of FILE (as many as the media channel's
              MTU takes, paced by their play time): prints sent (packets) and sent_frames.
"""

from bumble import a2dp, avdtp
from bumble.rtp import MediaPacket

import peer

SBC_ALL = bytes([0xFF, 0xFF, 0x02, 0x35])
SBC_CONFIG = bytes([0x21, 0x15, 0x02, 0x35])
PAYLOAD_TYPE = 0x60
TIME_STEP = 128
# The frame count, then one SBC frame of silence (44.1 kHz, joint stereo, 16 blocks, 8 subbands,
# loudness, bitpool 16): the payload our sink checks byte for byte.
SBC_FRAME = bytes([0x01, 0x9C, 0xBD, 0x10, 0x85] + [0x00] * 9 + [0x55] * 32)
EVENTS = ("configuration", "open", "start", "suspend", "close")
SINK_RECORD_HANDLE = 0x00010001
SBC_FRAME_COUNT_MASK = 0x0F  # the low bits of the SBC payload header


def _reader(data):
    pos = 0

    async def read(n):
        nonlocal pos
        chunk = data[pos:pos + n]
        pos += len(chunk)
        return chunk

    return read


async def _report_frames(p, payloads, path):
    """Reads every payload's frames with Bumble's SBC parser; writes them to `path`."""
    frames = []
    header_frames = 0
    bad_packets = 0
    for payload in payloads:
        count = payload[0] & SBC_FRAME_COUNT_MASK if payload else 0
        header_frames += count
        parsed = [f async for f in a2dp.SbcParser(_reader(payload[1:])).frames]
        if len(parsed) != count or sum(len(f.payload) for f in parsed) != len(payload) - 1:
            bad_packets += 1
        frames += parsed
    p.put("frames", len(frames))
    p.put("header_frames", header_frames)
    p.put("bad_packets", bad_packets)
    p.put("bitpools", ",".join(str(b) for b in sorted({f.bitpool for f in frames})))
    p.put("frame_lengths", ",".join(str(n) for n in sorted({len(f.payload) for f in frames})))
    p.put("bitrates", ",".join(str(r) for r in sorted({f.bitrate // 1000 for f in frames})))
    with open(path, "wb") as out:
        for f in frames:
            out.write(f.payload)


@peer.role("avdtp-sink", "[--sbc HEX] [--record 1] [--frames FILE]: one SBC sink end point; reports "
                         "what our source did to it")
async def sink(p):
    seen = []
    seqs = []
    ssrcs = set()
    payload_types = set()
    payloads = []
    configured = []

    def on_rtp(packet):
        seqs.append(packet.sequence_number)
        ssrcs.add(packet.ssrc)
        payload_types.add(packet.payload_type)
        payloads.append(bytes(packet.payload))

    def on_connection(protocol):
        end_point = protocol.add_sink(avdtp.MediaCodecCapabilities(
            media_type=avdtp.MediaType.AUDIO, media_codec_type=a2dp.CodecType.SBC,
            media_codec_information=bytes.fromhex(p.text("sbc", SBC_ALL.hex()))))
        for name in EVENTS:
            end_point.on(name, lambda name=name: seen.append(name))
        end_point.on("configuration", lambda: configured.extend(end_point.configuration))
        end_point.on("rtp_packet", on_rtp)

    if p.number("record", 0):
        p.device.sdp_service_records = {
            SINK_RECORD_HANDLE: a2dp.make_audio_sink_service_sdp_records(SINK_RECORD_HANDLE)}
    listener = avdtp.Listener.for_device(p.device)
    listener.on(listener.EVENT_CONNECTION, on_connection)
    p.put("ready", 1)
    await p.wait("link up", lambda: p.link_ups > 0)
    await p.wait("close", lambda: "close" in seen)
    p.put("events", ",".join(seen))
    for c in configured:
        if isinstance(c, avdtp.MediaCodecCapabilities):
            i = c.media_codec_information
            p.put("config", f"{i.sampling_frequency.name},{i.channel_mode.name},{i.block_length.name},"
                            f"{i.subbands.name},{i.allocation_method.name},{i.minimum_bitpool_value},"
                            f"{i.maximum_bitpool_value}")
    p.put("rtp_packets", len(seqs))
    p.put("seq_in_order", 1 if seqs == list(range(len(seqs))) else 0)
    p.put("seq_gaps", sum(1 for a, b in zip(seqs, seqs[1:]) if b != (a + 1) & 0xFFFF))
    if seqs:
        p.put("first_seq", seqs[0])
        p.put("last_seq", seqs[-1])
    p.put("ssrcs", ",".join(str(s) for s in sorted(ssrcs)))
    p.put("payload_type", ",".join(str(t) for t in sorted(payload_types)))
    if p.text("frames"):
        await _report_frames(p, payloads, p.text("frames"))
    await p.wait("link down", lambda: p.links_up() <= 0)
    return 0


@peer.role("avdtp-source", "--peer ADDR [--packets N]: streams to --peer's first SBC sink")
async def source(p):
    count = p.number("packets", 500)
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    # Pairing first lets our host take part before any ACL data (see a2dp-client); the link is
    # encrypted before AVDTP, as an audio source does.
    await p.step("authenticate", connection.authenticate())
    await p.step("encrypt", connection.encrypt())
    protocol = await p.step("avdtp connect", avdtp.Protocol.connect(connection))
    discovered = await p.step("discover", protocol.send_command(avdtp.Discover_Command()))
    endpoints = discovered.endpoints
    p.put("seps", ",".join(f"{e.seid}:{int(e.in_use)}:{int(e.media_type)}:{int(e.tsep)}" for e in endpoints))
    # Bumble cannot read an MPEG-1,2 codec capability, so only the sinks' capabilities are asked
    # for, one by one, until an SBC one answers.
    remote = None
    for entry in endpoints:
        if entry.in_use or entry.tsep != avdtp.StreamEndPointType.SNK:
            continue
        try:
            answer = await p.step("capabilities", protocol.get_capabilities(entry.seid))
        except Exception:  # an end point Bumble cannot read
            continue
        codecs = [c for c in answer.capabilities if isinstance(c, avdtp.MediaCodecCapabilities)]
        if codecs and codecs[0].media_codec_type == a2dp.CodecType.SBC:
            remote = avdtp.DiscoveredStreamEndPoint(protocol, entry.seid, entry.media_type, entry.tsep,
                                                    entry.in_use, answer.capabilities)
            break
    if remote is None:
        p.put("error", "no SBC sink")
        return 1
    p.put("sink_seid", remote.seid)

    async def packets():
        for i in range(count):
            packet = MediaPacket(2, 0, 0, 0, i, i * TIME_STEP, 0, [], PAYLOAD_TYPE, SBC_FRAME)
            packet.timestamp_seconds = i * 0.002
            yield packet

    sent = [0, 0]  # packets, frames
    file_source = None
    if p.text("sbc-file"):
        with open(p.text("sbc-file"), "rb") as f:
            file_source = a2dp.SbcPacketSource(_reader(f.read()), 0)

        async def file_packets():
            async for packet in file_source.packets:
                sent[0] += 1
                sent[1] += packet.payload[0] & SBC_FRAME_COUNT_MASK
                yield packet

    pump = avdtp.MediaPacketPump(file_packets() if file_source else packets())
    local = protocol.add_source(avdtp.MediaCodecCapabilities(
        media_type=avdtp.MediaType.AUDIO, media_codec_type=a2dp.CodecType.SBC,
        media_codec_information=SBC_CONFIG), pump)
    stream = await p.step("configure", protocol.create_stream(local, remote))
    await p.step("open", stream.open())
    if file_source:
        # The source reads its MTU when the stream starts pumping.
        file_source.mtu = stream.rtp_channel.peer_mtu
        p.put("media_mtu", file_source.mtu)
    await p.step("start", stream.start())
    await p.step("send", pump.wait_for_completion())
    if file_source:
        p.put("sent", sent[0])
        p.put("sent_frames", sent[1])
    else:
        p.put("sent", count)
    await p.step("suspend", stream.stop())
    await p.step("close", stream.close())
    p.put("closed", 1)
    await p.step("disconnect", connection.disconnect())
    return 0
