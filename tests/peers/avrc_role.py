"""AVRCP of the peer, the counterpart of our node's avrc-target role
(tests/stack/avrc/avrc_role.cpp).

  avrcp-controller --peer ADDR [--record 1]
              pages, pairs with and encrypts the link to --peer, opens AVCTP, presses and
              releases PLAY (prints press and release: the response codes), asks the events the
              target supports (prints events, comma-separated), and drops the link.
              With --record 1 it holds a controller record (AVRCP 1.6, features 0x0001), asks
              the events and then the companies (prints companies, hex) before PLAY, then waits
              for a key of the target's own (prints key_from_peer: operation id and pressed, as
              "68:1") and for the target to end the link. With --element-attributes 1 it instead
              asks, after PLAY, the element attributes of the current item (prints title and
              artist) and waits for the target to end the link.
  avrcp-after-avdtp --peer ADDR [--rc-after-ms N] [--key-from-peer 0]
              with the controller record (AVRCP 1.6, features 0x0001): pages, pairs with and
              encrypts the link to --peer, opens the AVDTP signalling channel and --rc-after-ms
              (1000) later AVCTP; asks the events the peer supports (prints events), presses PLAY
              and then VOLUME UP (prints play and volume_up: the response codes), waits for a key
              of the peer's own (prints key_from_peer) and for the peer to end the link. With
              --key-from-peer 0 it waits for no key and ends the link itself.
  avrcp-target [--volume N] [--changed N] [--peer ADDR]
              an AVRCP target that supports the volume-changed event at volume --volume (0x20);
              prints ready=1; once a controller has registered for that event, changes the volume
              to --changed (0x48) and notifies it (prints changed_sent=1); prints set_volume when
              the controller sets the absolute volume; waits for the link to go.
              With --peer ADDR (an A2DP sink, which takes AVRCP only beside its signalling) it
              holds a target record, pages, pairs with and encrypts the link to --peer, opens the
              AVDTP signalling channel and then AVCTP; after the notification it waits for no
              absolute volume but closes the signalling channel, and the peer ends the link.
"""
import asyncio

from bumble import avc, avdtp, avrcp

import peer

CONTROLLER_RECORD_HANDLE = 0x00010002
TARGET_RECORD_HANDLE = 0x00010003


class _KeyDelegate(avrcp.Delegate):
    """Keeps the keys the peer sends us."""

    def __init__(self, p):
        super().__init__()
        self.p = p
        self.keys = []

    async def on_key_event(self, key, pressed, data):
        self.keys.append(f"{int(key)}:{int(pressed)}")
        self.p.signal()


async def _events(p, protocol):
    events = await p.step("events", protocol.get_supported_events())
    p.put("events", ",".join(str(int(e)) for e in events))


@peer.role("avrcp-controller", "--peer ADDR [--record 1] [--element-attributes 1]: PLAY pressed and released, the "
                               "supported events")
async def controller(p):
    with_record = p.number("record", 0) != 0
    if with_record:
        _serve_controller_record(p)
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    await p.step("authenticate", connection.authenticate())
    await p.step("encrypt", connection.encrypt())
    delegate = _KeyDelegate(p)
    protocol = avrcp.Protocol(delegate)
    await p.step("avctp connect", protocol.connect(connection))
    if with_record:
        await _events(p, protocol)
        companies = await p.step("companies", protocol.get_supported_company_ids())
        p.put("companies", ",".join(f"0x{c:06X}" for c in companies))
    play = avc.PassThroughFrame.OperationId.PLAY
    for key, pressed in (("press", True), ("release", False)):
        response = await p.step(key, protocol.send_key_event(play, pressed))
        p.put(key, int(response.response))
    if p.number("element-attributes", 0) != 0:
        ids = (avrcp.MediaAttributeId.TITLE, avrcp.MediaAttributeId.ARTIST_NAME)
        attributes = await p.step("element attributes", protocol.get_element_attributes(0, ids))
        for a in attributes:
            if a.attribute_id == avrcp.MediaAttributeId.TITLE:
                p.put("title", a.attribute_value)
            elif a.attribute_id == avrcp.MediaAttributeId.ARTIST_NAME:
                p.put("artist", a.attribute_value)
        # Our PLAY asked the target to stream to us: the target ends the link once it is done.
        await p.wait("link down", lambda: p.links_up() <= 0)
        return 0
    if with_record:
        # The target ends the link once our answer to its key is in: ending it here could overtake
        # that answer on its way out.
        await p.wait("key from peer", lambda: delegate.keys)
        p.put("key_from_peer", delegate.keys[0])
        await p.wait("link down", lambda: p.links_up() <= 0)
        return 0
    await _events(p, protocol)
    await p.step("disconnect", connection.disconnect())
    return 0


