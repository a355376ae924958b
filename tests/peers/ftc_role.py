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
import struct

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
    class FolderServer(obex.server.Server):
        def __init__(self):
            super().__init__()
            self.path = []
            self.put_name = None
            self.put_body = []

        def folder(self):
            f = tree
            for name in self.path:
                f = f[name]
            return f

        def process_request(self, sock, request):
            if isinstance(request, obex.requests.Get):
                self.get(sock, request)
            elif isinstance(request, obex.requests.SetPath):
                self.setpath(sock, request)
            else:
                super().process_request(sock, request)

        def connect(self, sock, request):
            report("connects", 1)
            self.remote_info = request
            data = (self.obex_version.to_byte(), 0, request.max_packet_length)
            self.send_response(sock, obex.responses.ConnectSuccess(data),
                               [obex.headers.Who(FOLDER_BROWSING), obex.headers.ConnectionId(1)])

        def disconnect(self, sock, request):
            report("disconnects", 1)
            super().disconnect(sock, request)

        def setpath(self, sock, request):
            name = next((h.decode() for h in request.header_data if isinstance(h, obex.headers.Name)), "")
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
            for h in request.header_data:
                if isinstance(h, obex.headers.Name):
                    self.put_name = h.decode()
                    self.put_body = []
                elif isinstance(h, (obex.headers.Body, obex.headers.EndOfBody)):
                    self.put_body.append(h.decode())
            if not request.is_final():
                self.send_response(sock, obex.responses.Continue())
                return
            body = b"".join(self.put_body)
            self.folder()[self.put_name] = body
            report("puts", f"{self.put_name}/{len(body)}")
            if self.put_name == "back.bin":
                report("put_same", 1 if body == tree.get("notes.txt") else 0)
            self.send_response(sock, obex.responses.Success())

        def get(self, sock, request):
            name = next((h.decode() for h in request.header_data if isinstance(h, obex.headers.Name)), None)
            kind = next((h.decode() for h in request.header_data if isinstance(h, obex.headers.Type)), b"")
            if kind.rstrip(b"\0") == b"x-obex/folder-listing":
                report("gets", "<listing>")
                body = listing(self.folder(), bool(self.path))
            else:
                report("gets", name)
                body = self.folder().get(name)
            if not isinstance(body, bytes):
                self.send_response(sock, obex.responses.NotFound())
                return
            size = max(255, self._max_length()) - 16
            for at in range(0, len(body), size):
                if at + size >= len(body):
                    break
                self.send_response(sock, obex.responses.Continue(), [obex.headers.Body(body[at:at + size])])
                self.request_handler.decode(sock)  # the client's next Get
            last = body[(len(body) - 1) // size * size:] if body else b""
            self.send_response(sock, obex.responses.Success(),
                               [obex.headers.Length(len(body)), obex.headers.EndOfBody(last)])

    return FolderServer()


def run_server(obex, sock, report, tree):
    server = make_server(obex, report, tree)
    try:
        server.serve(obex_role.Listening(sock))
    except (OSError, struct.error):
        pass  # the channel closed (a short read), or served once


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
