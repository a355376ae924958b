"""OBEX roles of the peer: PyOBEX (from PyPI, a test tool run as a black box through its public API)
over a Bumble RFCOMM channel, against our node's test profile (tests/stack/obex/obex_profile_role.cpp).

  obex-client  pages --peer, pairs and encrypts, opens RFCOMM --channel N (5) and runs PyOBEX's
               generic Client over it: connect without a Target, put --bytes N (1 MB) as "big",
               get it back, setpath into "sub" and back up, delete "big", disconnect; then, on a
               new channel, connect with the Target --target HEX and disconnect. Reports each answer's class
               (connect_plain, put, get, setpath, setpath_up, delete, disconnect, connect_target,
               disconnect_target), got_bytes and got_same.
  obex-auth-client  as obex-client, one session against an authenticating server: connect (answered
               with a challenge), connect with an Authenticate Response for --wrong-password (a new
               challenge is expected), connect with the one for --password, disconnect. The digests
               are this script's own: MD5 over the challenge's nonce, ":" and the password. PyOBEX
               does not read the headers of a refused Connect's answer, so the challenge is read
               from the answer's bytes as they cross the bridge. Reports first, wrong, right (the
               answers' classes), nonce_1, nonce_2, nonce_3 (the nonces of the challenges, "-" when
               none), disconnect. With --sdp 1 it first reads the server's file transfer records
               with Bumble's SDP client and reports, as Bumble decodes them, goep_records and for
               record i: goep_<i>_channel (RFCOMM, 0 when none), goep_<i>_psm (attribute 0x0200, 0
               when none), goep_<i>_name, goep_<i>_version (profile descriptor), goep_<i>_browse.
  obex-server  listens on RFCOMM --channel N (5) with frame size --frame N (2048) and serves a PyOBEX Server subclass there: Put
               objects kept in memory by name, Get answers the kept object, SetPath answered
               Success; reports connects, puts (name/bytes,...), gets, setpaths, disconnects.

PyOBEX is synchronous and makes its own sockets: it runs in a thread on one end of a socket pair
whose other end this script bridges to the Bumble channel. PyOBEX imports the `bluetooth` module
only for its own sockets and service records: a stub stands in for it, registered before PyOBEX
is imported. Without PyOBEX in the environment both roles end with an error line.
"""
import asyncio
import hashlib
import socket
import struct
import sys
import threading
import types

from bumble import rfcomm, sdp
from bumble.core import UUID

import peer

DEFAULT_TARGET = "F9EC7BC4953C11D2984E525400DC9E09"


def import_pyobex():
    """PyOBEX's client, server, headers, requests and responses modules, or None."""
    if "bluetooth" not in sys.modules:
        stub = types.ModuleType("bluetooth")
        for name in ("BluetoothSocket", "advertise_service", "stop_advertising"):
            setattr(stub, name, None)
        for name in ("RFCOMM", "PORT_ANY", "OBEX_FILETRANS_CLASS", "OBEX_FILETRANS_PROFILE", "OBEX_OBJPUSH_CLASS",
                     "OBEX_OBJPUSH_PROFILE", "OBEX_UUID", "PUBLIC_BROWSE_GROUP", "RFCOMM_UUID"):
            setattr(stub, name, 0)
        sys.modules["bluetooth"] = stub
    try:
        from PyOBEX import client, headers, requests, responses, server
    except ImportError as e:
        print(f"error=PyOBEX is not installed in the peer environment ({e}); scripts/setup installs it",
              flush=True)
        return None
    return types.SimpleNamespace(client=client, headers=headers, requests=requests, responses=responses,
                                 server=server)


def pattern(n):
    return bytes(((i * 11 + 1 + (i >> 8)) & 0xFF) for i in range(n))


