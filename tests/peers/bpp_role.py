"""The printer's peer: PyOBEX's generic Client (a test tool run as a black box through its public API)
over a Bumble RFCOMM channel, against our node's bpp-printer role (tests/stack/bpp/bpp_role.cpp).

  bpp-soap-sender  pages --peer, pairs and encrypts, finds the RFCOMM channel of our direct-printing
                   record (0x1118) with Bumble's SDP search, and runs Client there: connect with the
                   direct-printing Target, a Get of Type "x-obex/bt-SOAP" whose Body is a
                   GetPrinterAttributes envelope written here (asking for the printer's name and
                   state), disconnect. Reads the answer with xml.etree. Reports channel, each
                   answer's class (connect, get, disconnect), who (the Who header in hex), headers
                   (the answer's header lines), printer_name, printer_state, op_status (the
                   OperationStatus), and xml_error when the answer is no well-formed envelope.
"""
import xml.etree.ElementTree as ET

import obex_role
import peer

DIRECT_PRINTING = "00001118-0000-1000-8000-00805F9B34FB"
DIRECT_PRINTING_TARGET = bytes.fromhex("0000111800001000800000805F9B34FB")
ENV = "{http://schemas.xmlsoap.org/soap/envelope/}"
PRINTER = "{urn:schemas-bluetooth-org:service:Printer:1}"

REQUEST = (
    '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/">\n'
    '<s:Body>\n'
    '<u:GetPrinterAttributes xmlns:u="urn:schemas-bluetooth-org:service:Printer:1">\n'
    '<RequestedPrinterAttributes>\n'
    '<PrinterAttribute>PrinterName</PrinterAttribute>\n'
    '<PrinterAttribute>PrinterState</PrinterAttribute>\n'
    '</RequestedPrinterAttributes>\n'
    '</u:GetPrinterAttributes>\n'
    '</s:Body>\n'
    '</s:Envelope>\n').encode()


def message(envelope):
    return (b'CONTENT-LENGTH: %d\r\nCONTENT-TYPE: text/xml; charset="utf-8"\r\n'
            b'SOAPACTION: "urn:schemas-bluetooth-org:service:Printer:1#GetPrinterAttributes"\r\n\r\n'
            % len(envelope)) + envelope


def ask(obex, sock):
    h = obex.headers
    out = {}
    c = obex.client.Client("00:00:00:00:00:00", 0)
    c.set_socket(sock)
    connected = c.connect(header_list=[h.Target(DIRECT_PRINTING_TARGET)])
    out["connect"] = type(connected).__name__
    who = [x.decode() for x in getattr(connected, "header_data", []) if isinstance(x, h.Who)]
    out["who"] = who[0].hex() if who else "-"
    got = c.get(header_list=[h.Type(b"x-obex/bt-SOAP\x00"), h.Body(message(REQUEST))])
    if isinstance(got, tuple):
        out["get"] = "Success"
        body = got[1] or b""
        head, _, envelope = body.partition(b"\r\n\r\n")
        out["headers"] = "|".join(line.split(b":")[0].decode() for line in head.split(b"\r\n") if line)
        try:
            root = ET.fromstring(envelope)
            answer = root.find(ENV + "Body/" + PRINTER + "GetPrinterAttributesResponse")
            out["printer_name"] = answer.findtext("PrinterName") if answer is not None else "-"
            out["printer_state"] = answer.findtext("PrinterState") if answer is not None else "-"
            out["op_status"] = answer.findtext("OperationStatus") if answer is not None else "-"
        except ET.ParseError as e:
            out["xml_error"] = str(e)
    else:
        out["get"] = type(got).__name__
    out["disconnect"] = type(c.disconnect()).__name__
    return out


@peer.role("bpp-soap-sender", "PyOBEX's Client asks --peer's direct-printing service for its attributes")
async def run(p):
    return await obex_role.run_client(p, DIRECT_PRINTING, ask)
