"""The phone book server's peer: PyOBEX's PhoneBookClient (a test tool run as a black box through
its public API) over a Bumble RFCOMM channel, against our node's pbs-server role
(tests/bta/obex/pbs_role.cpp).

  pbap-client  pages --peer, pairs and encrypts, reads our 0x112F record (records, record_profile,
               record_version, record_features, record_repositories, record_psm, record_name), finds the RFCOMM channel of our phone book record
               (0x112F) with Bumble's SDP search, and runs PhoneBookClient there: connect (with the
               phone book Target), get "telecom/pb.vcf" (Type "x-bt/phonebook") with MaxListCount 0,
               then with ListStartOffset 2 and MaxListCount 1, then the vCard listing of
               "telecom/pb", disconnect. Reports channel, each answer's class (connect, sizes, pull,
               listing, disconnect), sizes_params (the sizes answer's Application Parameters in
               hex), sizes_bytes, pull_body (the pulled card, line ends as "|"), listing_cards (the
               listing's card elements, as XML), listing_names.
"""
import xml.dom.minidom

from bumble import sdp
from bumble.core import UUID

import obex_role
import peer

PHONEBOOK_PSE = "0000112F-0000-1000-8000-00805F9B34FB"


async def read_record(p, connection):
    """Our phone book record as Bumble's SDP client decodes it: record_<name> results."""
    client = sdp.Client(connection)
    await p.step("sdp connect", client.connect())
    records = await p.step("sdp search", client.search_attributes([UUID.from_16_bits(0x112F)],
                                                                  [sdp.SDP_ALL_ATTRIBUTES_RANGE]))
    p.put("records", len(records))
    if records:
        def value(attribute_id):
            return next((a.value for a in records[0] if a.id == attribute_id), None)

        profiles = value(sdp.SDP_BLUETOOTH_PROFILE_DESCRIPTOR_LIST_ATTRIBUTE_ID)
        if profiles is not None and profiles.value:
            p.put("record_profile", profiles.value[0].value[0].value.to_hex_str())
            p.put("record_version", f"0x{profiles.value[0].value[1].value:04X}")
        for key, attribute_id in (("features", 0x0317), ("repositories", 0x0314), ("psm", 0x0200)):
            v = value(attribute_id)
            p.put("record_" + key, v.value if v is not None else -1)
        name = value(0x0100)
        p.put("record_name", name.value.decode(errors="replace").rstrip("\0") if name is not None else "-")
    await p.step("sdp disconnect", client.disconnect())


def answer(obex, resp):
    """(answer class, headers, body) of a get answer."""
    if isinstance(resp, tuple):
        return "Success", resp[0], resp[1]
    return type(resp).__name__, [], b""


def params_hex(obex, hdrs):
    for h in hdrs:
        if isinstance(h, obex.headers.App_Parameters):
            return h.data.hex()
    return "-"


def pull(obex, sock):
    out = {}
    h = obex.headers
    c = obex.client.PhoneBookClient("00:00:00:00:00:00", 0)
    c.set_socket(sock)
    out["connect"] = type(c.connect()).__name__
    phonebook = h.Type(b"x-bt/phonebook\x00")
    out["sizes"], hdrs, body = answer(obex, c.get("telecom/pb.vcf", [phonebook, h.App_Parameters(b"\x04\x02\x00\x00")]))
    out["sizes_params"] = params_hex(obex, hdrs)
    out["sizes_bytes"] = len(body)
    out["pull"], hdrs, body = answer(
        obex, c.get("telecom/pb.vcf", [phonebook, h.App_Parameters(b"\x05\x02\x00\x02\x04\x02\x00\x01")]))
    out["pull_body"] = body.decode("utf-8", "replace").replace("\r\n", "|") or "-"
    listing = h.Type(b"x-bt/vcard-listing\x00")
    out["listing"], hdrs, body = answer(obex, c.get("telecom/pb", [listing]))
    try:
        doc = xml.dom.minidom.parseString(body)
        cards = doc.getElementsByTagName("card")
        out["listing_cards"] = len(cards)
        out["listing_names"] = ",".join(e.getAttribute("name") for e in cards) or "-"
    except Exception:  # the listing did not parse
        out["listing_cards"] = -1
    out["disconnect"] = type(c.disconnect()).__name__
    return out


@peer.role("pbap-client", "PyOBEX's PhoneBookClient on --peer's phone book record")
async def run(p):
    return await obex_role.run_client(p, PHONEBOOK_PSE, pull,
                                      before_search=lambda connection: read_record(p, connection))
