"""The message access server's peer: PyOBEX's MessageAccessProfileClient (a test tool run as a black
box through its public API) over a Bumble RFCOMM channel, against our node's mse-server role
(tests/bta/obex/mse_role.cpp).

  map-client  pages --peer, pairs and encrypts, reads our message access records (0x1132) with
              Bumble's SDP client (records; record_<k>: "id/types/features/psm/channel" as Bumble
              decodes attributes 0x0315, 0x0316, 0x0317, 0x0200 and the RFCOMM channel, sorted by
              instance id), opens the RFCOMM channel of instance 0's record and runs
              MessageAccessProfileClient there: connect (with the message access Target), set path
              to "telecom", "msg", "inbox", get the message listing of the inbox (Type
              "x-bt/MAP-msg-listing", MaxListCount 10), get the message --handle (Type
              "x-bt/message", Charset UTF-8), disconnect. Reports channel, each answer's class
              (connect, setpath_<name>, listing, message, disconnect), listing_handles (the
              listing's msg handles, as XML), listing_params (its Application Parameters in hex),
              message_body (line ends as "|").
"""
import xml.dom.minidom

from bumble import sdp
from bumble.core import UUID

import obex_role
import peer

MAS_CLASS = 0x1132


def rfcomm_channel(protocols):
    """The RFCOMM channel in a protocol descriptor list as Bumble decodes it, or 0."""
    for element in protocols.value if protocols is not None else []:
        items = element.value
        if len(items) >= 2 and items[0].value == UUID.from_16_bits(0x0003):
            return items[1].value
    return 0


async def read_records(p, connection):
    """Our message access records: "id/types/features/psm/channel" each, sorted."""
    client = sdp.Client(connection)
    await p.step("sdp connect", client.connect())
    records = await p.step("sdp search", client.search_attributes([UUID.from_16_bits(MAS_CLASS)],
                                                                  [sdp.SDP_ALL_ATTRIBUTES_RANGE]))
    out = []
    for record in records:
        def value(attribute_id):
            v = next((a.value for a in record if a.id == attribute_id), None)
            return v.value if v is not None else -1

        channel = rfcomm_channel(next((a.value for a in record if a.id == 0x0004), None))
        out.append((value(0x0315), f"{value(0x0315)}/{value(0x0316):02x}/{value(0x0317):08x}/"
                                    f"{value(0x0200):04x}/{channel}", channel))
    out.sort()
    await p.step("sdp disconnect", client.disconnect())
    return out


def answer(resp):
    """(answer class, headers, body) of a get answer."""
    if isinstance(resp, tuple):
        return "Success", resp[0], resp[1]
    return type(resp).__name__, [], b""


def session(obex, sock, handle):
    out = {}
    h = obex.headers
    c = obex.client.MessageAccessProfileClient("00:00:00:00:00:00", 0)
    c.set_socket(sock)
    out["connect"] = type(c.connect()).__name__
    for name in ("telecom", "msg", "inbox"):
        out["setpath_" + name] = type(c.setpath(name)).__name__
    listing = [h.Type(b"x-bt/MAP-msg-listing\x00"), h.App_Parameters(b"\x01\x02\x00\x0a")]
    out["listing"], hdrs, body = answer(c.get("", listing))
    out["listing_params"] = next((x.data.hex() for x in hdrs if isinstance(x, h.App_Parameters)), "-")
    try:
        doc = xml.dom.minidom.parseString(body)
        out["listing_handles"] = ",".join(e.getAttribute("handle") for e in doc.getElementsByTagName("msg")) or "-"
    except Exception:  # the listing did not parse
        out["listing_handles"] = "not-xml"
    message = [h.Type(b"x-bt/message\x00"), h.App_Parameters(b"\x0a\x01\x00\x14\x01\x01")]
    out["message"], hdrs, body = answer(c.get(handle, message))
    out["message_body"] = body.decode("utf-8", "replace").replace("\r\n", "|") or "-"
    out["disconnect"] = type(c.disconnect()).__name__
    return out


@peer.role("map-client", "PyOBEX's MessageAccessProfileClient on --peer's first message access record; "
                         "--handle H")
async def run(p):
    obex = obex_role.import_pyobex()
    if obex is None:
        return 1
    connection = await obex_role.secure_link(p)
    records = await read_records(p, connection)
    p.put("records", len(records))
    for k, record in enumerate(records):
        p.put(f"record_{k}", record[1])
    channel = records[0][2] if records else 0
    p.put("channel", channel)
    if channel == 0:
        return 1
    return await obex_role.run_sessions(p, connection, channel,
                                        [lambda sock: session(obex, sock, p.text("handle"))])
