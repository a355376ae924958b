"""The message access client's peer: a PyOBEX Server subclass (PyOBEX from PyPI, a test tool run as a
black box through its public API) behind a Bumble message access record, against our node's mce-app
role (tests/app/profiles/mce_app_role.cpp).

  mas-server  a record of class 0x1132 (profile 0x1134 version 1.0, so RFCOMM) on RFCOMM --channel N
              (7) with instance id 0, message types SMS_GSM and features 0x7F, listening there;
              serves one connection: Connect answered with the message access Who and a connection
              id, SetPath (recorded), Get of "x-bt/MAP-msg-listing" with a listing of two messages
              this script writes, Get of "x-bt/message" of handle 1f2e with a bMessage, Put of
              "x-bt/MAP-NotificationRegistration" answered Success; after the registration it finds
              our notification server (0x1133) with Bumble's SDP search, opens its RFCOMM channel on
              the same link and, with PyOBEX's Client, connects with the notification Target and
              puts one NewMessage event report (MASInstanceID 0). Reports connects, setpaths
              (flags/name), gets (type/name), get_params (each get's Application Parameters in
              hex, "none" without), regs, mns_channel, mns_connect, mns_put,
              mns_disconnect, disconnects.
"""
import asyncio

from bumble import rfcomm, sdp
from bumble.core import UUID

import obex_role
import peer

RECORD_HANDLE = 0x00010001
MAS_CLASS = 0x1132
MNS_CLASS = "00001133-0000-1000-8000-00805F9B34FB"
MAP_PROFILE = 0x1134
MAS_TARGET = bytes.fromhex("bb582b40420c11dbb0de0800200c9a66")
MNS_TARGET = bytes.fromhex("bb582b41420c11dbb0de0800200c9a66")
HANDLE = "1f2e"

LISTING = ('<MAP-msg-listing version="1.0">'
           f'<msg handle="{HANDLE}" subject="Garden party" datetime="20261205T101500" sender_name="Iris Lane" '
           'type="SMS_GSM" size="18" reception_status="complete" attachment_size="0" priority="no" read="no" '
           'sent="no" protected="no"/>'
           '<msg handle="3c4d" subject="Train times" datetime="20261204T081000" sender_name="Jon Marsh" '
           'type="SMS_GSM" size="11" reception_status="complete" attachment_size="0" priority="no" read="yes" '
           'sent="no" protected="no"/>'
           '</MAP-msg-listing>').encode()

MESSAGE = ("BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/inbox\r\n"
           "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lane;Iris\r\nTEL:+15550177\r\nEND:VCARD\r\n"
           "BEGIN:BENV\r\nBEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:40\r\nBEGIN:MSG\r\nBring a blue chair\r\n"
           "END:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BMSG\r\n").encode()

REPORT = ('<MAP-event-report version="1.0"><event type="NewMessage" handle="' + HANDLE +
          '" folder="telecom/msg/inbox" msg_type="SMS_GSM"/></MAP-event-report>').encode()


def make_server(obex, report):
    class MasServer(obex_role.profile_server(obex, report, MAS_TARGET)):
        def __init__(self):
            super().__init__()
            self.put_type = b""

        def setpath(self, sock, request):
            name = obex_role.first_header(request, obex.headers.Name, "")
            report("setpaths", f"{request.flags}/{name}")
            self.send_response(sock, obex.responses.Success())

        def put(self, sock, request):
            for h in request.header_data:
                if isinstance(h, obex.headers.Type):
                    self.put_type = h.decode().rstrip(b"\0")
            if not request.is_final():
                self.send_response(sock, obex.responses.Continue())
                return
            if self.put_type == b"x-bt/MAP-NotificationRegistration":
                report("regs", 1)
            self.send_response(sock, obex.responses.Success())

        def get(self, sock, request):
            name = obex_role.first_header(request, obex.headers.Name, "")
            kind = obex_role.first_header(request, obex.headers.Type, b"").rstrip(b"\0")
            report("gets", f"{kind.decode()}/{name}")
            params = next((h.data for h in request.header_data if isinstance(h, obex.headers.App_Parameters)), b"")
            report("get_params", params.hex() or "none")
            body = None
            params = []
            if kind == b"x-bt/MAP-msg-listing":
                body = LISTING
                # NewMessage 1, MessagesListingSize 2.
                params = [obex.headers.App_Parameters(bytes.fromhex("0d01011202" "0002"))]
            elif kind == b"x-bt/message" and name == HANDLE:
                body = MESSAGE
            if body is None:
                self.send_response(sock, obex.responses.NotFound())
                return
            self.send_response(sock, obex.responses.Success(), params + [obex.headers.EndOfBody(body)])

    return MasServer()


