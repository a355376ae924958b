"""The phone book client's peer: a PyOBEX Server subclass (PyOBEX from PyPI, a test tool run as a
black box through its public API) behind a Bumble phone book server record, against our node's
pbc-client role (tests/bta/obex/pbc_role.cpp). The cards are built with python vobject.

  pbc-server  a record of class 0x112F on RFCOMM --channel N (7) with the profile descriptor 0x1130
              version 1.1, supported repositories (0x0314, --repositories N, 1) and supported
              features (0x0317, 3); serves one connection: Connect answered with the phone book
              Target (Who) and a connection id, Get of "x-bt/phonebook" for "telecom/pb.vcf" with
              the cards (in parts), Get of "x-bt/vcard-listing" with a listing of the same cards.
              The phone book it sent is written to --out DIR/pb.vcf. Reports connects, gets
              (type/name), disconnects.
"""
import os
import sys

from bumble import rfcomm, sdp
from bumble.core import UUID

import obex_role
import peer

RECORD_HANDLE = 0x00010001
PSE = 0x112F
PBAP = 0x1130
PROFILE_DESCRIPTOR_LIST = 0x0009
REPOSITORIES = 0x0314
FEATURES = 0x0317
TARGET = bytes.fromhex("796135F0F0C511D809660800200C9A66")
NAMES = [("Owner", "Test", "+1 555 0100"), ("Brook", "Alma", "555 0101"), ("Cole", "Dana", "555 0102")]


def import_vobject():
    try:
        import vobject
    except ImportError:
        # Installed for the system's python3 by scripts/setup (python3-vobject).
        sys.path.append("/usr/lib/python3/dist-packages")
        import vobject
    return vobject


def cards(vobject):
    """The phone book as vCard 2.1 texts."""
    out = []
    for family, given, tel in NAMES:
        card = vobject.vCard()
        card.add("n").value = vobject.vcard.Name(family=family, given=given)
        card.add("fn").value = f"{given} {family}"
        card.add("tel").value = tel
        text = card.serialize().replace("VERSION:3.0", "VERSION:2.1")
        out.append(text)
    return out


def vcard_listing(texts):
    lines = ['<?xml version="1.0"?>', '<!DOCTYPE vcard-listing SYSTEM "vcard-listing.dtd">',
             '<vCard-listing version="1.0">']
    for i, (family, given, _) in enumerate(NAMES):
        lines.append(f'  <card handle="{i}.vcf" name="{family};{given}"/>')
    lines.append("</vCard-listing>")
    return ("\n".join(lines) + "\n").encode()


def make_server(obex, report, book, listing):
    class PhoneBookServer(obex_role.profile_server(obex, report, TARGET)):
        def get(self, sock, request):
            name = obex_role.first_header(request, obex.headers.Name, "")
            kind = obex_role.first_header(request, obex.headers.Type, b"").rstrip(b"\0").decode()
            report("gets", f"{kind}/{name}")
            if kind == "x-bt/phonebook" and name == "telecom/pb.vcf":
                body = book
            elif kind == "x-bt/vcard-listing":
                body = listing
            else:
                self.send_response(sock, obex.responses.NotFound())
                return
            self.send_object(sock, body)

    return PhoneBookServer()


def run_server(obex, sock, report, book, listing):
    obex_role.serve_socket(make_server(obex, report, book, listing), sock)


@peer.role("pbc-server", "PyOBEX phone book server on RFCOMM --channel N (7); --repositories N (1); --out DIR")
async def serve(p):
    obex = obex_role.import_pyobex()
    if obex is None:
        return 1
    vobject = import_vobject()
    channel = p.number("channel", 7)
    records = rfcomm.make_service_sdp_records(RECORD_HANDLE, channel, UUID.from_16_bits(PSE))
    records.append(sdp.ServiceAttribute(PROFILE_DESCRIPTOR_LIST, sdp.DataElement.sequence([
        sdp.DataElement.sequence([sdp.DataElement.uuid(UUID.from_16_bits(PBAP)),
                                  sdp.DataElement.unsigned_integer_16(0x0101)])])))
    records.append(sdp.ServiceAttribute(REPOSITORIES, sdp.DataElement.unsigned_integer_8(p.number("repositories", 1))))
    records.append(sdp.ServiceAttribute(FEATURES, sdp.DataElement.unsigned_integer_32(3)))
    p.device.sdp_service_records = {RECORD_HANDLE: records}
    texts = cards(vobject)
    book = "".join(texts).encode()
    out = p.text("out", "")
    if out:
        with open(os.path.join(out, "pb.vcf"), "wb") as f:
            f.write(book)
    listing = vcard_listing(texts)
    return await obex_role.serve_one_channel(
        p, channel, ("connects", "gets", "disconnects"),
        lambda sock, report: run_server(obex, sock, report, book, listing))
