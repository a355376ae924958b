"""RFCOMM roles of the peer, the counterparts of our node's (tests/stack/rfcomm/rfcomm_role.cpp).

  rfcomm-server  a serial-port record (class 0x1101) on RFCOMM --channel N (3) and a listener there
                 with frame size --frame N (2048); once our client opens the channel it sends
                 --bytes N (0) and checks the --peer-bytes N (0) it receives; reports when the
                 channel (dlc_closed) and then the multiplexer (mux_closed) went, and waits for the
                 link to go.
  rfcomm-client  pages --peer, finds its 0x1101 channel by SDP (found_channel), pairs and encrypts
                 the link, opens the channel with frame size --frame N (1000), exchanges the streams as the server does, closes the
                 channel, the multiplexer and the link.
Both report rx_bytes, bad_bytes, sent, largest_frame and the frame size the channel settled on
(tx_max_frame).

The streams are those of our node's RFCOMM roles: the server's byte i is (i * 13 + 5 + i / 256)
mod 256, the client's (i * 7 + 3 + i / 256) mod 256.
"""
from bumble import rfcomm, sdp
from bumble.core import UUID

import peer

SERIAL_PORT = 0x1101
RECORD_HANDLE = 0x00010001


def pattern(from_server, offset, count):
    if from_server:
        return bytes(((i * 13 + 5 + (i >> 8)) & 0xFF) for i in range(offset, offset + count))
    return bytes(((i * 7 + 3 + (i >> 8)) & 0xFF) for i in range(offset, offset + count))


class Streams:
    """One channel's two streams: what arrives is checked against the other side's pattern."""

    def __init__(self, p, dlc, server):
        self.p = p
        self.dlc = dlc
        self.server = server
        self.rx = 0
        self.bad = 0
        self.largest = 0
        self.closed = False
        dlc.sink = self.on_data
        dlc.on(dlc.EVENT_CLOSE, self.on_close)

    def on_data(self, data):
        expected = pattern(not self.server, self.rx, len(data))
        self.bad += sum(1 for a, b in zip(data, expected) if a != b)
        self.rx += len(data)
        self.largest = max(self.largest, len(data))
        self.p.signal()

    def on_close(self):
        self.closed = True
        self.p.signal()

    async def exchange(self):
        total = self.p.number("bytes", 0)
        sent = 0
        while sent < total:
            n = min(4096, total - sent)
            self.dlc.write(pattern(self.server, sent, n))
            sent += n
            await self.p.step("drain", self.dlc.drain())
        self.p.put("sent", sent)
        want = self.p.number("peer-bytes", 0)
        await self.p.wait("receive", lambda: self.rx >= want or self.closed)
        self.report()

    def report(self):
        self.p.put("rx_bytes", self.rx)
        self.p.put("bad_bytes", self.bad)
        self.p.put("largest_frame", self.largest)
        self.p.put("tx_max_frame", self.dlc.tx_max_frame_size)


@peer.role("rfcomm-server", "serial port on RFCOMM --channel N (3), frame size --frame N; --bytes/--peer-bytes")
async def serve(p):
    channel = p.number("channel", 3)
    p.device.sdp_service_records = {
        RECORD_HANDLE: rfcomm.make_service_sdp_records(RECORD_HANDLE, channel, UUID.from_16_bits(SERIAL_PORT))}
    server = rfcomm.Server(p.device)
    opened = []
    mux_closed = []

    def on_dlc(dlc):
        opened.append(Streams(p, dlc, True))
        dlc.multiplexer.l2cap_channel.on("close", lambda: (mux_closed.append(True), p.signal()))
        p.signal()

    server.listen(on_dlc, channel, max_frame_size=p.number("frame", 2048))
    p.put("channel", channel)
    await p.wait("channel open", lambda: opened, 120)
    streams = opened[0]
    await streams.exchange()
    await p.wait("channel closed", lambda: streams.closed)
    p.put("dlc_closed", 1)
    await p.wait("multiplexer closed", lambda: mux_closed)
    p.put("mux_closed", 1)
    await p.wait("link down", lambda: p.links_up() <= 0)
    return 0


@peer.role("rfcomm-client", "opens --peer's serial port found by SDP, frame size --frame N; --bytes/--peer-bytes")
async def connect(p):
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    # A host in security mode 4 expects the side that opens a secured channel to have paired and
    # encrypted first. Pairing first also waits for our host to take part: btvirt may hand it an
    # ACL packet sent at once before its own Connection Complete, which the analysers flag.
    await p.step("authenticate", connection.authenticate())
    await p.step("encrypt", connection.encrypt())
    channel = await p.step("sdp", rfcomm.find_rfcomm_channel_with_uuid(connection, UUID.from_16_bits(SERIAL_PORT)))
    p.put("found_channel", channel if channel is not None else 0)
    if channel is None:
        return 1
    multiplexer = await p.step("multiplexer", rfcomm.Client(connection).start())
    dlc = await p.step("channel", multiplexer.open_dlc(channel, max_frame_size=p.number("frame", 1000)))
    streams = Streams(p, dlc, False)
    await streams.exchange()
    await p.step("channel close", dlc.disconnect())
    await p.step("multiplexer close", multiplexer.disconnect())
    await p.step("disconnect", connection.disconnect())
    return 0
