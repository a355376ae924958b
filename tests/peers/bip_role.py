"""The imaging responder's peer: PyOBEX's generic Client (a test tool run as a black box through its
public API) over a Bumble RFCOMM channel, against our node's bip-responder role
(tests/stack/bip/bip_role.cpp).

  bip-pusher  pages --peer, pairs and encrypts, finds the RFCOMM channel of our imaging responder
              record (0x111B) with Bumble's SDP search, and runs Client there: connect with the
              image-push Target, get Type "x-bt/img-capabilities", put "x-bt/img-img" named
              "peer.jpg" (--bytes N, 40000 bytes) with an image descriptor in the Img-Descriptor
              header (0x71) built here, disconnect. Reports channel, each answer's class (connect,
              caps, put, disconnect), who (the Who header in hex), caps_hex (the capabilities
              object in hex), handle (the Img-Handle of the put's answer).
"""
import obex_role
import peer

IMAGING_RESPONDER = "0000111B-0000-1000-8000-00805F9B34FB"
IMAGE_PUSH = bytes.fromhex("E33D954583744AD79EC5C16BE31EDE8E")


def image(n):
    return bytes((i * 13 + 5 + (i >> 9)) & 0xFF for i in range(n))


def push(obex, sock, size):
    h = obex.headers

    # The imaging headers, which PyOBEX does not know: the image handle (Unicode) and the image
    # descriptor (byte sequence).
    class ImgHandle(h.UnicodeHeader):
        code = 0x30

    class ImgDescriptor(h.DataHeader):
        code = 0x71

    h.header_dict[0x30] = ImgHandle
    h.header_dict[0x71] = ImgDescriptor
    out = {}
    c = obex.client.Client("00:00:00:00:00:00", 0)
    c.set_socket(sock)
    connected = c.connect(header_list=[h.Target(IMAGE_PUSH)])
    out["connect"] = type(connected).__name__
    who = [x.decode() for x in getattr(connected, "header_data", []) if isinstance(x, h.Who)]
    out["who"] = who[0].hex() if who else "-"
    got = c.get(header_list=[h.Type(b"x-bt/img-capabilities\x00")])
    if isinstance(got, tuple):
        out["caps"] = "Success"
        out["caps_hex"] = got[1].hex() if got[1] else "-"
    else:
        out["caps"] = type(got).__name__
    descriptor = (b'<image-descriptor version="1.0">\n'
                  b'<image encoding="JPEG" pixel="1280*960" size="%d"/>\n'
                  b'</image-descriptor>\n' % size)
    answer = c.put("peer.jpg", image(size),
                   header_list=[h.Type(b"x-bt/img-img\x00"), ImgDescriptor(descriptor)])
    out["put"] = type(answer).__name__
    handles = [x.decode() for x in getattr(answer, "header_data", []) if isinstance(x, ImgHandle)]
    out["handle"] = handles[0].rstrip("\x00") if handles else "-"
    out["disconnect"] = type(c.disconnect()).__name__
    return out


@peer.role("bip-pusher", "PyOBEX's Client on --peer's imaging responder record; --bytes N (40000)")
async def run(p):
    return await obex_role.run_client(p, IMAGING_RESPONDER, push, p.number("bytes", 40000))