class Bridge:
    """Moves bytes between a Bumble channel and one end of a socket pair; PyOBEX has the other end."""

    def __init__(self, p, dlc):
        self.p = p
        self.dlc = dlc
        self.ours, self.theirs = socket.socketpair()
        self.ours.setblocking(False)
        self.closed = False
        self.lock = threading.Lock()
        self.received = bytearray()  # everything our side sent, for the roles that read it themselves
        dlc.sink = self.on_data
        dlc.on(dlc.EVENT_CLOSE, self.on_close)
        self.task = asyncio.get_running_loop().create_task(self.pump())

    def on_data(self, data):
        with self.lock:
            self.received += data
        try:
            self.ours.sendall(data)
        except OSError:
            pass

    def on_close(self):
        self.closed = True
        self.p.signal()

    async def pump(self):
        loop = asyncio.get_running_loop()
        while not self.closed:
            try:
                data = await loop.sock_recv(self.ours, 65536)
            except OSError:
                return
            if not data:
                return
            self.dlc.write(data)
            await self.dlc.drain()

    def close(self):
        self.task.cancel()
        self.ours.close()
        self.theirs.close()


async def run_session(p, multiplexer, channel, session):
    """Runs session(sock) in a thread on a new RFCOMM `channel` of the multiplexer and reports every
    key it returns; the channel is closed after."""
    dlc = await p.step("channel", multiplexer.open_dlc(channel))
    bridge = Bridge(p, dlc)
    out = await p.step("obex", asyncio.to_thread(session, bridge.theirs), 240)
    for key, value in out.items():
        p.put(key, value)
    if not bridge.closed:
        await p.step("channel close", dlc.disconnect())
    bridge.close()


async def run_sessions(p, connection, channel, sessions):
    """One multiplexer on the connection and each session on a channel of its own (a server closes
    the transport after a Disconnect), then the multiplexer and the link close. Returns 0."""
    multiplexer = await p.step("multiplexer", rfcomm.Client(connection).start())
    for session in sessions:
        await run_session(p, multiplexer, channel, session)
    await p.step("multiplexer close", multiplexer.disconnect())
    await p.step("disconnect", connection.disconnect())
    return 0


async def secure_link(p):
    """Pages --peer, pairs and encrypts: the connection."""
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    await p.step("authenticate", connection.authenticate())
    await p.step("encrypt", connection.encrypt())
    return connection


async def run_client(p, service, session, *args, before_search=None):
    """On a secure link to --peer finds the RFCOMM channel of `service` (a UUID string) with Bumble's
    SDP search and runs session(obex, sock, *args) there (run_sessions); reports the channel.
    `before_search(connection)`, when given, runs on the link before the search."""
    obex = import_pyobex()
    if obex is None:
        return 1
    connection = await secure_link(p)
    if before_search is not None:
        await before_search(connection)
    channel = await p.step("sdp search", rfcomm.find_rfcomm_channel_with_uuid(connection, service))
    p.put("channel", channel if channel is not None else -1)
    if channel is None:
        return 1
    return await run_sessions(p, connection, channel, [lambda sock: session(obex, sock, *args)])


def first_session(obex, sock, total):
    """PyOBEX's side, in a thread: the answers by name."""
    out = {}
    c = obex.client.Client("00:00:00:00:00:00", 0)
    c.set_socket(sock)
    out["connect_plain"] = type(c.connect()).__name__
    data = pattern(total)
    out["put"] = type(c.put("big", data)).__name__
    got = c.get("big")
    if isinstance(got, tuple):
        out["get"] = "Success"
        out["got_bytes"] = len(got[1])
        out["got_same"] = 1 if got[1] == data else 0
    else:
        out["get"] = type(got).__name__
    out["setpath"] = type(c.setpath("sub")).__name__
    out["setpath_up"] = type(c.setpath(to_parent=True)).__name__
    out["delete"] = type(c.delete("big")).__name__
    out["disconnect"] = type(c.disconnect()).__name__
    return out


def second_session(obex, sock, target):
    c = obex.client.Client("00:00:00:00:00:00", 0)
    c.set_socket(sock)
    out = {"connect_target": type(c.connect(header_list=[obex.headers.Target(bytes.fromhex(target))])).__name__}
    out["disconnect_target"] = type(c.disconnect()).__name__
    return out


