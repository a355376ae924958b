"""L2CAP roles of the peer, the counterparts of our node's (tests/stack/l2cap/l2cap_role.cpp): a
channel on a dynamic PSM and a stream through it each way.

  l2cap-server  serves --psm (page scan is on) and takes one channel;
  l2cap-client  pages --peer and opens a channel to its --psm.
Once the channel is open each side writes --bytes bytes in SDUs of --sdu bytes and checks the
--peer-bytes it receives byte by byte against the other direction's pattern. The server ends the
exchange with a 1-byte SDU once it has sent its bytes and holds the client's; then --disconnect
names the side that closes the channel (client, server or none).

Options: --psm N (0x1001) --mtu N (1691) --sdu N (1500) --bytes N (0) --peer-bytes N (0)
         --disconnect client|server|none (client) --transfer-limit-ms N (180 s)
         --progress-at N: print progress=<bytes> once that many have arrived, then read and send
           nothing more (the test acts on it: it kills this peer)
         --busy-ms N: once its SDUs are queued the host does nothing else for N ms, as a slow or
                      descheduled host does, while the other side's data keeps coming
         --mode basic|ertm (basic): the channel's mode; ertm runs with the frame check sequence on
                      (this host takes the other side's FCS value as its own, so a side that asks
                      for none would leave the two disagreeing), --win N (10), --max-tx N (3)
Results: registered_psm, open, peer_mtu, mode, sent, rx_bytes, sdus, largest_sdu, bad_sdus,
         done_marks, transfer_ms, closed, closed_by_peer.
"""

import time

import peer
from bumble import l2cap

DEFAULT_PSM = 0x1001
DEFAULT_MTU = 1691
DEFAULT_SDU = 1500
TRANSFER_LIMIT_MS = 180000  # ends a hang


def pattern(from_server, offset, length):
    """The bytes at `offset` of one direction's stream (each direction has its own, so an echoed or
    misrouted byte shows)."""
    mul, add = (13, 5) if from_server else (7, 3)
    return bytes((o * mul + add) & 0xFF for o in range(offset, offset + length))


