"""SPP roles of the peer, the counterparts of our node's SPP roles (tests/stack/rfcomm/spp_role.cpp).

  spp-server  a serial-port record named --name on RFCOMM --channel N (7), listening there; once
              our client opens the channel it sends --bytes N and checks --peer-bytes N; waits for
              the channel and the link to go.
  spp-client  pages --peer, pairs and encrypts, searches its serial-port records by SDP and takes
              the channel of the one named --name (found_channel), opens it, exchanges the streams,
              closes the channel, the multiplexer and the link; all of it --times N (1) times, the
              later links encrypted with the first one's key.

The streams are those of the RFCOMM roles (rfcomm_role.py).
"""
from bumble import rfcomm, sdp
from bumble.core import UUID

import peer
from rfcomm_role import SERIAL_PORT, RECORD_HANDLE, Streams

RFCOMM = 0x0003
SERVICE_NAME = 0x0100  # with the primary language base 0x0100


@peer.role("spp-server", "serial port named --name on RFCOMM --channel N (7); --bytes/--peer-bytes")
async def serve(p):
    channel = p.number("channel", 7)
    records = rfcomm.make_service_sdp_records(RECORD_HANDLE, channel, UUID.from_16_bits(SERIAL_PORT))
    records.append(sdp.ServiceAttribute(SERVICE_NAME,
                                        sdp.DataElement.text_string(p.text("name", "Bumble Serial").encode())))
    p.device.sdp_service_records = {RECORD_HANDLE: records}
    server = rfcomm.Server(p.device)
    opened = []

    def on_dlc(dlc):
        opened.append(Streams(p, dlc, True))
        p.signal()

    server.listen(on_dlc, channel)
    p.put("channel", channel)
    await p.wait("channel open", lambda: opened, 120)
    streams = opened[0]
    await streams.exchange()
    await p.wait("channel closed", lambda: streams.closed)
    p.put("dlc_closed", 1)
    await p.wait("link down", lambda: p.links_up() <= 0)
    return 0


def channel_of(attributes):
    """The RFCOMM channel in a record's protocol descriptor list, or None."""
    for a in attributes:
        if a.id != sdp.SDP_PROTOCOL_DESCRIPTOR_LIST_ATTRIBUTE_ID:
            continue
        for proto in a.value.value:
            items = proto.value
            if len(items) >= 2 and items[0].value == UUID.from_16_bits(RFCOMM):
                return items[1].value
    return None


def name_of(attributes):
    for a in attributes:
        if a.id == SERVICE_NAME:
            return a.value.value.rstrip(b"\0").decode(errors="replace")
    return None


@peer.role("spp-client", "opens the serial port named --name on --peer --times N (1) times, one link each; "
                         "--bytes/--peer-bytes")
async def connect(p):
    for _ in range(p.number("times", 1)):
        rc = await connect_once(p)
        if rc != 0:
            return rc
    return 0


async def connect_once(p):
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    await p.step("authenticate", connection.authenticate())
    await p.step("encrypt", connection.encrypt())
    client = sdp.Client(connection)
    await p.step("sdp connect", client.connect())
    records = await p.step("search attributes", client.search_attributes(
        [UUID.from_16_bits(SERIAL_PORT)],
        [sdp.SDP_PROTOCOL_DESCRIPTOR_LIST_ATTRIBUTE_ID, SERVICE_NAME]))
    await p.step("sdp disconnect", client.disconnect())
    wanted = p.text("name", "Serial A")
    channel = next((channel_of(r) for r in records if name_of(r) == wanted), None)
    p.put("found_channel", channel if channel is not None else 0)
    if channel is None:
        return 1
    multiplexer = await p.step("multiplexer", rfcomm.Client(connection).start())
    dlc = await p.step("channel", multiplexer.open_dlc(channel))
    streams = Streams(p, dlc, False)
    await streams.exchange()
    await p.step("channel close", dlc.disconnect())
    await p.step("multiplexer close", multiplexer.disconnect())
    await p.step("disconnect", connection.disconnect())
    return 0