@peer.role("obex-client", "PyOBEX's Client over RFCOMM --channel N (5) of --peer; --bytes N (1 MB), --target HEX")
async def connect(p):
    obex = import_pyobex()
    if obex is None:
        return 1
    connection = await secure_link(p)
    return await run_sessions(p, connection, p.number("channel", 5), [
        lambda sock: first_session(obex, sock, p.number("bytes", 1024 * 1024)),
        lambda sock: second_session(obex, sock, p.text("target", DEFAULT_TARGET))])


def last_packet(bridge):
    """The last whole OBEX packet our side sent over the bridge."""
    with bridge.lock:
        data = bytes(bridge.received)
    at, last = 0, b""
    while at + 3 <= len(data):
        length = struct.unpack(">H", data[at + 1:at + 3])[0]
        if length < 3 or at + length > len(data):
            break
        last = data[at:at + length]
        at += length
    return last


def challenge_nonce(packet):
    """The 16-byte nonce of a Connect answer's Authenticate Challenge (header 0x4D), or None."""
    at = 7  # code, length, version, flags, maximum packet length
    while at + 3 <= len(packet):
        hid = packet[at]
        kind = hid & 0xC0
        if kind in (0x00, 0x40):
            size = struct.unpack(">H", packet[at + 1:at + 3])[0]
        else:
            size = 2 if kind == 0x80 else 5
        if size < 1 or at + size > len(packet):
            return None
        if hid == 0x4D:
            value = packet[at + 3:at + size]
            i = 0
            while i + 2 <= len(value):
                tag, length = value[i], value[i + 1]
                if tag == 0 and length == 16 and i + 18 <= len(value):
                    return value[i + 2:i + 18]
                i += 2 + length
        at += size
    return None


def auth_session(obex, bridge, password, wrong_password):
    out = {}
    c = obex.client.Client("00:00:00:00:00:00", 0)
    c.set_socket(bridge.theirs)

    def answer(nonce, secret):
        digest = hashlib.md5(nonce + b":" + secret.encode()).digest()
        return [obex.headers.AuthResponse(bytes([0, 16]) + digest)]

    def challenged(response):
        if isinstance(response, obex.responses.ConnectSuccess):
            return None
        return challenge_nonce(last_packet(bridge))

    first = c.connect()
    out["first"] = type(first).__name__
    nonce = challenged(first)
    out["nonce_1"] = nonce.decode() if nonce else "-"
    if nonce is None:
        return out
    wrong = c.connect(header_list=answer(nonce, wrong_password))
    out["wrong"] = type(wrong).__name__
    nonce = challenged(wrong)
    out["nonce_2"] = nonce.decode() if nonce else "-"
    if nonce is None:
        return out
    right = c.connect(header_list=answer(nonce, password))
    out["right"] = type(right).__name__
    nonce = challenged(right)
    out["nonce_3"] = nonce.decode() if nonce else "-"
    out["disconnect"] = type(c.disconnect()).__name__
    return out


RFCOMM_UUID = UUID.from_16_bits(0x0003)
FILE_TRANSFER = 0x1106
GOEP_L2CAP_PSM = 0x0200
SERVICE_NAME = 0x0100
BROWSE_GROUP_LIST = 0x0005


