"""AVRCP of the peer, the counterpart of our node's avrc-target role
(tests/stack/avrc/avrc_role.cpp).

  avrcp-controller --peer ADDR
              pages, pairs with and encrypts the link to --peer, opens AVCTP, presses and
              releases PLAY (prints press and release: the response codes), asks the events the
              target supports (prints events, comma-separated), and drops the link.
"""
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
