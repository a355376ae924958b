"""The object push server's peer: PyOBEX's Client (a test tool run as a black box through its
public API; the object push service has no Target) over a Bumble RFCOMM channel, against our node's
opp-server role (tests/bta/obex/opp_role.cpp).

  opp-pusher  pages --peer, pairs and encrypts, finds the RFCOMM channel of our object push record
              (0x1105) with Bumble's SDP search, and runs Client there: connect, put "photo.jpg"
              (--bytes N, 200000 bytes), get with Type "text/x-vcard" and no Name (the default card),
              disconnect. Reports channel, each answer's class (connect, put, get, disconnect),
              got_name (the Name header of the card's answer), got_hex (the card's bytes in hex).
"""
import asyncio

from bumble import rfcomm

import obex_role
import peer

OBJECT_PUSH = "00001105-0000-1000-8000-00805F9B34FB"


def photo(n):
    return bytes((i * 7 + i // 251) & 0xFF for i in range(n))


def push_and_pull(obex, sock, size):
    out = {}
    c = obex.client.Client("00:00:00:00:00:00", 0)
    c.set_socket(sock)
    out["connect"] = type(c.connect()).__name__
    out["put"] = type(c.put("photo.jpg", photo(size))).__name__
    got = c.get(header_list=[obex.headers.Type(b"text/x-vcard\x00")])
    if isinstance(got, tuple):
        out["get"] = "Success"
        names = [h.decode() for h in got[0] if isinstance(h, obex.headers.Name)]
        out["got_name"] = names[0].rstrip("\x00") if names else "-"
        out["got_hex"] = got[1].hex() if got[1] else "-"
    else:
        out["get"] = type(got).__name__
    out["disconnect"] = type(c.disconnect()).__name__
    return out


@peer.role("opp-pusher", "PyOBEX's Client on --peer's object push record; --bytes N (200000)")
async def run(p):
    obex = obex_role.import_pyobex()
    if obex is None:
        return 1
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    await p.step("authenticate", connection.authenticate())
    await p.step("encrypt", connection.encrypt())
    channel = await p.step("sdp search", rfcomm.find_rfcomm_channel_with_uuid(connection, OBJECT_PUSH))
    p.put("channel", channel if channel is not None else -1)
    if channel is None:
        return 1
    multiplexer = await p.step("multiplexer", rfcomm.Client(connection).start())
    dlc = await p.step("channel", multiplexer.open_dlc(channel))
    bridge = obex_role.Bridge(p, dlc)
    out = await p.step("obex", asyncio.to_thread(push_and_pull, obex, bridge.theirs, p.number("bytes", 200000)), 240)
    for key, value in out.items():
        p.put(key, value)
    if not bridge.closed:
        await p.step("channel close", dlc.disconnect())
    bridge.close()
    await p.step("multiplexer close", multiplexer.disconnect())
    await p.step("disconnect", connection.disconnect())
    return 0
