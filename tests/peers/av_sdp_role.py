"""A2DP service records of the peer, the counterparts of our node's AV SDP roles
(tests/stack/a2dp/av_sdp_role.cpp).

  a2dp-sink    holds the sink record of Bumble's a2dp module, with SupportedFeatures --features N
               (0x000F) and ServiceName --name TEXT ("Bumble Sink") added, and waits for a link to
               come and go.
  a2dp-client  pages --peer, pairs, and reads every record of class --uuid N (0x110A) with one
               ServiceSearchAttribute; for the first it prints, as Bumble decodes them: class,
               l2cap_psm, avdtp_version, profile, profile_version, features, service_name,
               provider_name (absent fields are left out), then found=<records> and closes the link.
"""
from bumble import a2dp, sdp
from bumble.core import UUID

import peer

SINK_HANDLE = 0x00010001
SUPPORTED_FEATURES = 0x0311
SERVICE_NAME = 0x0100  # with the primary language base 0x0100
PROVIDER_NAME = 0x0102
L2CAP = UUID.from_16_bits(0x0100)
AVDTP = UUID.from_16_bits(0x0019)


@peer.role("a2dp-sink", "the a2dp module's sink record, --features N (0x000F) --name TEXT")
async def serve(p):
    record = a2dp.make_audio_sink_service_sdp_records(SINK_HANDLE)
    record.append(sdp.ServiceAttribute(
        SUPPORTED_FEATURES, sdp.DataElement.unsigned_integer_16(p.number("features", 0x000F))))
    record.append(sdp.ServiceAttribute(
        SERVICE_NAME, sdp.DataElement.text_string(p.text("name", "Bumble Sink").encode())))
    p.device.sdp_service_records = {SINK_HANDLE: record}
    p.put("records", 1)
    await p.wait("link up", lambda: p.link_ups > 0)
    await p.wait("link down", lambda: p.links_up() <= 0)
    return 0


def _attribute(attributes, attribute_id):
    return next((a.value for a in attributes if a.id == attribute_id), None)


def _report(p, attributes):
    classes = _attribute(attributes, sdp.SDP_SERVICE_CLASS_ID_LIST_ATTRIBUTE_ID)
    if classes is not None and classes.value:
        p.put("class", f"0x{int(classes.value[0].value.to_hex_str(), 16):04X}")
    protocols = _attribute(attributes, sdp.SDP_PROTOCOL_DESCRIPTOR_LIST_ATTRIBUTE_ID)
    for layer in protocols.value if protocols is not None else []:
        if len(layer.value) < 2:
            continue
        if layer.value[0].value == L2CAP:
            p.put("l2cap_psm", f"0x{layer.value[1].value:04X}")
        elif layer.value[0].value == AVDTP:
            p.put("avdtp_version", f"0x{layer.value[1].value:04X}")
    profiles = _attribute(attributes, sdp.SDP_BLUETOOTH_PROFILE_DESCRIPTOR_LIST_ATTRIBUTE_ID)
    if profiles is not None and profiles.value and len(profiles.value[0].value) >= 2:
        profile = profiles.value[0].value
        p.put("profile", f"0x{int(profile[0].value.to_hex_str(), 16):04X}")
        p.put("profile_version", f"0x{profile[1].value:04X}")
    features = _attribute(attributes, SUPPORTED_FEATURES)
    if features is not None:
        p.put("features", f"0x{features.value:04X}")
    for key, attribute_id in (("service_name", SERVICE_NAME), ("provider_name", PROVIDER_NAME)):
        text = _attribute(attributes, attribute_id)
        if text is not None:
            p.put(key, text.value.decode(errors="replace").rstrip("\0"))


@peer.role("a2dp-client", "reads --peer's records of class --uuid N (0x110A)")
async def read_class(p):
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))
    # btvirt may hand our host an ACL packet sent at once ahead of its own Connection Complete,
    # which the capture analysers flag; pairing first waits for our host to take part.
    await p.step("authenticate", connection.authenticate())
    client = sdp.Client(connection)
    await p.step("sdp connect", client.connect())
    records = await p.step("search attributes", client.search_attributes(
        [UUID.from_16_bits(p.number("uuid", 0x110A))], [sdp.SDP_ALL_ATTRIBUTES_RANGE]))
    if records:
        _report(p, records[0])
    p.put("found", len(records))
    await p.step("sdp disconnect", client.disconnect())
    await p.step("disconnect", connection.disconnect())
    return 0
