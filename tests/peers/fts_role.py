"""The file transfer server's peer: PyOBEX's BrowserClient (a test tool run as a black box through
its public API) over a Bumble RFCOMM channel, against our node's fts-server role
(tests/bta/obex/fts_role.cpp).

  fts-browser  pages --peer, pairs and encrypts, finds the RFCOMM channel of our file transfer record
               (0x1106) with Bumble's SDP search, and runs BrowserClient there: connect (with the
               folder-browsing Target), list the root, put "notes.txt" (--bytes N, 5000), get it
               back, delete it, list again, disconnect. Reports channel, each answer's class
               (connect, list, put, get, delete, list_after, disconnect), listing_ok (the listing
               parses as XML with a folder-listing root), parent (parent-folder lines in the root
               listing), names (the root listing's file names), names_after, got_same.
"""
import xml.dom.minidom

import obex_role
import peer

FILE_TRANSFER = "00001106-0000-1000-8000-00805F9B34FB"


def notes(n):
    return bytes((b"0123456789abcdef\n"[i % 17]) for i in range(n))


def listing(resp):
    """(answer class, listing document or None) of a listdir answer."""
    if isinstance(resp, tuple):
        return "Success", resp[1]
    return type(resp).__name__, None


def file_names(doc):
    return ",".join(sorted(e.getAttribute("name") for e in doc.getElementsByTagName("file"))) or "-"


def browse(obex, sock, size):
    out = {}
    c = obex.client.BrowserClient("00:00:00:00:00:00", 0)
    c.set_socket(sock)
    out["connect"] = type(c.connect()).__name__
    out["list"], data = listing(c.listdir())
    doc = None
    try:
        doc = xml.dom.minidom.parseString(data) if data is not None else None
    except Exception:  # the listing did not parse
        doc = None
    out["listing_ok"] = 1 if doc is not None and doc.documentElement.tagName == "folder-listing" else 0
    if doc is not None:
        out["parent"] = len(doc.getElementsByTagName("parent-folder"))
        out["names"] = file_names(doc)
    body = notes(size)
    out["put"] = type(c.put("notes.txt", body)).__name__
    got = c.get("notes.txt")
    if isinstance(got, tuple):
        out["get"] = "Success"
        out["got_same"] = 1 if got[1] == body else 0
    else:
        out["get"] = type(got).__name__
    out["delete"] = type(c.delete("notes.txt")).__name__
    out["list_after"], data = listing(c.listdir())
    if data is not None:
        out["names_after"] = file_names(xml.dom.minidom.parseString(data))
    out["disconnect"] = type(c.disconnect()).__name__
    return out


@peer.role("fts-browser", "PyOBEX's BrowserClient on --peer's file transfer record; --bytes N (5000)")
async def run(p):
    return await obex_role.run_client(p, FILE_TRANSFER, browse, p.number("bytes", 5000))
