"""The object push server's peer: PyOBEX's Client (a test tool run as a black box through its
public API; the object push service has no Target) over a Bumble RFCOMM channel, against our node's
opp-server role (tests/bta/obex/opp_role.cpp).

  opp-pusher  pages --peer, pairs and encrypts, finds the RFCOMM channel of our object push record
              (0x1105) with Bumble's SDP search, and runs Client there: connect, put "photo.jpg"
              (--bytes N, 200000 bytes), get with Type "text/x-vcard" and no Name (the default card),
              disconnect. Reports channel, each answer's class (connect, put, get, disconnect),
              got_name (the Name header of the card's answer), got_hex (the card's bytes in hex).
  opp-push-server  against our node's opp-client role: a PyOBEX PushServer subclass behind a Bumble
              object push record (0x1105, profile version 1.2) on RFCOMM --channel N (7); serves one
              connection: Put objects kept by name, a Get with Type "text/x-vcard" and no Name
              answered with its default card (--card TEXT) under the Name --card-name NAME ("-"
              sends no Name header), anything else Bad Request. Reports connects, puts
              (name/type/bytes), gets (the Type), disconnects.
"""
import struct

from bumble import rfcomm, sdp
from bumble.core import UUID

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
    return await obex_role.run_client(p, OBJECT_PUSH, push_and_pull, p.number("bytes", 200000))


RECORD_HANDLE = 0x00010001
OBJECT_PUSH_16 = 0x1105
PROFILE_DESCRIPTOR_LIST = 0x0009


def make_push_server(obex, report, card, card_name):
    class CardServer(obex.server.PushServer):
        def __init__(self):
            super().__init__()
            self.put_name = None
            self.put_type = "-"
            self.put_body = []

        def process_request(self, sock, request):
            if isinstance(request, obex.requests.Get):
                self.get(sock, request)
            else:
                super().process_request(sock, request)

        def connect(self, sock, request):
            report("connects", 1)
            super().connect(sock, request)

        def disconnect(self, sock, request):
            report("disconnects", 1)
            super().disconnect(sock, request)

        def put(self, sock, request):
            for h in request.header_data:
                if isinstance(h, obex.headers.Name):
                    self.put_name = h.decode()
                    self.put_type = "-"
                    self.put_body = []
                elif isinstance(h, obex.headers.Type):
                    self.put_type = h.decode().rstrip(b"\0").decode()
                elif isinstance(h, (obex.headers.Body, obex.headers.EndOfBody)):
                    self.put_body.append(h.decode())
            if not request.is_final():
                self.send_response(sock, obex.responses.Continue())
                return
            body = b"".join(self.put_body)
            report("puts", f"{self.put_name}/{self.put_type}/{len(body)}")
            self.send_response(sock, obex.responses.Success())

        def get(self, sock, request):
            name = next((h.decode() for h in request.header_data if isinstance(h, obex.headers.Name)), None)
            kind = next((h.decode() for h in request.header_data if isinstance(h, obex.headers.Type)), b"")
            kind = kind.rstrip(b"\0").decode()
            report("gets", kind or "-")
            if name or kind.lower() != "text/x-vcard":
                self.send_response(sock, obex.responses.BadRequest())
                return
            headers = [] if card_name == "-" else [obex.headers.Name(card_name)]
            self.send_response(sock, obex.responses.Success(),
                               headers + [obex.headers.Length(len(card)), obex.headers.EndOfBody(card)])

    return CardServer()


def run_push_server(obex, sock, report, card, card_name):
    server = make_push_server(obex, report, card, card_name)
    try:
        server.serve(obex_role.Listening(sock))
    except (OSError, struct.error):
        pass  # the channel closed (a short read), or served once


@peer.role("opp-push-server", "PyOBEX PushServer subclass on RFCOMM --channel N (7); --card TEXT --card-name NAME")
async def serve(p):
    obex = obex_role.import_pyobex()
    if obex is None:
        return 1
    channel = p.number("channel", 7)
    records = rfcomm.make_service_sdp_records(RECORD_HANDLE, channel, UUID.from_16_bits(OBJECT_PUSH_16))
    records.append(sdp.ServiceAttribute(PROFILE_DESCRIPTOR_LIST, sdp.DataElement.sequence([
        sdp.DataElement.sequence([sdp.DataElement.uuid(UUID.from_16_bits(OBJECT_PUSH_16)),
                                  sdp.DataElement.unsigned_integer_16(0x0102)])])))
    p.device.sdp_service_records = {RECORD_HANDLE: records}
    card = p.text("card", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Peer;Pat\r\nEND:VCARD\r\n").encode()
    return await obex_role.serve_one_channel(
        p, channel, ("connects", "puts", "gets", "disconnects"),
        lambda sock, report: run_push_server(obex, sock, report, card, p.text("card-name", "peer.vcf")))
