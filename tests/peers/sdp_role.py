"""SDP roles of the peer, the counterparts of our node's (tests/stack/sdp/sdp_role.cpp).

  sdp-server  holds --records N (60) serial-port records (class 0x1101, L2CAP and RFCOMM channel
              --channel N (9), the public browse group) and waits for a link to come and go.
  sdp-client  pages --peer, pairs, and reads every record of the public browse group with one
              ServiceSearchAttribute over the whole attribute range; for each record it prints
              rec_<handle, 8 hex digits>=<each attribute as its ID element and value element, hex>
              and records=<count>, then closes the link.
"""
from bumble import sdp
from bumble.core import UUID

import peer

SERIAL_PORT = 0x1101
L2CAP = 0x0100
RFCOMM = 0x0003
FIRST_HANDLE = 0x00010001


def uuid16(value):
    return sdp.DataElement.uuid(UUID.from_16_bits(value))


def serial_port_record(handle, channel):
    return [
        sdp.ServiceAttribute(sdp.SDP_SERVICE_RECORD_HANDLE_ATTRIBUTE_ID, sdp.DataElement.unsigned_integer_32(handle)),
        sdp.ServiceAttribute(sdp.SDP_SERVICE_CLASS_ID_LIST_ATTRIBUTE_ID, sdp.DataElement.sequence([uuid16(SERIAL_PORT)])),
        sdp.ServiceAttribute(sdp.SDP_PROTOCOL_DESCRIPTOR_LIST_ATTRIBUTE_ID, sdp.DataElement.sequence([
            sdp.DataElement.sequence([uuid16(L2CAP)]),
            sdp.DataElement.sequence([uuid16(RFCOMM), sdp.DataElement.unsigned_integer_8(channel)]),
        ])),
        sdp.ServiceAttribute(sdp.SDP_BROWSE_GROUP_LIST_ATTRIBUTE_ID,
                             sdp.DataElement.sequence([sdp.DataElement.uuid(sdp.SDP_PUBLIC_BROWSE_ROOT)])),
    ]


@peer.role("sdp-server", "--records N (60) serial-port records on RFCOMM --channel N (9)")
async def serve(p):
    count = p.number("records", 60)
    channel = p.number("channel", 9)
    p.device.sdp_service_records = {
        h: serial_port_record(h, channel) for h in range(FIRST_HANDLE, FIRST_HANDLE + count)}
    p.put("records", count)
    await p.wait("link up", lambda: p.link_ups > 0)
    await p.wait("link down", lambda: p.links_up() <= 0)
    return 0


@peer.role("sdp-client", "reads --peer's browse group with one ServiceSearchAttribute")
async def read_all(p):
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    # btvirt may hand our host an ACL packet sent at once ahead of its own Connection Complete,
    # which the capture analysers flag; pairing first waits for our host to take part.
    await p.step("authenticate", connection.authenticate())
    client = sdp.Client(connection)
    await p.step("sdp connect", client.connect())
    records = await p.step("search attributes", client.search_attributes(
        [sdp.SDP_PUBLIC_BROWSE_ROOT], [sdp.SDP_ALL_ATTRIBUTES_RANGE]))
    for attributes in records:
        handle = next((a.value.value for a in attributes if a.id == sdp.SDP_SERVICE_RECORD_HANDLE_ATTRIBUTE_ID), -1)
        body = b"".join(bytes(sdp.DataElement.unsigned_integer_16(a.id)) + bytes(a.value) for a in attributes)
        p.put(f"rec_{handle:08X}", body.hex().upper())
    p.put("records", len(records))
    await p.step("sdp disconnect", client.disconnect())
    await p.step("disconnect", connection.disconnect())
    return 0
