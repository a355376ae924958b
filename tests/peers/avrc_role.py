"""AVRCP of the peer, the counterpart of our node's avrc-target role
(tests/stack/avrc/avrc_role.cpp).

  avrcp-controller --peer ADDR
              pages, pairs with and encrypts the link to --peer, opens AVCTP, presses and
              releases PLAY (prints press and release: the response codes), asks the events the
              target supports (prints events, comma-separated), and drops the link.
  avrcp-target [--volume N] [--changed N]
              an AVRCP target that supports the volume-changed event at volume --volume (0x20);
              prints ready=1; once a controller has registered for that event, changes the volume
              to --changed (0x48) and notifies it (prints changed_sent=1); prints set_volume when
              the controller sets the absolute volume; waits for the link to go.
"""
import asyncio

from bumble import avc, avrcp

import peer


@peer.role("avrcp-controller", "--peer ADDR: PLAY pressed and released, then the supported events")
async def controller(p):
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    await p.step("authenticate", connection.authenticate())
    await p.step("encrypt", connection.encrypt())
    protocol = avrcp.Protocol()
    await p.step("avctp connect", protocol.connect(connection))
    play = avc.PassThroughFrame.OperationId.PLAY
    for key, pressed in (("press", True), ("release", False)):
        response = await p.step(key, protocol.send_key_event(play, pressed))
        p.put(key, int(response.response))
    events = await p.step("events", protocol.get_supported_events())
    p.put("events", ",".join(str(int(e)) for e in events))
    await p.step("disconnect", connection.disconnect())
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


@peer.role("avrcp-target", "[--volume N] [--changed N]: the volume-changed event and absolute volume")
async def target(p):
    delegate = _VolumeDelegate(p.number("volume", 0x20))
    protocol = avrcp.Protocol(delegate)
    protocol.listen(p.device)
    p.put("ready", 1)
    await p.wait("link up", lambda: p.link_ups > 0)
    await p.step("registration", _until(lambda: avrcp.EventId.VOLUME_CHANGED in protocol.notification_listeners))
    changed = p.number("changed", 0x48)
    delegate.volume = changed
    protocol.notify_event(avrcp.VolumeChangedEvent(volume=changed))
    p.put("changed_sent", 1)
    await p.step("absolute volume", _until(lambda: delegate.set_volumes))
    p.put("set_volume", delegate.set_volumes[0])
    await p.wait("link down", lambda: p.links_up() <= 0)
    return 0