def notify(obex, sock):
    """PyOBEX's Client on our notification server: one event report."""
    out = {}
    c = obex.client.Client("00:00:00:00:00:00", 0)
    c.set_socket(sock)
    out["mns_connect"] = type(c.connect(header_list=[obex.headers.Target(MNS_TARGET)])).__name__
    put = c.put("", REPORT, header_list=[obex.headers.Type(b"x-bt/MAP-event-report\x00"),
                                         obex.headers.App_Parameters(bytes.fromhex("0f0100"))])
    out["mns_put"] = type(put).__name__
    out["mns_disconnect"] = type(c.disconnect()).__name__
    return out


@peer.role("mas-server", "PyOBEX message access server on RFCOMM --channel N (7); notifies our MNS after a registration")
async def serve(p):
    obex = obex_role.import_pyobex()
    if obex is None:
        return 1
    channel = p.number("channel", 7)
    records = rfcomm.make_service_sdp_records(RECORD_HANDLE, channel, UUID.from_16_bits(MAS_CLASS))
    records += [
        sdp.ServiceAttribute(0x0009, sdp.DataElement.sequence([
            sdp.DataElement.sequence([sdp.DataElement.uuid(UUID.from_16_bits(MAP_PROFILE)),
                                      sdp.DataElement.unsigned_integer_16(0x0100)])])),
        sdp.ServiceAttribute(0x0100, sdp.DataElement.text_string(b"Phone messages")),
        sdp.ServiceAttribute(0x0315, sdp.DataElement.unsigned_integer_8(0)),
        sdp.ServiceAttribute(0x0316, sdp.DataElement.unsigned_integer_8(0x02)),
        sdp.ServiceAttribute(0x0317, sdp.DataElement.unsigned_integer_32(0x7F)),
    ]
    p.device.sdp_service_records = {RECORD_HANDLE: records}

    async def registered_then_notify(bridge, results):
        await p.wait("registration", lambda: "regs" in results or bridge.closed, 240)
        if "regs" not in results:
            return
        dlc = bridge.dlc
        connection = dlc.multiplexer.l2cap_channel.connection
        mns = await p.step("sdp search", rfcomm.find_rfcomm_channel_with_uuid(connection, MNS_CLASS))
        p.put("mns_channel", mns if mns is not None else -1)
        if mns is None:
            return
        mdlc = await p.step("mns channel", dlc.multiplexer.open_dlc(mns))
        mbridge = obex_role.Bridge(p, mdlc)
        out = await p.step("mns obex", asyncio.to_thread(notify, obex, mbridge.theirs), 120)
        for key, value in out.items():
            p.put(key, value)
        # Our notification server closes its channel after the Disconnect.
        await p.wait("mns channel closed", lambda: mbridge.closed, 60)
        mbridge.close()

    return await obex_role.serve_one_channel(
        p, channel, ("connects", "setpaths", "gets", "get_params", "regs", "disconnects"),
        lambda sock, report: obex_role.serve_socket(make_server(obex, report), sock),
        during=registered_then_notify)
