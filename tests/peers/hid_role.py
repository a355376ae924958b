"""Classic HID device of the peer, the counterpart of our node's hh role
(tests/bta/hh/hh_role.cpp).

  hid-device  a keyboard on Bumble's HID device (HID over L2CAP, PSMs 0x11 and 0x13) with its HID
              record (below; no Device ID record) and page scan on. Once the host has both
              channels open it sends REPORT (keyboard report 1 holding key 4) on the interrupt
              channel; it answers GET_REPORT with the report id and GET_REPORT_DATA, and
              SET_PROTOCOL with success, keeping the mode; it stays until the link is gone.

Results: record (1 once it is served), report (hex of the input report sent), get_report
("type:id:size" of each GET_REPORT), protocol ("boot" or "report" after each SET_PROTOCOL,
comma-separated), descriptor (hex), sub_class, country_code.
"""

import asyncio

from bumble import hid, sdp
from bumble.core import UUID

import peer

RECORD_HANDLE = 0x00010002
HID_CLASS = UUID.from_16_bits(0x1124)
L2CAP = UUID.from_16_bits(0x0100)
HIDP = UUID.from_16_bits(0x0011)
PUBLIC_BROWSE_ROOT = UUID.from_16_bits(0x1002)
REPORT_DESCRIPTOR_TYPE = 0x22
# A keyboard with report id 1: modifiers, reserved, six keys in; five LEDs out.
DESCRIPTOR = bytes([
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0x85, 0x01, 0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00,
    0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02, 0x95, 0x01, 0x75, 0x08, 0x81, 0x01, 0x95, 0x05,
    0x75, 0x01, 0x05, 0x08, 0x19, 0x01, 0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03, 0x91, 0x01,
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65, 0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,
    0xC0,
])
SUB_CLASS = 0x40  # keyboard
COUNTRY_CODE = 0x21
SUPERVISION_TIMEOUT = 0x0C80
SSR_HOST_MAX_LATENCY = 0x0320
SSR_HOST_MIN_TIMEOUT = 0x0C80
REPORT = bytes([0x01, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00])
GET_REPORT_DATA = bytes([0x02, 0x00, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00])


def _u8(value):
    return sdp.DataElement.unsigned_integer_8(value)


def _u16(value):
    return sdp.DataElement.unsigned_integer_16(value)


def _bool(value):
    return sdp.DataElement.boolean(value)


def _text(value):
    return sdp.DataElement.text_string(value)


def _seq(*items):
    return sdp.DataElement.sequence(list(items))


def _uuid(value):
    return sdp.DataElement.uuid(value)


def hid_record():
    attributes = {
        sdp.SDP_SERVICE_RECORD_HANDLE_ATTRIBUTE_ID: sdp.DataElement.unsigned_integer_32(RECORD_HANDLE),
        sdp.SDP_SERVICE_CLASS_ID_LIST_ATTRIBUTE_ID: _seq(_uuid(HID_CLASS)),
        sdp.SDP_PROTOCOL_DESCRIPTOR_LIST_ATTRIBUTE_ID: _seq(_seq(_uuid(L2CAP), _u16(hid.HID_CONTROL_PSM)),
                                                            _seq(_uuid(HIDP))),
        sdp.SDP_BROWSE_GROUP_LIST_ATTRIBUTE_ID: _seq(_uuid(PUBLIC_BROWSE_ROOT)),
        sdp.SDP_LANGUAGE_BASE_ATTRIBUTE_ID_LIST_ATTRIBUTE_ID: _seq(_u16(0x656E), _u16(0x006A), _u16(0x0100)),
        sdp.SDP_BLUETOOTH_PROFILE_DESCRIPTOR_LIST_ATTRIBUTE_ID: _seq(_seq(_uuid(HID_CLASS), _u16(0x0101))),
        sdp.SDP_ADDITIONAL_PROTOCOL_DESCRIPTOR_LIST_ATTRIBUTE_ID: _seq(
            _seq(_seq(_uuid(L2CAP), _u16(hid.HID_INTERRUPT_PSM)), _seq(_uuid(HIDP)))),
        0x0100: _text(b"Peer keyboard"),
        0x0101: _text(b"Keyboard"),
        0x0102: _text(b"Peer"),
        0x0201: _u16(0x0111),  # parser version
        0x0202: _u8(SUB_CLASS),
        0x0203: _u8(COUNTRY_CODE),
        0x0204: _bool(True),  # virtual cable
        0x0205: _bool(True),  # reconnect initiate
        0x0206: _seq(_seq(_u8(REPORT_DESCRIPTOR_TYPE), _text(DESCRIPTOR))),
        0x0207: _seq(_seq(_u16(0x0409), _u16(0x0100))),  # language id base
        0x0209: _bool(True),  # battery power
        0x020A: _bool(True),  # remote wake
        0x020C: _u16(SUPERVISION_TIMEOUT),
        0x020D: _bool(False),  # normally connectable
        0x020E: _bool(True),  # boot device
        0x020F: _u16(SSR_HOST_MAX_LATENCY),
        0x0210: _u16(SSR_HOST_MIN_TIMEOUT),
    }
    return [sdp.ServiceAttribute(key, value) for key, value in sorted(attributes.items())]


async def _until(done):
    """Returns once done() holds; for states Bumble changes without telling the peer library."""
    while not done():
        await asyncio.sleep(0.01)


@peer.role("hid-device", ": a keyboard on HID over L2CAP that sends one input report")
async def serve(p):
    device = hid.Device(p.device)
    get_reports = []
    protocols = []

    def on_get_report(report_id, report_type, buffer_size):
        get_reports.append(f"{report_type}:{report_id}:{buffer_size}")
        return hid.Device.GetSetStatus(data=GET_REPORT_DATA, status=hid.Device.GetSetReturn.SUCCESS)

    def on_set_protocol(mode):
        protocols.append("boot" if mode == hid.Message.ProtocolMode.BOOT_PROTOCOL else "report")
        return hid.Device.GetSetStatus(status=hid.Device.GetSetReturn.SUCCESS)

    device.register_get_report_cb(on_get_report)
    device.register_set_protocol_cb(on_set_protocol)
    p.device.sdp_service_records = {RECORD_HANDLE: hid_record()}
    p.put("record", 1)
    try:
        await p.wait("link up", lambda: p.link_ups > 0)
        await p.step("channels", _until(lambda: device.l2cap_ctrl_channel is not None
                                        and device.l2cap_intr_channel is not None))
        device.send_data(REPORT)
        p.put("report", REPORT.hex())
        await p.wait("link down", lambda: p.links_up() <= 0, 120)
    finally:
        p.put("get_report", ",".join(get_reports))
        p.put("protocol", ",".join(protocols))
        p.put("descriptor", DESCRIPTOR.hex())
        p.put("sub_class", SUB_CLASS)
        p.put("country_code", COUNTRY_CODE)
    return 0