async def read_goep_records(p, connection):
    """The server's file transfer records, as Bumble's SDP client reads and decodes them."""
    client = sdp.Client(connection)
    await p.step("sdp connect", client.connect())
    records = await p.step("sdp search", client.search_attributes([UUID.from_16_bits(FILE_TRANSFER)],
                                                                  [sdp.SDP_ALL_ATTRIBUTES_RANGE]))
    p.put("goep_records", len(records))

    def value(attributes, attribute_id):
        return next((a.value for a in attributes if a.id == attribute_id), None)

    for i, attributes in enumerate(records):
        channel = 0
        protocols = value(attributes, sdp.SDP_PROTOCOL_DESCRIPTOR_LIST_ATTRIBUTE_ID)
        for layer in protocols.value if protocols is not None else []:
            if len(layer.value) >= 2 and layer.value[0].value == RFCOMM_UUID:
                channel = layer.value[1].value
        psm = value(attributes, GOEP_L2CAP_PSM)
        name = value(attributes, SERVICE_NAME)
        profiles = value(attributes, sdp.SDP_BLUETOOTH_PROFILE_DESCRIPTOR_LIST_ATTRIBUTE_ID)
        version = profiles.value[0].value[1].value if profiles is not None and profiles.value else 0
        browse = value(attributes, BROWSE_GROUP_LIST)
        p.put(f"goep_{i}_channel", channel)
        p.put(f"goep_{i}_psm", f"0x{psm.value:04X}" if psm is not None else "0")
        p.put(f"goep_{i}_name", name.value.decode(errors="replace").rstrip("\0") if name is not None else "-")
        p.put(f"goep_{i}_version", f"0x{version:04X}")
        p.put(f"goep_{i}_browse",
              f"0x{int(browse.value[0].value.to_hex_str(), 16):04X}" if browse is not None and browse.value else "-")
    await p.step("sdp disconnect", client.disconnect())


@peer.role("obex-auth-client", "PyOBEX's Client answering an authenticating server on RFCOMM --channel N (5) of "
           "--peer; --password, --wrong-password, --sdp 1 (the GOEP records first)")
async def auth_connect(p):
    obex = import_pyobex()
    if obex is None:
        return 1
    connection = await secure_link(p)
    if p.number("sdp", 0):
        await read_goep_records(p, connection)
    multiplexer = await p.step("multiplexer", rfcomm.Client(connection).start())
    dlc = await p.step("channel", multiplexer.open_dlc(p.number("channel", 5)))
    bridge = Bridge(p, dlc)
    out = await p.step("obex", asyncio.to_thread(auth_session, obex, bridge, p.text("password", "1234"),
                                                 p.text("wrong-password", "0000")), 120)
    for key, value in out.items():
        p.put(key, value)
    if not bridge.closed:
        await p.step("channel close", dlc.disconnect())
    bridge.close()
    await p.step("multiplexer close", multiplexer.disconnect())
    await p.step("disconnect", connection.disconnect())
    return 0


class Listening:
    """What PyOBEX's Server.serve() accepts from: the bridged end, once."""

    def __init__(self, sock):
        self.sock = sock

    def accept(self):
        if self.sock is None:
            raise OSError("served once")
        sock, self.sock = self.sock, None
        return sock, ("00:00:00:00:00:00", 0)


def first_header(request, kind, default):
    """The first header of class `kind` in the request, decoded, or `default`."""
    return next((h.decode() for h in request.header_data if isinstance(h, kind)), default)


