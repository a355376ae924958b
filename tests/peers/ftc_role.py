"""The file transfer client's peer: a PyOBEX Server subclass (PyOBEX from PyPI, a test tool run as a
black box through its public API) behind a Bumble file transfer record, against our node's
ftc-client role (tests/bta/obex/ftc_role.cpp).

  ftc-server  a record of class and profile file transfer (0x1106) on RFCOMM --channel N (6),
              listening there; serves one connection: Connect answered with the folder-browsing
              Target (Who) and a connection id, Get of "x-obex/folder-listing" with a listing this
              script writes of its folder tree (the root holds notes.txt, of --bytes N (20000), and
              the folder docs with inner.txt), Get and Put of files by name in the current folder,
              SetPath into a folder (Not Found when missing) and back up. Reports connects, gets
              (names, "<listing>" for a listing), puts (name/bytes), put_same (1 when a put of
              back.bin holds the bytes of notes.txt), setpaths (flags/name), disconnects.
"""
from bumble import rfcomm, sdp
from bumble.core import UUID

import obex_role
import peer

RECORD_HANDLE = 0x00010001
FILE_TRANSFER = 0x1106
PROFILE_DESCRIPTOR_LIST = 0x0009
FOLDER_BROWSING = bytes.fromhex(obex_role.DEFAULT_TARGET)


def notes(n):
    return bytes((b"0123456789abcdef\n"[i % 17]) for i in range(n))


def listing(folder, parent):
    """A folder-listing object of `folder` (names to bytes, or to a dict for a sub-folder)."""
    lines = ['<?xml version="1.0"?>', '<!DOCTYPE folder-listing SYSTEM "obex-folder-listing.dtd">',
             '<folder-listing version="1.0">']
    if parent:
        lines.append("  <parent-folder/>")
    for name, value in sorted(folder.items()):
        if isinstance(value, dict):
            lines.append(f'  <folder name="{name}"/>')
        else:
            lines.append(f'  <file name="{name}" size="{len(value)}" user-perm="RW"/>')
    lines.append("</folder-listing>")
    return ("\n".join(lines) + "\n").encode()


def make_server(obex, report, tree):
    class FolderServer(obex_role.profile_server(obex, report, FOLDER_BROWSING)):
        def __init__(self):
            super().__init__()
            self.path = []

        def folder(self):
            f = tree
            for name in self.path:
                f = f[name]
            return f

        def setpath(self, sock, request):
            name = obex_role.first_header(request, obex.headers.Name, "")
            report("setpaths", f"{request.flags}/{name}")
            if request.flags & 1:
                ok = bool(self.path)
                if ok:
                    self.path.pop()
            elif not name:
                self.path = []
                ok = True
            else:
                ok = isinstance(self.folder().get(name), dict)
                if ok:
                    self.path.append(name)
            self.send_response(sock, obex.responses.Success() if ok else obex.responses.NotFound())

        def put(self, sock, request):
            got = self.collect_put(sock, request)
            if got is None:
                return
            name, body = got
            self.folder()[name] = body
            report("puts", f"{name}/{len(body)}")
            if name == "back.bin":
                report("put_same", 1 if body == tree.get("notes.txt") else 0)
            self.send_response(sock, obex.responses.Success())

        def get(self, sock, request):
            name = obex_role.first_header(request, obex.headers.Name, None)
            kind = obex_role.first_header(request, obex.headers.Type, b"")
            if kind.rstrip(b"\0") == b"x-obex/folder-listing":
                report("gets", "<listing>")
                body = listing(self.folder(), bool(self.path))
            else:
                report("gets", name)
                body = self.folder().get(name)
            if not isinstance(body, bytes):
                self.send_response(sock, obex.responses.NotFound())
                return
            self.send_object(sock, body, [obex.headers.Length(len(body))])

    return FolderServer()


def run_server(obex, sock, report, tree):
    obex_role.serve_socket(make_server(obex, report, tree), sock)


@peer.role("ftc-server", "PyOBEX folder-browsing server on RFCOMM --channel N (6); --bytes N (20000)")
async def serve(p):
    obex = obex_role.import_pyobex()
    if obex is None:
        return 1
    channel = p.number("channel", 6)
    records = rfcomm.make_service_sdp_records(RECORD_HANDLE, channel, UUID.from_16_bits(FILE_TRANSFER))
    records.append(sdp.ServiceAttribute(PROFILE_DESCRIPTOR_LIST, sdp.DataElement.sequence([
        sdp.DataElement.sequence([sdp.DataElement.uuid(UUID.from_16_bits(FILE_TRANSFER)),
                                  sdp.DataElement.unsigned_integer_16(0x0102)])])))
    p.device.sdp_service_records = {RECORD_HANDLE: records}
    tree = {"notes.txt": notes(p.number("bytes", 20000)), "docs": {"inner.txt": b"inner"}}
    return await obex_role.serve_one_channel(
        p, channel, ("connects", "gets", "puts", "put_same", "setpaths", "disconnects"),
        lambda sock, report: run_server(obex, sock, report, tree))