class Exchange:
    """One channel's stream each way, as seen from this side."""

    def __init__(self, p, server):
        self.p = p
        self.server = server
        self.psm = p.number("psm", DEFAULT_PSM)
        self.mtu = p.number("mtu", DEFAULT_MTU)
        self.sdu = p.number("sdu", DEFAULT_SDU)
        self.bytes = p.number("bytes", 0)
        self.peer_bytes = p.number("peer-bytes", 0)
        self.disconnect = p.text("disconnect", "client")
        self.progress_at = p.number("progress-at", -1)
        self.mode = p.text("mode", "basic")
        self.win = p.number("win", 10)
        self.max_tx = p.number("max-tx", 3)
        self.channel = None
        self.open = False
        self.closed = False
        self.closing = False
        self.sent = 0
        self.rx_bytes = 0
        self.sdus = 0
        self.bad_sdus = 0
        self.largest_sdu = 0
        self.done_marks = 0

    def spec(self):
        if self.mode == "ertm":
            return l2cap.ClassicChannelSpec(
                psm=self.psm,
                mtu=self.mtu,
                mode=l2cap.TransmissionMode.ENHANCED_RETRANSMISSION,
                tx_window_size=self.win,
                max_retransmission=self.max_tx,
                fcs_enabled=True,
            )
        return l2cap.ClassicChannelSpec(psm=self.psm, mtu=self.mtu)

    def attach(self, channel):
        self.channel = channel
        channel.sink = self.on_sdu
        channel.on(channel.EVENT_OPEN, self.on_open)
        channel.on(channel.EVENT_CLOSE, self.on_close)

    def on_open(self):
        self.open = True
        self.p.signal()

    def on_close(self):
        self.closed = True
        self.p.signal()

    def on_sdu(self, sdu):
        # Everything past the other side's whole stream is its end mark.
        if self.rx_bytes >= self.peer_bytes:
            self.done_marks += 1
        else:
            self.sdus += 1
            if sdu != pattern(not self.server, self.rx_bytes, len(sdu)):
                self.bad_sdus += 1
            self.largest_sdu = max(self.largest_sdu, len(sdu))
            before = self.rx_bytes
            self.rx_bytes += len(sdu)
            if before < self.progress_at <= self.rx_bytes:
                self.p.put("progress", self.rx_bytes)
                # Stand still from here: the test acts on the report (it kills this peer), and on a busy
                # machine the rest of the exchange could otherwise finish before it gets to act.
                while True:
                    time.sleep(3600)
        self.p.signal()

    async def run(self):
        p = self.p
        p.put("open", 1)
        p.put("peer_mtu", self.channel.peer_mtu)
        # The channel says its mode only through the processor it settled on.
        ertm = isinstance(getattr(self.channel, "processor", None), l2cap.EnhancedRetransmissionProcessor)
        p.put("mode", int(l2cap.TransmissionMode.ENHANCED_RETRANSMISSION if ertm else l2cap.TransmissionMode.BASIC))
        t0 = p.now_ms()
        limit_s = p.number("transfer-limit-ms", TRANSFER_LIMIT_MS) / 1000
        # Bumble queues the SDUs and hands them to the controller as its buffers free up.
        for offset in range(0, self.bytes, self.sdu):
            length = min(self.sdu, self.bytes - offset)
            self.channel.write(pattern(self.server, offset, length))
            self.sent += length
        p.put("sent", self.sent)
        busy_ms = p.number("busy-ms", 0)
        if busy_ms > 0:
            time.sleep(busy_ms / 1000)  # blocks the event loop: nothing is read meanwhile
        try:
            if self.server:
                await p.wait("transfer", lambda: self.rx_bytes >= self.peer_bytes or self.closed, limit_s)
                if not self.closed:
                    self.channel.write(pattern(True, 0, 1))
            else:
                await p.wait("transfer", lambda: self.done_marks > 0 or self.closed, limit_s)
        finally:
            p.put("transfer_ms", p.now_ms() - t0)
            p.put("rx_bytes", self.rx_bytes)
            p.put("sdus", self.sdus)
            p.put("largest_sdu", self.largest_sdu)
            p.put("bad_sdus", self.bad_sdus)
            p.put("done_marks", self.done_marks)
        await self.close()

    async def close(self):
        p = self.p
        by_us = not self.closed and self.disconnect == ("server" if self.server else "client")
        if by_us:
            await p.step("disconnect", self.channel.disconnect())
        await p.wait("channel close", lambda: self.closed)
        p.put("closed", 1)
        p.put("closed_by_peer", 0 if by_us else 1)


@peer.role("l2cap-server", "serves --psm; --bytes/--peer-bytes/--sdu/--mtu/--disconnect/--progress-at")
async def serve(p):
    ex = Exchange(p, server=True)
    # The server's callback comes with the connection request, before configuration: the
    # channel may be written only once it reports itself open.
    server = p.device.create_l2cap_server(ex.spec(), handler=ex.attach)
    p.put("registered_psm", server.psm)
    await p.wait("channel open", lambda: ex.open or ex.closed)
    if not ex.open:
        p.put("open", 0)
        return 0
    p.put("encrypted", 1 if ex.channel.connection.encryption else 0)
    await ex.run()
    return 0


@peer.role("l2cap-client", "channel to --peer's --psm; --bytes/--peer-bytes/--sdu/--mtu/--disconnect/--progress-at")
async def connect(p):
    ex = Exchange(p, server=False)
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    # Both hosts run Simple Pairing (security mode 4): the one that opens a channel secures the
    # link first, or the server holds the channel and then drops the link.
    await p.step("authentication", connection.authenticate())
    await p.step("encryption", connection.encrypt())
    # The channel comes back to this script only some loop turns after it opened on the air, and
    # this host drops whatever arrives before its sink is set: a server that must lose nothing
    # sends once this side's own data has reached it (our node's --send-after-peer-data).
    ex.attach(await p.step("channel open", connection.create_l2cap_channel(spec=ex.spec())))
    ex.open = True
    await ex.run()
    return 0