def profile_server(obex, report, who=None):
    """The base of this folder's PyOBEX servers: Get and SetPath routed to get() and setpath()
    (SetPath refused as PyOBEX does unless a subclass takes it), Connect and Disconnect reported
    under "connects" and "disconnects"; with `who`, Connect is answered with it as Who and
    connection id 1."""

    class ProfileServer(obex.server.Server):
        def __init__(self):
            super().__init__()
            self.put_name = None
            self.put_body = []

        def process_request(self, sock, request):
            if isinstance(request, obex.requests.Get):
                self.get(sock, request)
            elif isinstance(request, obex.requests.SetPath):
                self.setpath(sock, request)
            else:
                super().process_request(sock, request)

        def setpath(self, sock, request):
            super().process_request(sock, request)

        def connect(self, sock, request):
            report("connects", 1)
            if who is None:
                super().connect(sock, request)
                return
            self.remote_info = request
            data = (self.obex_version.to_byte(), 0, request.max_packet_length)
            self.send_response(sock, obex.responses.ConnectSuccess(data),
                               [obex.headers.Who(who), obex.headers.ConnectionId(1)])

        def disconnect(self, sock, request):
            report("disconnects", 1)
            super().disconnect(sock, request)

        def collect_put(self, sock, request):
            """A Put's name and bytes once its final packet is in; None, with Continue answered,
            before."""
            for h in request.header_data:
                if isinstance(h, obex.headers.Name):
                    self.put_name = h.decode()
                    self.put_body = []
                elif isinstance(h, (obex.headers.Body, obex.headers.EndOfBody)):
                    self.put_body.append(h.decode())
            if not request.is_final():
                self.send_response(sock, obex.responses.Continue())
                return None
            return self.put_name, b"".join(self.put_body)

        def send_object(self, sock, body, final=()):
            """The whole object in Body headers, split by the client's packet size, then End of
            Body with the headers `final` before it."""
            size = max(255, self._max_length()) - 16
            for at in range(0, len(body), size):
                if at + size >= len(body):
                    break
                self.send_response(sock, obex.responses.Continue(), [obex.headers.Body(body[at:at + size])])
                self.request_handler.decode(sock)  # the client's next Get
            last = body[(len(body) - 1) // size * size:] if body else b""
            self.send_response(sock, obex.responses.Success(), list(final) + [obex.headers.EndOfBody(last)])

    return ProfileServer


def serve_socket(server, sock):
    """Runs the PyOBEX `server` on the bridged `sock` until the channel closes."""
    try:
        server.serve(Listening(sock))
    except (OSError, struct.error):
        pass  # the channel closed (a short read), or served once


def make_server(obex, report):
    class TestServer(profile_server(obex, report)):
        """Keeps Put objects by name, answers Gets with them, SetPath with Success."""

        def __init__(self):
            super().__init__()
            self.objects = {}

        def setpath(self, sock, request):
            report("setpaths", request.flags)
            self.send_response(sock, obex.responses.Success())

        def put(self, sock, request):
            got = self.collect_put(sock, request)
            if got is None:
                return
            name, body = got
            self.objects[name] = body
            report("puts", f"{name}/{len(body)}")
            self.send_response(sock, obex.responses.Success())

        def get(self, sock, request):
            name = first_header(request, obex.headers.Name, None)
            report("gets", name)
            body = self.objects.get(name)
            if body is None:
                self.send_response(sock, obex.responses.NotFound())
                return
            self.send_object(sock, body)

    return TestServer()


def run_server(obex, sock, report):
    serve_socket(make_server(obex, report), sock)


async def serve_one_channel(p, channel, keys, run, during=None):
    """Listens on RFCOMM `channel`, runs `run(sock, report)` on a thread against the first channel
    the peer opens (a PyOBEX server on the bridge's socket; `report(key, value)` keeps a value under
    a key), awaits `during(bridge, results)` where given (results: each key's values so far), waits
    for the channel and then the link to go, and puts each of `keys` with its values, ',' between
    ("-" for none)."""
    server = rfcomm.Server(p.device)
    opened = []
    results = {}
    loop = asyncio.get_running_loop()

    def report(key, value):
        def change():
            results.setdefault(key, []).append(str(value))
            p.signal()
        loop.call_soon_threadsafe(change)

    def on_dlc(dlc):
        opened.append(Bridge(p, dlc))
        p.signal()

    # A frame size above ours (1685), so that both sides use ours: with a smaller one Bumble answers
    # our parameter negotiation with it, yet sends frames of the size we offered, which our port
    # drops as longer than the size agreed.
    server.listen(on_dlc, channel, max_frame_size=p.number("frame", 2048))
    p.put("channel", channel)
    await p.wait("channel open", lambda: opened, 120)
    bridge = opened[0]
    thread = asyncio.ensure_future(asyncio.to_thread(run, bridge.theirs, report))
    if during is not None:
        await during(bridge, results)
    await p.wait("channel closed", lambda: bridge.closed, 240)
    bridge.close()
    await p.step("server thread", thread)
    for key in keys:
        p.put(key, ",".join(results.get(key, [])) or "-")
    await p.wait("link down", lambda: p.links_up() <= 0)
    return 0


@peer.role("obex-server", "PyOBEX Server subclass on RFCOMM --channel N (5)")
async def serve(p):
    obex = import_pyobex()
    if obex is None:
        return 1
    channel = p.number("channel", 5)
    return await serve_one_channel(p, channel, ("connects", "puts", "gets", "setpaths", "disconnects"),
                                   lambda sock, report: run_server(obex, sock, report))