def _serve_controller_record(p):
    record = avrcp.ControllerServiceSdpRecord(CONTROLLER_RECORD_HANDLE)
    p.device.sdp_service_records = {CONTROLLER_RECORD_HANDLE: record.to_service_attributes()}


@peer.role("avrcp-after-avdtp", "--peer ADDR [--rc-after-ms N] [--key-from-peer 0]: AVCTP opened after AVDTP signalling; "
                                "events, PLAY, VOLUME UP")
async def after_avdtp(p):
    _serve_controller_record(p)
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    await p.step("authenticate", connection.authenticate())
    await p.step("encrypt", connection.encrypt())
    await p.step("avdtp connect", avdtp.Protocol.connect(connection))
    p.put("signalling_ms", p.now_ms())
    # The moment of the open is what the case is about (a peer opening AVRCP while our side still
    # waits for it), not a wait for anything.
    await asyncio.sleep(p.number("rc-after-ms", 1000) / 1000)
    delegate = _KeyDelegate(p)
    protocol = avrcp.Protocol(delegate)
    await p.step("avctp connect", protocol.connect(connection))
    p.put("avctp_ms", p.now_ms())
    await _events(p, protocol)
    op = avc.PassThroughFrame.OperationId
    for key, operation in (("play", op.PLAY), ("volume_up", op.VOLUME_UP)):
        response = await p.step(key, protocol.send_key_event(operation, True))
        p.put(key, int(response.response))
    if p.number("key-from-peer", 1) == 0:
        await p.step("disconnect", connection.disconnect())
        return 0
    # The peer ends the link once our answer to its key is in.
    await p.wait("key from peer", lambda: delegate.keys)
    p.put("key_from_peer", delegate.keys[0])
    await p.wait("link down", lambda: p.links_up() <= 0)
    return 0


async def _until(done):
    """Returns once done() holds; for states Bumble changes without telling the peer library."""
    while not done():
        await asyncio.sleep(0.01)


class _VolumeDelegate(avrcp.Delegate):
    def __init__(self, volume):
        super().__init__(supported_events=[avrcp.EventId.VOLUME_CHANGED])
        self.volume = volume
        self.set_volumes = []

    async def set_absolute_volume(self, volume):
        self.set_volumes.append(volume)
        self.volume = volume


@peer.role("avrcp-target", "[--volume N] [--changed N] [--peer ADDR]: the volume-changed event and absolute volume")
async def target(p):
    delegate = _VolumeDelegate(p.number("volume", 0x20))
    protocol = avrcp.Protocol(delegate)
    signalling = None
    if p.text("peer"):
        record = avrcp.TargetServiceSdpRecord(TARGET_RECORD_HANDLE)
        p.device.sdp_service_records = {TARGET_RECORD_HANDLE: record.to_service_attributes()}
        connection = await p.step("page", p.device.connect_classic(p.text("peer")))
        await p.step("authenticate", connection.authenticate())
        await p.step("encrypt", connection.encrypt())
        signalling = await p.step("avdtp connect", avdtp.Protocol.connect(connection))
        await p.step("avctp connect", protocol.connect(connection))
    else:
        protocol.listen(p.device)
        p.put("ready", 1)
        await p.wait("link up", lambda: p.link_ups > 0)
    await p.step("registration", _until(lambda: avrcp.EventId.VOLUME_CHANGED in protocol.notification_listeners))
    changed = p.number("changed", 0x48)
    delegate.volume = changed
    protocol.notify_event(avrcp.VolumeChangedEvent(volume=changed))
    p.put("changed_sent", 1)
    if signalling is not None:
        # The notification goes out before the close on the same link.
        await p.step("avdtp close", signalling.l2cap_channel.disconnect())
        await p.wait("link down", lambda: p.links_up() <= 0)
        return 0
    await p.step("absolute volume", _until(lambda: delegate.set_volumes))
    p.put("set_volume", delegate.set_volumes[0])
    await p.wait("link down", lambda: p.links_up() <= 0)
    return 0
