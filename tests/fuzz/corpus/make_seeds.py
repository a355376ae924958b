#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into tests/fuzz/corpus/<target>/.

Each seed is a valid input that gets a parser past its header: the fuzzer then mutates from real
structure instead of searching for a magic number or a length that matches. Run it again after a
change here and commit what it writes; scripts/test hands each folder to its target.

    tests/fuzz/corpus/make_seeds.py
"""
import os
import re
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))


def write(target, name, data):
    folder = os.path.join(HERE, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def u16(v):
    return struct.pack("<H", v)


# ---- NV store file: magic F050, record count, index rows {id, value, count, lengths}, items ----

def nv_file(records):
    """records: list of (id, value, [item bytes, ...])."""
    index = b"".join(u16(i) + u16(v) + u16(len(items)) + b"".join(u16(len(x)) for x in items)
                     for i, v, items in records)
    data = b"".join(b"".join(items) for _, _, items in records)
    return u16(0xF050) + u16(len(records)) + index + data


def nv_seeds():
    write("fuzz_nv_load", "empty_store", nv_file([]))
    write("fuzz_nv_load", "one_record", nv_file([(1000, 7, [b"NVOK"])]))
    # The limits: the first and the last record id, the most items a record may have, an empty
    # item, a record without items, the largest value and a long item.
    write("fuzz_nv_load", "records_at_limits", nv_file([
        (0, 0, [b""]),
        (1, 0xFFFF, [bytes(range(256)) + bytes(44), b"\x05" * 5]),
        (2, 3, []),
        (1023, 0x8000, [bytes([n]) for n in range(65)]),
    ]))
    write("fuzz_nv_load", "many_records",
          nv_file([(i, i, [u16(i), b"x" * (i % 7)]) for i in range(0, 64, 3)]))


# ---- Pipe command texts ----

def command_codec_seeds():
    texts = {
        "dial": b"CMD=BT_HFP_DIAL_CALL;NUMBER=123;",
        "no_final_separator": b"CMD=BT_HFP_DIAL_CALL;NUMBER=123",
        "stop": b"CMD=STOP_DUVAD_APP",
        "serial": b"CMD=BASE_STATION_BS_BLE_VERSION 1A2B3C4D;SERIAL_NO=42;",
        "error_reply": b"SOURCE=BASE_STATION;CMD=;RETURN_VALUE=ERROR;SERIAL_NO=7;",
        "runs": b";;CMD=X;;A==B;C=D=E;=F;G=;H;",
        "last_wins": b"CMD=A;CMD=B;cmd=c;",
        "long_value": b"CMD=" + b"V" * 1100 + b";NEXT=1;",
    }
    for name, text in texts.items():
        write("fuzz_command_codec", name, text)


# ---- btui_cfg.txt and the AV metadata file ----

def btui_cfg_seeds():
    with open(os.path.join(ROOT, "host", "btui_cfg.cpp")) as f:
        keys = sorted(set(re.findall(r'"([A-Z][A-Z0-9_]{2,})"', f.read())))
    lines = [b"# every key the application reads, as a hand-edited file has them"]
    for n, key in enumerate(keys):
        k = key.encode()
        if key.endswith(("_NAME", "_ID", "_FILE", "_PASSWORD", "_USERID", "_REALM", "_KEY", "_PORT")):
            lines.append(k + b" = <" + k.lower() + b">")
        elif n % 3 == 0:
            lines.append(k + b" = 0x%X  # hexadecimal" % (n * 17))
        elif n % 3 == 1:
            lines.append(k + b"=%d" % n)
        else:
            lines.append(k + b"=0")
    write("fuzz_btui_cfg", "all_keys", b"\r\n".join(lines) + b"\r\n")
    meta = [b"MEDIA_TITLE=<A title>", b"MEDIA_ARTIST=<An artist>", b"MEDIA_TRACK_NUM=0x10003",
            b"PAS_MAX_ATTRIB_NUM=4", b"PAS_EQUALIZER_ID=1", b"PAS_EQUALIZER_NAME=<Equalizer>",
            b"PAS_EQUALIZER_1=<Off>", b"PAS_EQUALIZER_2=<On>", b"PAS_EQUALIZER_CUR_SEL=1",
            b"PAS_REPEAT_ID=2", b"PAS_REPEAT_NAME=<Repeat>", b"PAS_REPEAT_1=<Off>",
            b"PAS_REPEAT_2=<One>", b"PAS_REPEAT_CUR_SEL=2", b"# PAS_SHUFFLE_ID=3"]
    write("fuzz_btui_cfg", "av_metadata", b"\n".join(meta) + b"\n")


# ---- H4 byte stream ----

def h4_receive_seeds():
    reset_complete = b"\x04\x0e\x04\x01\x03\x0c\x00"
    command = b"\x01\x03\x0c\x00"
    acl = b"\x02\x42\x20\x08\x00\x04\x00\x40\x00abcd"
    sco = b"\x03\x43\x00\x00\x03\x00xyz"
    lm_diag = b"\x07" + bytes(range(63))
    too_long_acl = b"\x02\x42\x20\xff\x0f" + b"\x00" * 16
    write("fuzz_h4_receive", "each_type", reset_complete + command + acl + sco + lm_diag)
    write("fuzz_h4_receive", "skipped_types", b"\x05\x06" + reset_complete + b"\x00" + acl)
    write("fuzz_h4_receive", "oversized_acl", too_long_acl + reset_complete)


# ---- HCI events (the controller's answers during bring-up, as the simulated controller gives
# them to the stack's reset sequence, taken from a capture of corvane-sim) ----

BRING_UP = [
    "0e0401030c00",
    "0e0b01051000fd034008000800",
    "0e0401330c00",
    "0e0c01011000090001092e0d0541",
    "0e0a0109100001000000dec0",
    "0e4401021000b303f80180d7e1fb0a034403a20ef832000203000000040060f7ffaf0800000000c001080000"
    "0000000000000000000000000000000000000000000000000000",
    "0e0c010310003b06067ed8194387",
    "0e0e0104100001020000000000000000",
    "0e0e0104100002020000000000000000",
    "0e04016d0c00",
    "0e0e0104100001020600000000000000",
    "0e05010f200020",
    "0e0701022000fb0008",
    "0e0c011c2000ffffffffff030000",
    "0e0c010320002c00000000000000",
    "0e08012320001b004801",
    "0e0401012000",
    "0e0401bbfc00",
    "0e0c0153fd000401000008010800",
    "0e0c016efc000100000000000000",
    "0e09011dfc000104000101",
    "0e050179fc002c",
    "0e0401240c00",
    "0e0401130c00",
]


def event(hexes):
    b = bytes.fromhex(hexes.replace(" ", ""))
    # The length byte tells what follows; make it true whatever the table above holds.
    return b[:1] + bytes([len(b) - 2]) + b[2:]


def devctl_seeds():
    events = [event(h) for h in BRING_UP]
    write("fuzz_devctl_events", "bring_up", b"".join(events))
    # The same with the vendor tail refused and a hardware error in the middle.
    refused = [e[:5] + b"\x0c" + e[6:] if e[3:5] == b"\xbb\xfc" else e for e in events]
    write("fuzz_devctl_events", "bring_up_vendor_refused",
          b"".join(refused[:10]) + b"\x10\x01\x00" + b"".join(refused[10:]))


def hci_event_seeds():
    pick_all = b"\x3f"
    seeds = {
        "command_complete_reset": event("0e0401030c00"),
        "command_status_create_connection": event("0f0400010504"),
        "connection_complete": event("030b00420001020304050601 00"),
        "inquiry_result": event("0201" + "010203040506" + "01 00 00" + "0c025a" + "1234"),
        "number_of_completed_packets": event("1305014200 0100"),
        "disconnection_complete": event("0504004200 13"),
        "role_change": event("120800010203040506 01"),
        "vendor_command_complete": event("0e04018bfc00 aabb"),
        "vendor_event": event("ff03ef0102"),
        "le_meta_connection_complete": event("3e1301004200000001020304050624000000c80000"),
        "mode_change": event("1406000100 02 2000"),
        "remote_name": event("07ff00010203040506" + "4e616d65" + "00" * 244),
    }
    for name, data in seeds.items():
        write("fuzz_hci_event", name, pick_all + data)
    security_seeds()


# ---- Security events, several to an input: 0xFF, then [length][event] chunks ----

PEER = "060504030201"  # the fuzz target's peer, least significant byte first


def chunks(events):
    return b"\xff" + b"".join(bytes([len(e)]) + e for e in events)


def security_seeds():
    link_up = [event("0400" + PEER + "0c025a01"),                # Connection Request
               event("030b00 4200" + PEER + "01 00")]              # Connection Complete
    ssp = [event("3200" + PEER + "01 00 03"),                      # IO Capability Response
           event("3100" + PEER),                                   # IO Capability Request
           event("3300" + PEER + "40e20100"),                      # User Confirmation Request
           event("3600 00" + PEER),                                # Simple Pairing Complete
           event("1800" + PEER + "a5" * 16 + "05"),                # Link Key Notification
           event("0600 00 4200"),                                  # Authentication Complete
           event("0800 00 4200 01"),                               # Encryption Change
           event("0e00 01 0814 00 4200 10")]                       # Read_Encryption_Key_Size
    legacy = [event("1600" + PEER),                                # PIN Code Request
              event("0700 00" + PEER + "4e616d6500"),              # Remote Name Request Complete (short)
              event("1700" + PEER),                                # Link Key Request
              event("1800" + PEER + "5a" * 16 + "00"),
              event("0600 00 4200")]
    refusals = [event("3500" + PEER),                              # Remote OOB Data Request
                event("3400" + PEER),                              # User Passkey Request
                event("3b00" + PEER + "3f420f00"),                 # User Passkey Notification
                event("3c00" + PEER + "01"),                       # Keypress Notification
                event("3600 18" + PEER),
                event("3d00" + PEER + "0100000000000000"),         # Remote Host Supported Features
                event("0600 23 4200"),                             # a collision
                event("0500 00 4200 13")]                          # Disconnection Complete
    # Pick bits: 0x40 the application answers SSP itself, 0x80 a bonding of ours runs.
    write("fuzz_hci_event", "ssp_idle", b"\x00" + chunks(link_up + ssp))
    write("fuzz_hci_event", "ssp_with_callback", b"\x40" + chunks(link_up + ssp + refusals))
    write("fuzz_hci_event", "legacy_bonding", b"\x80" + chunks(legacy + link_up + legacy))
    write("fuzz_hci_event", "ssp_bonding", b"\xc0" + chunks(link_up + ssp + refusals))


def oob_seeds():
    address = bytes.fromhex("010203040506")
    hash_c = bytes([0x11, 0x0E]) + bytes(range(16))
    rand_r = bytes([0x11, 0x0F]) + bytes(range(16, 32))
    cod = bytes([0x04, 0x0D, 0x0C, 0x02, 0x5A])
    name = bytes([0x05, 0x09]) + b"Name"
    body = address + hash_c + rand_r + cod + name
    block = u16(len(body) + 2) + body
    for tag, label in ((0x0E, "hash"), (0x0F, "randomizer"), (0x09, "name"), (0x0C, "address")):
        write("fuzz_btm_oob", label, bytes([tag]) + block)
    write("fuzz_btm_oob", "zero_length_structure", bytes([0x0F]) + u16(12) + address + b"\x00\x0e\x01\x0f")


# ---- ACL traffic into one connected link: chunks of [control][length][fragment] ----

def l2cap(cid, payload):
    return u16(len(payload)) + u16(cid) + payload


def signal(code, ident, data):
    return l2cap(0x0001, bytes([code, ident]) + u16(len(data)) + data)


def chunk(fragment, control=0x06):
    # 0x06: first automatically flushable fragment, with its true length written.
    return bytes([control, len(fragment)]) + fragment


def l2cap_acl_seeds():
    psm, peer_cid, our_cid = 0x1001, 0x0040, 0x0040
    connect = signal(0x02, 1, u16(psm) + u16(peer_cid))
    config_req = signal(0x04, 2, u16(our_cid) + u16(0) + b"\x01\x02" + u16(672))
    # The answer to the stack's own configuration request, whichever identifier it picked.
    config_rsps = [signal(0x05, ident, u16(our_cid) + u16(0) + u16(0)) for ident in (1, 2, 3)]
    data = l2cap(our_cid, b"hello over l2cap")
    echo = signal(0x08, 3, b"ping")
    info = signal(0x0A, 4, u16(2)) + signal(0x0A, 5, u16(3))
    disconnect = signal(0x06, 6, u16(our_cid) + u16(peer_cid))
    opened = chunk(connect) + chunk(config_req) + b"".join(map(chunk, config_rsps)) + chunk(data)
    write("fuzz_l2cap_acl", "open_configure_data_close", opened + chunk(echo) + chunk(info) + chunk(disconnect))
    # One SDU in three fragments, through the transport's reassembly, with timer seconds between.
    sdu = l2cap(our_cid, bytes(range(200)))
    parts = [sdu[:60], sdu[60:130], sdu[130:]]
    fragmented = (chunk(parts[0], 0x06 | 0x08) + chunk(parts[1], 0x05 | 0x08 | 0x10) +
                  chunk(parts[2], 0x05 | 0x08))
    write("fuzz_l2cap_acl", "fragmented_sdu", opened + fragmented + chunk(disconnect, 0x16))
    write("fuzz_l2cap_acl", "signalling_only", chunk(echo) + chunk(info) + chunk(connect, 0x16))
    # The same on the PSM that prefers enhanced retransmission, the peer asking for it too.
    ertm_connect = signal(0x02, 1, u16(0x1003) + u16(peer_cid))
    fcr = bytes([0x04, 0x09, 0x03, 0x05, 0x03]) + u16(0) + u16(0) + u16(200) + bytes([0x05, 0x01, 0x00])
    ertm_config_req = signal(0x04, 2, u16(our_cid) + u16(0) + b"\x01\x02" + u16(672) + fcr)
    ertm_rsps = [signal(0x05, ident, u16(our_cid) + u16(0) + u16(0) + fcr[:11]) for ident in (1, 2, 3)]
    iframe = l2cap(our_cid, u16(0x0000) + b"hello")
    write("fuzz_l2cap_acl", "ertm_open_data_close",
          chunk(ertm_connect) + chunk(ertm_config_req) + b"".join(map(chunk, ertm_rsps)) + chunk(iframe) +
          chunk(disconnect))


# ---- FCR frames into an open channel: state byte, our window, the peer's window, max transmit,
# then chunks of [kind][length][bytes] (kind 0 a frame, | 4 with its FCS; 1 a write; 2 ticks; 3 flow) ----

def fcr_seeds():
    def frame(ctrl, payload=b"", fcs=True):
        return bytes([0x04 if fcs else 0x00, 2 + len(payload)]) + u16(ctrl) + payload
    iframes = frame(0x0000, b"a") + frame(0x0004, b"c") + frame(0x0006, b"d") + frame(0x0002, b"b")
    write("fuzz_l2cap_fcr", "ertm_srej", bytes([0x00, 9, 9, 3]) + iframes + bytes([0x01, 40, 0x02, 250]))
    start = frame(0x4000, u16(6) + b"abc") + frame(0xC002, b"de") + frame(0x8004, b"f")
    write("fuzz_l2cap_fcr", "ertm_sar", bytes([0x00, 9, 9, 3]) + start + frame(0x0101) + frame(0x0311))
    write("fuzz_l2cap_fcr", "stream_lost", bytes([0x01, 9, 9, 0]) + frame(0x4000, u16(6) + b"abc") +
          frame(0x8004, b"def") + frame(0x0006, b"x"))
    write("fuzz_l2cap_fcr", "busy_waiting_f", bytes([0x3C, 9, 9, 3]) + bytes([0x01, 10]) + b"\x00" * 10 +
          frame(0x0191) + bytes([0x03, 0x00]) + bytes([0x07, 0x00]) + bytes([0x02, 255]))


# ---- SBC decoder: two bytes that seed the chunk sizes and refusals, then SBC frames ----
# Two frames each of 44.1 kHz joint stereo 8 subbands 16 blocks (bitpool 53) and of 16 kHz mono
# 4 subbands 4 blocks, as our encoder writes them (descrambled).
SBC_JOINT_FRAMES = bytes.fromhex(
    "9cbd35f8a0d9866656cb9a9a897f7755fdeddbac03baafee6edd61e1d5798b66eb191a2c0293979c9a78147b055c6d10"
    "4372eaf5858e1d5f78b76ea24ecacb3dbb753e775471eddbadbbbaa2af6edd7b9dd58a7b76eb48eeaf93dbb752f77575"
    "1eddba8bbbaaa6f6edd5e1dd5057b76ebc4eeaa2bdbb759cbd3570c0d1000000c0000000d99c4967280c8b3f11f05efb"
    "c8048f44829a262878cbb288efb1ab5459ca04fbc5780e58510f765aa190755f286c063451416bf92016217e055bd0cb"
    "af2eaa80b812b85b4a2842e50db7009ace398a16b06361be2510097b89053b1c50e777451201c1564df49409298a")
SBC_MONO_FRAMES = bytes.fromhex("9c0204a6a754778b9c02048ed8779dee")


def sbc_decoder_seeds():
    write("fuzz_sbc_decoder", "joint_stereo", b"\x01\x00" + SBC_JOINT_FRAMES)
    write("fuzz_sbc_decoder", "mono_4_subbands", b"\x02\x00" + SBC_MONO_FRAMES)
    write("fuzz_sbc_decoder", "junk_then_frames", b"\x03\x00" + b"\x9c\x00\x11" + SBC_MONO_FRAMES)


# ---- Codec elements of A2DP and VDP, and H.263 payload headers ----

def a2d_elements_seeds():
    write("fuzz_a2d_elements", "sbc", bytes([6, 0, 0, 0x21, 0x15, 2, 53]))
    write("fuzz_a2d_elements", "sbc_caps", bytes([6, 0, 0, 0xFF, 0xFF, 2, 250]))
    write("fuzz_a2d_elements", "mpeg12", bytes([6, 0, 1, 0x31, 0x42, 0x01, 0x00]))
    write("fuzz_a2d_elements", "aac", bytes([8, 0, 2, 0x80, 0x01, 0x04, 0x81, 0xF4, 0x00]))
    write("fuzz_a2d_elements", "vdp_mpeg4", bytes([3, 0x10, 2, 0xC0]))
    write("fuzz_a2d_elements", "vdp_vendor", bytes([9, 0x10, 0xFF, 0, 0, 0x0D, 0x2E, 0x12, 0x34, 0x5A]))
    write("fuzz_a2d_elements", "h263_p_v_plen", bytes([0x06, 0x08, 0xAA, 0xB1, 0x80, 0x11]))


# ---- SDP: request PDUs to our server, response PDUs to our client (big-endian on the air) ----

def be16(v):
    return struct.pack(">H", v)


def be32(v):
    return struct.pack(">I", v)


def sdp_pdu(pdu_id, trans, params):
    return bytes([pdu_id]) + be16(trans) + be16(len(params)) + params


def uuid16_seq(*uuids):
    body = b"".join(b"\x19" + be16(u) for u in uuids)
    return bytes([0x35, len(body)]) + body


ALL_ATTRS = b"\x35\x05\x0a\x00\x00\xff\xff"


def sdp_server_seeds():
    # chunk control: 0x01 true parameter length, 0x02 append our last continuation, 0x04 a second.
    search = sdp_pdu(0x02, 1, uuid16_seq(0x1002) + be16(200))
    write("fuzz_sdp_server", "search_with_continuations",
          b"\x00" + chunk(search + b"\x00", 0x01) + chunk(search, 0x03) * 6)
    attr = sdp_pdu(0x04, 2, be32(0x00010003) + be16(60) + ALL_ATTRS)
    write("fuzz_sdp_server", "attribute_split", b"\x20" + chunk(attr + b"\x00", 0x01) + chunk(attr, 0x03) * 4)
    search_attr = sdp_pdu(0x06, 3, uuid16_seq(0x1101) + be16(0xFFFF) + ALL_ATTRS)
    write("fuzz_sdp_server", "search_attribute_all",
          b"\x08" + chunk(search_attr + b"\x00", 0x01) + chunk(search_attr, 0x03) * 12)
    # 0x08 with high nibble 15: the peer re-configures MTU 48 -> 528 (512 taken) before the request.
    write("fuzz_sdp_server", "mtu_raised_mid_channel",
          b"\x00" + chunk(search_attr + b"\x00", 0x01) + chunk(search_attr + b"\x00", 0xF9) +
          chunk(search_attr, 0x03) * 6)
    ranges = b"\x35\x08\x09\x00\x01\x0a\x01\x00\x02\x00"
    write("fuzz_sdp_server", "ranges_and_errors",
          b"\xff" + chunk(sdp_pdu(0x06, 4, uuid16_seq(0x1200, 0x1002) + be16(100) + ranges + b"\x00"), 0x01) +
          chunk(sdp_pdu(0x09, 5, b""), 0x01) + chunk(sdp_pdu(0x04, 6, be32(0x00010000)), 0x04) +
          chunk(sdp_pdu(0x02, 7, uuid16_seq(0x1101) + be16(5) + b"\x02\x00\x09"), 0x01))


def sdp_record(handle, channel):
    attrs = (b"\x09\x00\x00\x0a" + be32(handle) + b"\x09\x00\x01\x35\x03\x19\x11\x01" +
             b"\x09\x00\x04\x35\x0c\x35\x03\x19\x01\x00\x35\x05\x19\x00\x03\x08" + bytes([channel]) +
             b"\x09\x00\x09\x35\x08\x35\x06\x19\x11\x01\x09\x01\x02" +
             b"\x09\x00\x0d\x35\x0a\x35\x08\x35\x06\x19\x01\x00\x09\x00\x1b" +
             b"\x09\x01\x00\x25\x03SPP")
    return bytes([0x35, len(attrs)]) + attrs


def attr_rsp(pdu_id, trans, data, cont=b"\x00"):
    return sdp_pdu(pdu_id, trans, be16(len(data)) + data + cont)


def sdp_client_seeds():
    both = sdp_record(0x00010000, 5) + sdp_record(0x00010001, 7)
    listed = bytes([0x35, len(both)]) + both
    write("fuzz_sdp_client", "search_attribute", b"\x01\xfa" + chunk(attr_rsp(0x07, 0, listed), 0x01))
    write("fuzz_sdp_client", "search_attribute_in_parts",
          b"\x07\x40" + chunk(attr_rsp(0x07, 0, listed[:40], b"\x02\x00\x28"), 0x01) +
          chunk(attr_rsp(0x07, 1, listed[40:]), 0x01))
    handles = be16(2) + be16(2) + be32(0x00010000) + be32(0x00010001) + b"\x00"
    rec = sdp_record(0x00010000, 5)
    write("fuzz_sdp_client", "search_then_attribute",
          b"\x00\xfa" + chunk(sdp_pdu(0x03, 0, handles), 0x01) +
          chunk(attr_rsp(0x05, 1, rec[:20], b"\x01\x07"), 0x01) + chunk(attr_rsp(0x05, 2, rec[20:]), 0x01) +
          chunk(attr_rsp(0x05, 3, sdp_record(0x00010001, 7)), 0x01))
    write("fuzz_sdp_client", "small_database_and_timeout",
          b"\x01\x10" + chunk(attr_rsp(0x07, 0, listed), 0x03) + chunk(b"\x01\x00\x00\x00\x02\x00\x03", 0x06))


# ---- RFCOMM: a mode octet, then chunks of [control][length][frame] into a connected multiplexer ----

def rfc_crc_table():
    table = []
    for i in range(256):
        crc = i
        for _ in range(8):
            crc = (crc >> 1) ^ 0xE0 if crc & 1 else crc >> 1
        table.append(crc)
    return table


RFC_CRC = rfc_crc_table()


def rfc_fcs(octets):
    fcs = 0xFF
    for b in octets:
        fcs = RFC_CRC[fcs ^ b]
    return 0xFF - fcs


def rfc_frame(address, control, info=b"", credit=None):
    if len(info) > 127:
        length = bytes([(len(info) & 0x7F) << 1, len(info) >> 7])
    else:
        length = bytes([(len(info) << 1) | 1])
    head = bytes([address, control]) + length + (bytes([credit]) if credit is not None else b"")
    covered = 2 if (control & 0xEF) == 0xEF else 3
    return head + info + bytes([rfc_fcs((head)[:covered])])


def rfc_mx(address, command):
    return rfc_frame(address, 0xEF, command)


def rfc_chunk(frame, control=0x00):
    return bytes([control, len(frame)]) + frame


def rfcomm_seeds():
    # We are the acceptor (mode bit 0 clear): the peer's commands carry C/R 1 in the address.
    pn = rfc_mx(0x03, bytes([0x83, 0x11, 0x04, 0xF0, 0, 0, 0x95, 0x06, 0, 4]))
    msc = rfc_mx(0x03, bytes([0xE3, 0x05, 0x0B, 0x8D]))
    msc_rsp = rfc_mx(0x03, bytes([0xE1, 0x05, 0x0B, 0x8D]))
    rpn = rfc_mx(0x03, bytes([0x93, 0x11, 0x0B, 0x03, 0x03, 0x0C, 0x11, 0x13, 0x7F, 0x3F]))
    rpn_query = rfc_mx(0x03, bytes([0x93, 0x03, 0x0B]))
    rls = rfc_mx(0x03, bytes([0x53, 0x05, 0x0B, 0x03]))
    test = rfc_mx(0x03, bytes([0x23, 0x0B, 1, 2, 3, 4, 5]))
    fcoff = rfc_mx(0x03, bytes([0x63, 0x01]))
    fcon = rfc_mx(0x03, bytes([0xA3, 0x01]))
    sabme_server = rfc_frame(0x13, 0x3F)
    data = rfc_frame(0x0B, 0xEF, b"hello over rfcomm")
    data_credit = rfc_frame(0x0B, 0xFF, b"with credits", credit=3)
    credit_only = rfc_frame(0x0B, 0xFF, b"", credit=5)
    disc = rfc_frame(0x0B, 0x53)
    disc_mux = rfc_frame(0x03, 0x53)
    commands = (rfc_chunk(pn) + rfc_chunk(msc) + rfc_chunk(msc_rsp) + rfc_chunk(rpn) + rfc_chunk(rpn_query) + rfc_chunk(rls) +
                rfc_chunk(test) + rfc_chunk(fcoff) + rfc_chunk(fcon))
    write("fuzz_rfcomm", "msc_flow_commands_data_close",
          b"\x00" + commands + rfc_chunk(data, 0x02) + rfc_chunk(sabme_server, 0x01) + rfc_chunk(disc) + rfc_chunk(disc_mux))
    write("fuzz_rfcomm", "credit_flow_data_both_ways",
          b"\x02" + rfc_chunk(data_credit, 0x06) + rfc_chunk(credit_only, 0x04) + rfc_chunk(data_credit, 0x03) +
          rfc_chunk(pn) + rfc_chunk(sabme_server) + rfc_chunk(disc, 0x01))
    write("fuzz_rfcomm", "credit_flow_data_callback", b"\x06" + rfc_chunk(data_credit) + rfc_chunk(data_credit, 0x02))
    # As initiator the peer's commands carry C/R 0.
    write("fuzz_rfcomm", "initiator", b"\x03" + rfc_chunk(rfc_frame(0x09, 0xFF, b"x" * 200, credit=1), 0x02) +
          rfc_chunk(rfc_frame(0x01, 0x53)))


# ---- SCO links: [kind][length][bytes] chunks on a connected eSCO link (handle 0x0101) ----


def sco_chunk(kind, data):
    return bytes([kind, len(data)]) + data


def sco_seeds():
    packet = bytes([0x01, 0x01, 48]) + bytes(range(48))
    write("fuzz_sco", "received_packets",
          sco_chunk(0, packet) + sco_chunk(0, bytes([0x01, 0x21, 2, 0xAA, 0xBB])) + sco_chunk(0, b"\x01"))
    write("fuzz_sco", "sent_payloads", sco_chunk(2, bytes(60)) + sco_chunk(2, bytes(250)[:255]) + sco_chunk(0x42, bytes(10)))
    changed = bytes.fromhex("00 0101 06 02 1e00 1e00")
    disconnected = bytes.fromhex("00 0101 13")
    write("fuzz_sco", "changed_then_disconnected", sco_chunk(1 | (2 << 2), changed) + sco_chunk(1 | (3 << 2), disconnected))
    request = bytes.fromhex("010203040506 040420 02")
    complete = bytes.fromhex("00 0201 010203040506 02 06 02 1e00 1e00 02")
    write("fuzz_sco", "second_listener", sco_chunk(3, bytes([0x00, 0xEF])) + sco_chunk(1, request) +
          sco_chunk(3, bytes([0x02, 0x01])) + sco_chunk(1 | (1 << 2), complete) + sco_chunk(3, bytes([0x01, 0x01])))


# ---- ATT: [control][length][bytes] chunks on a GATT link (tests/fuzz/fuzz_att.cpp) ----
# Each seed starts a client procedure and answers every request it sends, so the fuzzer begins
# from whole response chains (discovery continued from the last handle, long reads and writes
# with their blobs and prepares) rather than from a first response that ends the operation.


def att_chunk(control, data):
    if len(data) > 255:
        assert len(data) < 512
        control |= 0x80
    return bytes([control, len(data) & 0xFF]) + data


def att_rx(pdu):
    return att_chunk(0x00, pdu)


def att_op(kind, subtype=None, payload=b"", second_app=None):
    """Starts client operation `kind` (0 MTU, 1 discover, 2 read, 3 write, 4 execute, 5 confirm,
    6 disconnect, 7 connect). Bits 5-7 of the control byte carry the discover, read or write
    subtype (mod 5) and execute's flag (bit 5), and with them the second-application bit and the
    length's ninth bit; None takes either."""
    fits = [v for v in range(8)
            if (subtype is None or v % 5 == subtype - 1) and (second_app is None or bool(v & 2) == second_app)]
    assert fits, (kind, subtype, second_app)
    v = min(fits)
    if v & 4:
        payload = payload.ljust(256, b"\x00")  # the ninth length bit is set: take 256 or more
    control = 0x01 | (kind << 2) | (v << 5)
    return bytes([control, len(payload) & 0xFF]) + payload


def att_timers(ticks):
    assert ticks % 3 == 0 and ticks <= 45
    return bytes([0x02 | ((ticks // 3) << 2), 0])


def att_congestion(on):
    return bytes([0x03 | (0x04 if on else 0), 0])


def att_error(req, handle, code):
    return bytes([0x01, req]) + u16(handle) + bytes([code])


def att_seeds():
    le = b"\x00\x00"
    uuid128 = bytes(range(0xA0, 0xB0))
    # MTU 517 asked, 256 answered; then all primary services, continued after each last end.
    write("fuzz_att", "mtu_then_primary_services", le +
          att_op(0, payload=u16(517), second_app=False) + att_rx(b"\x03" + u16(256)) +
          att_op(1, 1, u16(0x0001) + u16(0xFFFF)) +
          att_rx(b"\x11\x06" + u16(0x0001) + u16(0x0013) + u16(0x1801) + u16(0x0014) + u16(0x0027) + u16(0x1800)) +
          att_rx(b"\x11\x14" + u16(0x0028) + u16(0xFFFF) + uuid128))
    # By service UUID, one range found, then attribute not found.
    write("fuzz_att", "services_by_uuid", le +
          att_op(1, 2, u16(0x0001) + u16(0xFFFF) + b"\x00") +
          att_rx(b"\x07" + u16(0x0001) + u16(0x0005)) + att_rx(att_error(0x06, 0x0006, 0x0A)))
    # Included services: a 16-bit one, then a 128-bit one completed by reading its start handle.
    write("fuzz_att", "included_services", le +
          att_op(1, 3, u16(0x0001) + u16(0xFFFF)) +
          att_rx(b"\x09\x08" + u16(0x0002) + u16(0x0014) + u16(0x001C) + u16(0x1800)) +
          att_rx(b"\x09\x06" + u16(0x0003) + u16(0x0028) + u16(0x00FF)) +
          att_rx(b"\x0B" + uuid128) + att_rx(att_error(0x08, 0x0004, 0x0A)))
    # Characteristics, then the descriptors of one.
    write("fuzz_att", "characteristics_and_descriptors", le +
          att_op(1, 4, u16(0x0001) + u16(0xFFFF)) +
          att_rx(b"\x09\x07" + u16(0x0002) + b"\x20" + u16(0x0003) + u16(0x2A05) +
                 u16(0x0005) + b"\x0A" + u16(0x0006) + u16(0x2A00)) +
          att_rx(att_error(0x08, 0x0007, 0x0A)) +
          att_op(1, 5, u16(0x0003) + u16(0x0009)) +
          att_rx(b"\x05\x01" + u16(0x0003) + u16(0x2A05) + u16(0x0004) + u16(0x2902)) +
          att_rx(b"\x05\x02" + u16(0x0005) + uuid128) + att_rx(att_error(0x04, 0x0006, 0x0A)))
    # Long reads at MTU 23: 30 bytes in a read and a blob; a blob that is not long.
    value = bytes(range(0x40, 0x40 + 30))
    write("fuzz_att", "long_reads", le +
          att_op(2, 2, u16(0x0016)) + att_rx(b"\x0B" + value[:22]) + att_rx(b"\x0D" + value[22:]) +
          att_op(2, 2, u16(0x0016)) + att_rx(b"\x0B" + value[:22]) + att_rx(att_error(0x0C, 0x0016, 0x0B)))
    # Read multiple; read by type whose full pair continues with blobs; a partial read last (its
    # subtype carries the ninth length bit, so the chunk takes 256 bytes).
    write("fuzz_att", "read_multiple_by_type_partial", le +
          att_op(2, 3, u16(0x0003) + u16(0x0016) + u16(0x002C)) + att_rx(b"\x0F" + bytes(12)) +
          att_op(2, 1, u16(0x0001) + u16(0xFFFF) + u16(0x2A00)) +
          att_rx(b"\x09\x15" + u16(0x0016) + value[:19]) + att_rx(b"\x0D" + value[19:]) +
          att_op(2, 5, u16(0x0016) + u16(0x0004)) + att_rx(b"\x0D" + value[4:26]))
    # A long write at MTU 23: every prepare echoed, then the execute answered; a second one whose
    # echo is corrupted; a prepared write of one part; write commands.
    head = u16(0x002C) + u16(0x0000)
    body = bytes(range(0x80, 0x88))
    data = bytes(body[i % len(body)] for i in range(len(body) * 7))
    chain = b""
    for off in range(0, len(data), 18):
        chain += att_rx(b"\x17" + u16(0x002C) + u16(off) + data[off:off + 18])
    corrupt = bytearray(b"\x17" + u16(0x002C) + u16(0) + data[:18])
    corrupt[-1] ^= 0xFF
    write("fuzz_att", "long_writes", le +
          att_op(3, 2, head + body) + chain + att_rx(b"\x19") +
          att_op(3, 2, head + body) + att_rx(bytes(corrupt)) + att_rx(b"\x19") +
          att_op(3, 3, u16(0x002C) + u16(0x0004) + body[:2]) +
          att_rx(b"\x17" + u16(0x002C) + u16(0x0004) + body[:2] * 7) +
          att_op(4, 2, b"") + att_rx(b"\x19") +
          att_op(3, 1, head + body[:1]) + att_op(3, 1, head + body[:1]))
    # Notifications and indications from the server (a short one is confirmed and dropped); a
    # confirmation nobody waits for, then timers.
    write("fuzz_att", "notifications_and_indications", le +
          att_rx(b"\x1B" + u16(0x002C) + b"\x11\x22\x33") + att_rx(b"\x1D" + u16(0x002C) + b"\x44") +
          att_rx(b"\x1D\x2C") + att_rx(b"\x1B\x2C") +
          att_op(5, payload=u16(0x002C)) + att_rx(b"\x1D" + u16(0x002C) + b"\x55") +
          att_op(5, payload=u16(0x002C), second_app=True) + att_timers(45))
    # Two applications queued on one link, one after the other; then silence until the response
    # time-out takes the link.
    write("fuzz_att", "queue_then_timeout", le +
          att_op(2, 2, u16(0x0016)) + att_op(0, payload=u16(100), second_app=True) +
          att_rx(b"\x0B" + value[:10]) + att_rx(b"\x03" + u16(64)) +
          att_op(2, 2, u16(0x0016)) + att_timers(45))
    # Write commands held by congestion, sent once it clears.
    write("fuzz_att", "congested_write_commands", le +
          att_congestion(True) + att_op(3, 1, head + body[:4]) + att_op(3, 1, head + body[:4]) +
          att_op(3, 1, head + body[:4]) + att_op(0, payload=u16(100), second_app=True) + att_congestion(False) + att_timers(3))
    # PDUs no client procedure asked for: empty, vendor, signed write, a server request, a
    # response out of turn.
    write("fuzz_att", "unsolicited", le +
          att_rx(b"") + att_rx(b"\x20\x01\x02") + att_rx(b"\xD2" + u16(0x002C) + bytes(14)) +
          att_rx(b"\x0A" + u16(0x0001)) + att_rx(b"\x0B\x00"))
    # BR/EDR at MTU 448 (48 + 2 x 200): a long read past 600 bytes is cut there.
    long_value = bytes(i & 0xFF for i in range(900))
    write("fuzz_att", "bredr_long_read", b"\x01\xC8" +
          att_op(2, 2, u16(0x0016)) + att_rx(b"\x0B" + long_value[:447]) +
          att_rx(b"\x0D" + long_value[447:894]) + att_op(0, payload=u16(517), second_app=False))


# The local server (tests/fuzz/fuzz_att.cpp): GATT at 1-5, GAP at 20-28, the application's service
# at 40 (value 42, its configuration descriptor 43, the signed-write value 45, a 128-bit value 47).
def att_server_seeds():
    le = b"\x00\x00"
    # Discovery as a peer runs it, then reads of GAP's and the application's values.
    write("fuzz_att", "server_discovery_and_reads", le +
          att_rx(b"\x02" + u16(185)) +
          att_rx(b"\x10" + u16(0x0001) + u16(0xFFFF) + u16(0x2800)) +
          att_rx(b"\x08" + u16(0x0001) + u16(0xFFFF) + u16(0x2803)) +
          att_rx(b"\x04" + u16(0x0028) + u16(0xFFFF)) +
          att_rx(b"\x06" + u16(0x0001) + u16(0xFFFF) + u16(0x2800) + u16(0x1800)) +
          att_rx(b"\x0A" + u16(0x0016)) + att_rx(b"\x0C" + u16(0x0016) + u16(0x0002)) +
          att_rx(b"\x0A" + u16(0x002A)) + att_rx(b"\x0C" + u16(0x002F) + u16(0x0010)) +
          att_rx(b"\x0E" + u16(0x0002) + u16(0x002A) + u16(0x001A)) +
          att_rx(b"\x08" + u16(0x0028) + u16(0x0030) + u16(0x2A50)))
    # Writes: the descriptor, a value indicated back and confirmed, prepared writes executed, a
    # signed command that verifies and one that does not.
    write("fuzz_att", "server_writes_and_indications", le +
          att_rx(b"\x12" + u16(0x002B) + b"\x02\x00") +
          att_rx(b"\x12" + u16(0x002A) + b"\x01\x02\x03") + att_rx(b"\x52" + u16(0x002A) + b"\x03\x04") +
          att_rx(b"\x1E") + att_rx(b"\x1E") +
          att_rx(b"\x16" + u16(0x002F) + u16(0x0000) + b"\x10\x11\x12") +
          att_rx(b"\x16" + u16(0x002A) + u16(0x0003) + b"\x13") + att_rx(b"\x18\x01") +
          att_rx(b"\xD2" + u16(0x002D) + b"\x21\x22" + bytes(4) + bytes(8)) +
          att_rx(b"\xD2" + u16(0x002D) + b"\x21" + bytes(4) + b"\x01" + bytes(7)) + att_timers(15) + att_timers(15))
    # The BTA GATT server's service at 50 (value 52, its descriptor 53, an encrypted-only value 55),
    # answered by its application through BTA: reads, a long read, writes indicated and notified
    # back, prepared writes executed and cancelled.
    write("fuzz_att", "bta_server_requests", le +
          att_rx(b"\x08" + u16(0x0032) + u16(0x0039) + u16(0x2803)) +
          att_rx(b"\x0A" + u16(0x0034)) + att_rx(b"\x0C" + u16(0x0034) + u16(0x0010)) + att_rx(b"\x0A" + u16(0x0037)) +
          att_rx(b"\x12" + u16(0x0035) + b"\x02\x00") +
          att_rx(b"\x12" + u16(0x0034) + b"\x01\x02") + att_rx(b"\x1E") +
          att_rx(b"\x52" + u16(0x0034) + b"\x03\x04") +
          att_rx(b"\x16" + u16(0x0034) + u16(0x0000) + b"\x10\x11") + att_rx(b"\x16" + u16(0x0034) + u16(0x0002) + b"\x12") +
          att_rx(b"\x18\x01") + att_rx(b"\x16" + u16(0x0034) + u16(0x0000) + b"\x13") + att_rx(b"\x18\x00") +
          att_timers(15))


# ---- AVRCP parsers: [opcode pick][ctype][pass op][decode length (2)][alignment], then the PDU ----

def avrc_parser_seeds():
    def seed(name, pick, ctype, data, buf_len=512, op=0x7E):
        write("fuzz_avrc_parsers", name, bytes([pick, ctype, op]) + be16(buf_len) + b"\x00" + data)

    def meta(pdu, params):
        return bytes([pdu, 0]) + be16(len(params)) + params

    def browse(pdu, params):
        return bytes([pdu]) + be16(len(params)) + params

    def attr(attr_id, text):
        return be32(attr_id) + be16(0x6A) + be16(len(text)) + text

    seed("cmd_element_attributes", 0, 0x01, meta(0x20, bytes(8) + b"\x02" + be32(1) + be32(7)))
    seed("cmd_set_values", 0, 0x00, meta(0x14, b"\x02\x01\x02\x02\x03"))
    seed("cmd_value_text", 0, 0x01, meta(0x16, b"\x02\x02\x01\x02"))
    seed("cmd_folder_items", 2, 0x00, browse(0x71, b"\x01" + be32(0) + be32(9) + b"\x02" + be32(1) + be32(2)))
    seed("cmd_item_attributes", 2, 0x00, browse(0x73, b"\x01" + bytes(8) + be16(1) + b"\x01" + be32(1)))
    seed("cmd_search", 2, 0x00, browse(0x80, be16(0x6A) + be16(3) + b"abc"))
    seed("group_navigation", 1, 0x00, b"\x00\x19\x58\x00\x01")
    seed("rsp_element_attributes", 4, 0x0C, meta(0x20, b"\x02" + attr(1, b"title") + attr(2, b"artist")))
    seed("rsp_text", 4, 0x0C, meta(0x15, b"\x01\x01" + be16(0x6A) + b"\x03abc"))
    seed("rsp_notification", 4, 0x0F, meta(0x31, b"\x08\x02\x01\x02\x02\x03"))
    seed("rsp_capabilities", 4, 0x0C, meta(0x10, b"\x03\x02\x01\x0D"))
    folder = bytes(8) + b"\x01\x00" + be16(0x6A) + be16(1) + b"f"
    player = be16(1) + b"\x01" + be32(0) + b"\x00" + bytes(16) + be16(0x6A) + be16(1) + b"p"
    media = bytes(8) + b"\x00" + be16(0x6A) + be16(1) + b"m" + b"\x01" + attr(1, b"t")
    items = b"".join(bytes([t]) + be16(len(body)) + body for t, body in ((1, player), (2, folder), (3, media)))
    seed("rsp_folder_items", 6, 0x02, browse(0x71, b"\x04" + be16(1) + be16(3) + items))
    seed("rsp_browsed_player", 6, 0x02,
         browse(0x70, b"\x04" + be16(1) + be32(2) + be16(0x6A) + b"\x02" + be16(1) + b"a" + be16(2) + b"bc"))
    seed("rsp_item_attributes", 6, 0x02, browse(0x73, b"\x04\x01" + attr(1, b"name")))


# ---- AVCTP and AVRCP above it: [mode] then chunks [control][length][payload] ----

def avct_seeds():
    def chunk(payload, control=0x00):
        return bytes([control, len(payload)]) + payload

    def avctp(label, cr, body, pkt_type=0, ipid=0):
        return bytes([label << 4 | pkt_type << 2 | cr << 1 | ipid]) + b"\x11\x0E" + body

    vendor = b"\x48\x00\x00\x19\x58"
    play = avctp(3, 0, b"\x00\x48\x7C\x44\x00")
    caps = avctp(4, 0, b"\x01" + vendor + b"\x10\x00" + be16(1) + b"\x03")
    write("fuzz_avct", "pass_and_caps", b"\x01" + chunk(play) + chunk(caps))
    # A command in three packets: start (with the packet count and the PID), continue, end.
    whole = b"\x01" + vendor + b"\x20\x00" + be16(17) + bytes(8) + b"\x02" + be32(1) + be32(7)
    start = bytes([5 << 4 | 1 << 2]) + b"\x03\x11\x0E" + whole[:8]
    cont = bytes([5 << 4 | 2 << 2]) + whole[8:16]
    end = bytes([5 << 4 | 3 << 2]) + whole[16:]
    write("fuzz_avct", "fragmented_command", b"\x09" + chunk(start) + chunk(cont) + chunk(end))
    # A long response of ours (action 1), the peer asking for the rest, then aborting.
    cont_req = avctp(6, 0, b"\x00" + vendor + b"\x40\x00" + be16(1) + b"\x20")
    abort = avctp(7, 0, b"\x00" + vendor + b"\x41\x00" + be16(1) + b"\x20")
    write("fuzz_avct", "long_response", b"\x05" + chunk(cont_req, 0x02) + chunk(cont_req) + chunk(abort, 0x01))
    # Our commands answered: a queued metadata command (action 2), a pass-through (3), one with IPID.
    answer = avctp(1, 1, b"\x0C" + vendor + b"\x30\x00" + be16(9) + bytes(9))
    write("fuzz_avct", "answers", b"\x0A" + chunk(answer, 0x04) + chunk(avctp(2, 1, b"\x09\x48\x7C\x44\x00"), 0x06) +
          chunk(avctp(3, 1, b"", ipid=1)))
    # The browsing channel: a GetFolderItems command from the peer, and an answer to ours (action 7).
    folder = avctp(8, 0, b"\x71" + be16(10) + b"\x00" + be32(0) + be32(9) + b"\x00")
    write("fuzz_avct", "browsing", b"\x31" + chunk(folder, 0x80) + chunk(avctp(9, 1, b"\x71" + be16(5) + b"\x04\x00\x01\x00\x00"), 0x8E))


# ---- AVRCP builders: [mode][browsing MTU (2)], then per build the record (x86-64 layout: a
# command record is 40 bytes, a response 24), the blocks it refers to, and for a response the
# handle byte ----

def avrc_builder_seeds():
    def pad(b, n):
        return b + bytes(n - len(b))

    def le32(v):
        return struct.pack("<I", v)

    elem_cmd = pad(b"\x20\x00\x00\x04" + le32(0) + le32(1) + le32(7) + le32(8), 40)
    write("fuzz_avrc_builders", "cmd_element_attributes", b"\x00\x00\x00" + elem_cmd)
    items_cmd = pad(b"\x71\x00\x00\x00" + le32(0) + le32(9) + b"\x02", 40)
    write("fuzz_avrc_builders", "cmd_folder_items", b"\x00\x00\x00" + items_cmd + b"\x01" + le32(1) + le32(2))
    caps_cmd = pad(b"\x10\x00\x00\x03", 40)
    write("fuzz_avrc_builders", "cmd_capabilities_twice", b"\x02\x00\x00" + caps_cmd + caps_cmd)

    def entry(attr_id, text):
        return le32(attr_id) + bytes(4) + u16(0x6A) + u16(len(text)) + bytes(4) + bytes(8)

    elem_rsp = pad(b"\x20\x04\x00\x02", 24)
    write("fuzz_avrc_builders", "rsp_element_attributes", b"\x05" + be16(1008) + elem_rsp + b"\x01" +
          entry(1, b"title") + entry(7, b"artist") + b"\x01title" + b"\x01artist" + b"\x00")
    caps_rsp = pad(b"\x10\x04\x00\x03\x02" + bytes(3) + b"\x01\x0D", 24)
    write("fuzz_avrc_builders", "rsp_capabilities", b"\x01\x00\x00" + caps_rsp + b"\x00")


# ---- AVDTP: [mode][sink state | source state << 4], then chunks [control][length][payload] ----

def avdt_seeds():
    def chunk(payload, control=0x00):
        return bytes([control, len(payload)]) + payload

    sbc = b"\x07\x06\x00\x00\x21\x15\x02\x35"
    # The MPEG sink configured and opened by the peer, our source asking the peer's SEPs.
    write("fuzz_avdt_sig", "peer_configures_second_sink", b"\x1A\x00" +
          chunk(b"\x00\x01") + chunk(b"\x10\x02\x08") + chunk(b"\x20\x03\x08\x0C\x01\x00" + sbc, 0x20 | 6) +
          chunk(b"\x30\x06\x08") + chunk(b"\x40\x0C\x04"))
    # Streams open and streaming: start, suspend, reconfigure, delay report, security, close, abort.
    write("fuzz_avdt_sig", "streams_in_use", b"\x02\x33" +
          chunk(b"\x00\x07\x04") + chunk(b"\x10\x09\x04") + chunk(b"\x20\x05\x04" + sbc, 0x20 | 10) +
          chunk(b"\x30\x0D\x04\x05\xDC") + chunk(b"\x40\x0B\x04\x01\x02", 0x20 | 11) + chunk(b"\x50\x08\x04") +
          chunk(b"\x60\x0A\x04", 0x10))
    # Our commands answered, rejected and generally rejected; a fragmented message.
    write("fuzz_avdt_sig", "answers_and_fragments", b"\x08\x22" +
          chunk(b"\x00\x01", 0x20 | 1) + chunk(b"\x02\x01\x04\x08\x08\x08") + chunk(b"\x00\x02", 0x20 | 2) +
          chunk(b"\x13\x02\x12") + chunk(b"\x21\x7F") + chunk(b"\x34\x03\x02\x0C\x01\x00\x07") +
          chunk(b"\x38\x06\x00\x21\x15") + chunk(b"\x3C\x02\x35"))

    def rtp(seq, payload, pt=0x60):
        return b"\x80" + bytes([pt]) + be16(seq) + be32(seq * 128) + bytes(4) + payload

    # Media chunks count their length in 8-byte units.
    def mchunk(payload, control=0x00):
        payload += bytes(-len(payload) % 8)
        return bytes([control, len(payload) // 8]) + payload

    # Plain media into the media buffer while streaming (the source writing too), a report on the
    # third channel. Mode: reporting, peer MTU 672.
    sr = b"\x80\xC8\x00\x06" + bytes(4) + be32(1) + be32(2) + be32(3) + be32(4) + be32(5)
    write("fuzz_avdt_media", "plain_media_and_report", b"\x22\x44\x00\x40" +
          mchunk(rtp(0, bytes(20))) + mchunk(rtp(1, bytes(20)), 0x40) + mchunk(sr, 0x80) + mchunk(b"", 0x10))
    # Multiplexed, media TSID 1: a first AL fragment with the whole packet's length, then the rest.
    first = b"\x09" + be16(12 + 25 + 21) + rtp(0, bytes(25))
    rest = b"\x0D" + be16(21) + bytes(21)
    write("fuzz_avdt_media", "multiplexed_fragments", b"\x21\x44\x00\x40" + mchunk(first) + mchunk(rest) +
          mchunk(bytes(64), 0x20))

# ---- AVDTP with the AV source above: [mode][stream state], then chunks [control][length][payload] --

def bta_av_sig_seeds():
    def chunk(payload, control=0x00):
        return bytes([control, len(payload)]) + payload

    sbc = b"\x07\x06\x00\x00\x21\x15\x02\x35"
    sbc48 = b"\x07\x06\x00\x00\x11\x15\x02\x35"
    answer = 0x80  # the label of our outstanding command goes into the first byte
    api = 0x20
    # The peer configured, opened and started our stream: suspend, start again, a delay report,
    # security control, get configuration, our stop with suspend answered, close.
    write("fuzz_bta_av_sig", "peer_streams", b"\x06\x04" +
          chunk(b"\x40\x09\x04") + chunk(b"\x50\x07\x04") + chunk(b"\x60\x0D\x04\x05\xDC") +
          chunk(b"\x70\x0B\x04\x01\x02") + chunk(b"\x80\x04\x04") + chunk(b"\x01", api | 3) +
          chunk(b"\x02\x09", answer) + chunk(b"\x90\x08\x04") + chunk(b"", 0x40))
    # Our open brought the stream to streaming: our stop, its answer, a reconfiguration to 48 kHz
    # (suspended first), protection both ways, our close and its answer, then time for the timers.
    write("fuzz_bta_av_sig", "we_stream_and_reconfigure", b"\x82\x04" +
          chunk(b"\x01", api | 3) + chunk(b"\x02\x09", answer) + chunk(b"\x11", api | 6) +
          chunk(b"\x02\x05", answer) + chunk(b"\x01\x02\x03", api | 7) + chunk(b"\x02\x0B\x01", answer) +
          chunk(b"\x00", api | 4) + chunk(b"\x02\x08", answer) + chunk(b"\x50", api | 14))
    # The peer opens while our search runs; its reconfiguration and abort; a signalling link
    # with no stream left to its timer.
    write("fuzz_bta_av_sig", "peer_reconfigures", b"\x02\x03" +
          chunk(b"\x00", api | 0) + chunk(b"\x10\x05\x04\x07\x06\x00\x00\x11\x15\x02\x35") +
          chunk(b"\x01", api | 1) + chunk(b"\x20\x0A\x04") + chunk(b"\x50", api | 14) +
          chunk(b"\x30\x03\x04\x08\x01\x00" + sbc48) + chunk(b"\x50", api | 14))
    # An AVDTP 1.2 peer with delay reporting and protection: our open stops at the configuration;
    # congestion while data is ready.
    # Two streams: the peer configures and opens the second while the first waits in INCOMING,
    # then configures the first too; with the acceptor start feature the first starts, then the
    # second is started with it.
    second = b"\x01\x00" + sbc
    write("fuzz_bta_av_sig", "two_streams_takeover", b"\x12\x10" +
          chunk(b"\x00\x03\x08\x04" + second) + chunk(b"\x10\x06\x08") + chunk(b"\x01", api | 11) +
          chunk(b"\x20\x03\x04\x04" + second) + chunk(b"\x30\x06\x04") + chunk(b"\x00", api | 11) +
          chunk(b"\x40\x07\x04") + chunk(b"\x50\x07\x08") + chunk(b"\x14", api | 14) +
          chunk(b"\x60\x09\x04\x08") + chunk(b"\x00", api | 0x10 | 4))
    write("fuzz_bta_av_sig", "older_peer_congested", b"\xCE\x01" +
          chunk(b"\x02\x03", answer) + chunk(b"\x02\x06", answer) + chunk(b"", api | 10) +
          chunk(b"\x01", api | 12) + chunk(b"", api | 2) + chunk(b"\x02\x07", answer) + chunk(b"", api | 9) +
          chunk(b"\x00", api | 12) + chunk(b"", 0x40) + chunk(b"\x00\x0D\x04\x00\x10"))


# ---- LE: privacy answers, advertising reports, LE signalling, SMP ----

def ble_privacy_seeds():
    rpa = bytes.fromhex("5a4b3c2d1e4f")  # a resolvable private address, least significant byte first
    identity = bytes.fromhex("420000dc1b00")  # the target's bonded peer
    seeds = {
        "name_filter_answered": b"\x00" + b"\x00\x01\x00\x0a",        # status, filter sub-op, action, room
        "filter_enabled": b"\x01" + b"\x00\x00\x01",
        "rl_read_vendor": b"\x02" + b"\x00\x05" + rpa + rpa,
        "rl_read_ll_privacy": b"\x82" + b"\x00" + rpa,
        "rl_remove_vendor": b"\x03" + b"\x00\x03\x05",
        "rl_remove_ll_privacy": b"\x83" + b"\x00",
        "rl_cleared": b"\x84" + b"\x00",
        "rl_added_vendor": b"\x05" + b"\x00\x02\x04",
        "rssi_alert": b"\x06" + b"\x00" + rpa + b"\xb0",
        "le_conn_from_rpa": b"\x07" + b"\x00" + u16(0x0041) + b"\x01\x01" + rpa + u16(40) + u16(0) +
                            u16(700) + b"\x00",
        "le_enh_conn_identity": b"\x88" + b"\x00" + u16(0x0041) + b"\x01\x02" + identity + bytes(6) + rpa +
                                u16(40) + u16(0) + u16(700) + b"\x00",
        "vendor_event": b"\x09" + b"\xe9\x00\x01" + rpa,
    }
    for name, data in seeds.items():
        write("fuzz_ble_privacy", name, data)


def adv_report(event_type, addr_type, addr, data, rssi):
    return bytes([event_type, addr_type]) + addr + bytes([len(data)]) + data + bytes([rssi & 0xFF])


def ble_reports_seeds():
    flags = b"\x02\x01\x06"
    name = b"\x05\x09Peer"
    uuids = b"\x05\x03\x0d\x18\x0f\x18"
    maker = b"\x05\xff\x4c\x00\x02\x15"
    one = adv_report(0x00, 0x00, bytes.fromhex("010203040506"), flags + name + uuids, -60)
    scan_rsp = adv_report(0x04, 0x00, bytes.fromhex("010203040506"), maker + name, -61)
    other = adv_report(0x03, 0x01, bytes.fromhex("aabbccddeec1"), flags + maker, -80)
    # pick: bit 0 inquiry (bit 3 its mode, bits 4-5 the most responses), bit 1 observe, bit 2 passive.
    write("fuzz_ble_reports", "discovery_active", b"\x01" + b"\x01" + one)
    write("fuzz_ble_reports", "discovery_scan_response", b"\x19" + b"\x02" + one + scan_rsp)
    write("fuzz_ble_reports", "observe_passive", b"\x06" + b"\x03" + one + scan_rsp + other)
    write("fuzz_ble_reports", "both_listening", b"\x03" + b"\x02" + other + one)


def l2cap_ble_sig_seeds():
    def sig(code, ident, data):
        return bytes([code, ident]) + u16(len(data)) + data

    def pdu(body):  # [control][length][bytes]: through the receive path, as an ACL packet on CID 5
        frame = u16(len(body)) + u16(0x0005) + body
        return bytes([0x00, len(frame)]) + frame

    def raw(body, control=0x01):  # straight to the parser
        return bytes([control, len(body)]) + body

    update = sig(0x12, 1, u16(0x0010) + u16(0x0020) + u16(0) + u16(0x0100))
    update_rsp = sig(0x13, 2, u16(0))
    reject = sig(0x01, 3, u16(0))
    disc = sig(0x06, 4, u16(0x0040) + u16(0x0041))
    le_credit_conn = sig(0x14, 5, u16(0x0080) + u16(0x0040) + u16(100) + u16(23) + u16(10))
    credits = sig(0x16, 6, u16(0x0040) + u16(5))
    # As slave (0) the peer's update request is refused; as master (1) it is accepted and applied.
    for role in (0, 1, 2, 3):
        write("fuzz_l2cap_ble_sig", "role_%d" % role, bytes([role]) + pdu(update) + pdu(reject) +
              raw(update_rsp, 0x07) + pdu(disc) + raw(le_credit_conn) + pdu(credits) + raw(update, 0x05))


def smp_pdu(body):
    return bytes([0x00, len(body)]) + body


def smp_seeds():
    # Chunks [op][length][bytes]: op 0-3 a PDU, 4 LE Rand answered with the bytes, 5 encryption on
    # (op bit 5), 6 an LTK request, 7 our pairing, 11 timer seconds.
    rand = lambda b: bytes([0x04, 8]) + bytes([b] * 8)
    enc_on = bytes([0x25, 0])
    ltk_request = bytes([0x06, 10]) + bytes(range(10))
    preq = b"\x01\x03\x00\x01\x10\x07\x07"  # Pairing Request: no input/output, bonding, 16 bytes, all keys
    pres = b"\x02\x03\x00\x01\x10\x07\x07"
    confirm = b"\x03" + bytes(range(16))
    random_ = b"\x04" + bytes(range(16, 32))
    enc_info = b"\x06" + bytes([0xA5] * 16)
    master_id = b"\x07" + u16(0x1234) + bytes(range(8))
    id_info = b"\x08" + bytes([0x5A] * 16)
    id_addr = b"\x09\x00" + bytes.fromhex("554433221100")
    sign_info = b"\x0a" + bytes([0x3C] * 16)
    keys = smp_pdu(enc_info) + smp_pdu(master_id) + smp_pdu(id_info) + smp_pdu(id_addr) + smp_pdu(sign_info)
    rands = rand(0x11) + rand(0x22) + rand(0x33) + rand(0x44)
    # The whole legacy exchange as the responder: request, LE Rand for our random number and
    # confirm, the peer's confirm and random, the LTK request, encryption on, then the peer's keys.
    write("fuzz_smp", "responder_legacy_exchange", b"\x01" + smp_pdu(preq) + rands + smp_pdu(confirm) + rands +
          smp_pdu(random_) + rands + ltk_request + enc_on + keys + rands + bytes([0x0B, 0]))
    # As initiator: our request, the peer's response, both confirms and randoms, encryption, keys.
    write("fuzz_smp", "initiator_legacy_exchange", b"\x00" + bytes([0x07, 0]) + smp_pdu(pres) + rands +
          smp_pdu(confirm) + rands + smp_pdu(random_) + rands + enc_on + keys + rands + bytes([0x0B, 0]))
    # Secure Connections: the request with SC set, the peer's public key (64 bytes), confirm,
    # random and DHKey check.
    sc_preq = b"\x01\x03\x00\x09\x10\x07\x07"
    public_key = b"\x0c" + bytes(range(64))
    dhkey_check = b"\x0d" + bytes(range(40, 56))
    write("fuzz_smp", "responder_secure_connections", b"\x01" + smp_pdu(sc_preq) + rands + smp_pdu(public_key) +
          rands + smp_pdu(confirm) + rands + smp_pdu(random_) + rands + smp_pdu(dhkey_check) + rands +
          ltk_request + enc_on + keys)
    # The confirm values above are not the ones the stack computes, so its check fails there: the
    # same exchange with the machine put past the check (op 12, state 14: encryption pending) gets
    # to encryption and the distribution of every key, both ways.
    past_check = bytes([0xEC, 4, 0, 0, 0x01, 0x01])
    write("fuzz_smp", "responder_key_distribution", b"\x01" + smp_pdu(preq) + rands + past_check + ltk_request +
          enc_on + keys + rands + rands + bytes([0x0B, 0]))
    write("fuzz_smp", "initiator_key_distribution", b"\x00" + bytes([0x07, 0]) + smp_pdu(pres) + rands +
          past_check + enc_on + keys + rands + rands + bytes([0x0B, 0]))
    # A security request from the peer, and a pairing failed in the middle of an exchange.
    write("fuzz_smp", "security_request_then_failed", b"\x00" + smp_pdu(b"\x0b\x01") + rands + smp_pdu(pres) +
          rands + smp_pdu(b"\x05\x08") + bytes([0x3B, 0]))


# ---- Inquiry results and remote names ----

def inquiry_seeds():
    addr = bytes.fromhex("060504030201")
    cod = b"\x0c\x02\x5a"
    eir = b"\x05\x09Peer" + b"\x03\x03\x1e\x11" + b"\x05\x02\x0b\x11\x0c\x11" + b"\x11\x07" + bytes(range(16))
    # pick 0: Inquiry Result, 1: with RSSI, 2: Extended Inquiry Result, 3: Remote Name Request Complete.
    write("fuzz_inquiry", "inquiry_results", b"\x00" + b"\x02" + addr + bytes.fromhex("0a0b0c0d0e0f") +
          b"\x01\x01" + b"\x00\x00" + cod + cod + u16(0x1234) + u16(0x4321))
    write("fuzz_inquiry", "rssi_result", b"\x01" + b"\x01" + addr + b"\x01\x00" + cod + u16(0x1234) + b"\xc4")
    write("fuzz_inquiry", "extended_result", b"\x02" + b"\x01" + addr + b"\x01\x00" + cod + u16(0x1234) + b"\xc4" +
          eir + bytes(240 - len(eir)))
    write("fuzz_inquiry", "remote_name", b"\x03" + b"\x00" + addr + b"Peer name" + bytes(248 - 9))


# ---- HID control and interrupt channels ----

def hid_seeds():
    # Mode: bit 0 the device; bits 1-3 the connection state; bit 4 connected; bits 6-7 the MTU.
    # Chunks [control][length][payload]: bit 7 the interrupt channel, bit 1 an answer sent back,
    # bit 0 a timer second after it.
    handshake = b"\x00"                      # HANDSHAKE successful
    get_report = b"\x49\x01\x10\x00"         # GET_REPORT input, id 1, buffer size 16
    set_report = b"\x52\x01\x02\x03"         # SET_REPORT output
    get_protocol = b"\x70"
    set_protocol = b"\x71"
    data_input = b"\xa1\x01\x00\x00\x04\x00\x00\x00\x00\x00"
    data_output = b"\xa2\x01\x01"
    suspend = b"\x13"                        # HID_CONTROL suspend
    unplug = b"\x15"                         # virtual cable unplug
    chunks = lambda items: b"".join(bytes([c, len(p) & 0xFF]) + p for c, p in items)  # bit 6: 256 more
    for mode, name in ((0x98, "host_connected"), (0x99, "device_connected"), (0x5A, "host_opening"),
                       (0xD9, "device_small_mtu")):
        write("fuzz_hid", name, bytes([mode]) + chunks([
            (0x00, get_report), (0x02, set_report), (0x80, data_input), (0x82, data_output),
            (0x01, handshake), (0x00, get_protocol), (0x00, set_protocol), (0x00, suspend),
            (0xC0, data_input + bytes(250)), (0x03, b""), (0x00, unplug)]))


# ---- BTA: data gateway, HID host, audio routing, DM search, GATT client, DIS ----

def bta_dg_seeds():
    # Every step is [op][a][b] (op modulo 20).
    steps = [(16, 0, 0x22), (0, 1, 1), (1, 1, 0), (12, 0, 0), (9, 1, 0), (9, 2, 0), (11, 1, 40),
             (10, 1, 0x01), (0, 0, 0), (7, 1, 30), (13, 1, 20), (4, 1, 0), (5, 1, 0), (6, 1, 1),
             (8, 1, 0x07), (0x05, 0, 0), (18, 0, 1), (2, 1, 0), (19, 0, 0), (3, 2, 0), (15, 0, 0), (14, 0, 0)]
    write("fuzz_bta_dg", "listen_open_data_close", bytes(b for step in steps for b in step))
    refusals = [(17, 0x0F, 0), (0, 1, 1), (1, 2, 0x80), (12, 0, 2), (9, 1, 3), (17, 0, 0), (1, 3, 5),
                (12, 1, 1), (9, 3, 0), (2, 6, 0)]
    write("fuzz_bta_dg", "refusals_and_failures", bytes(b for step in refusals for b in step))


def bta_hh_seeds():
    # Chunks [op][arg][len][bytes] (op modulo 15); arg's low bits pick the peer and handle.
    keyboard_dscp = bytes.fromhex("05010906a101050719e029e71500250175019508810295017508810395057501"
                                  "0508190129059102950175039103950675081500256505071900296581 00c0"
                                  .replace(" ", ""))
    def chunk(op, arg, data=b""):
        return bytes([op, arg, len(data)]) + data
    classic = (chunk(6, 0x00, b"\x40\x01" + keyboard_dscp) + chunk(1, 0x00) + chunk(7, 0x00) +
               chunk(8, 0x00, b"\x40" + keyboard_dscp) + chunk(3, 0x00, b"\x00") +
               chunk(3, 0x20, b"\xa1\x01\x00\x00\x04\x00\x00\x00\x00\x00") + chunk(4, 0x20, b"\x04\x01\x01") +
               chunk(3, 0x40, b"\x00") + chunk(5, 0x00) + chunk(10, 0x00) + chunk(2, 0x00) +
               chunk(3, 0x10, b"\x00") + chunk(6, 0x20, b"\x40"))
    write("fuzz_bta_hh", "classic_keyboard", b"\x00" + classic)
    boot = chunk(0, 0, b"\x01\x00\x00\x04\x05\x00\x00\x00\x00") + chunk(0, 0, b"\x02\x01\x05\xfb")
    write("fuzz_bta_hh", "boot_reports", boot)
    le = (chunk(6, 0x02, b"\x40\x01" + keyboard_dscp) + chunk(1, 0x02) + chunk(13, 0x02) +
          chunk(11, 0x82, bytes(range(20))) + chunk(12, 0x82, b"\x01\x02\x03\x04\x05\x06\x07") +
          chunk(11, 0x92, b"\x05\x01\x09\x06") + chunk(9, 0x82) + chunk(14, 0x82) + chunk(2, 0x82))
    write("fuzz_bta_hh", "le_keyboard", b"\x00" + le)


def bta_rt_seeds():
    # The state byte, then chunks {kind, length, bytes}: 0 route information, 1 routing event,
    # 2 routing data event, 3 the DM's relay.
    def chunk(kind, data):
        return bytes([kind, len(data)]) + data
    new_info = b"\x00\xff" + u16(2) + u16(0) + u16(0x0003) + b"".join(u16(0x0101 * i) for i in range(16))
    old_info = b"\x00\x03" + b"".join(u16(0x0202 * i) for i in range(12))
    events = (chunk(1, b"\x14\x00") + chunk(1, b"\x18\x00") + chunk(1, b"\x1a\x00") +
              chunk(1, b"\x1b" + (3).to_bytes(4, "little")) + chunk(1, b"\x1c") + chunk(1, b"\x34\x00") +
              chunk(2, b"\x01\x02\x03") + chunk(3, b"\x01\x00\x01"))
    write("fuzz_bta_rt", "new_format_routing", b"\x1e" + chunk(0, new_info) + events)
    write("fuzz_bta_rt", "old_format_burst", b"\x5d" + chunk(0, old_info) + events + chunk(1, b"\x1b\x05\x00\x00\x80"))


def dm_search_seeds():
    # 19 configuration bytes (devices, their classes, EIR UUIDs and types, the fakes' answers),
    # then [control][argument] pairs: 0 a request, 1 cancel, 2 the next answer, 3 time, 4 ACL down.
    config = bytes([3, 0x04, 0x05, 0x08, 0x0b, 0x0e, 0x1e, 0x11, 0x11, 0x11, 0, 1, 2, 0xE9,
                    0xff, 0xff, 0xff, 0x7f, 0x03])
    search = [(0x00, 0x01)] + [(0x02, i) for i in range(12)] + [(0x03, 20)]
    discover = [(0x08, 0x41), (0x02, 0), (0x02, 1), (0x02, 2), (0x02, 0x10), (0x02, 0x11), (0x03, 10)]
    le_discover = [(0x08, 0x82), (0x02, 1), (0x02, 0x11), (0x02, 0x21), (0x02, 0x00), (0x04, 0x82)]
    di = [(0x10, 0x00), (0x02, 0), (0x03, 100)]
    cancel = [(0x00, 0x03), (0x01, 0), (0x02, 0), (0x00, 0x02), (0x01, 0), (0x01, 0), (0x05, 0x07)]
    for name, steps in (("search_then_discover", search + discover + di),
                        ("le_discovery", le_discover + search),
                        ("cancels", cancel + discover)):
        write("fuzz_dm_search", name, config + bytes(b for step in steps for b in step))


def att(opcode, body):
    return bytes([opcode]) + body


def gattc_att_seeds():
    # Chunks [control][length][bytes]: control 0 an ATT PDU from the server, 1 an application call
    # (kind in bits 2-7), 2 timer seconds, 3 congestion.
    def pdu(data):
        return bytes([0x00, len(data)]) + data

    def call(kind, data=b""):
        return bytes([(kind << 2) | 1, len(data)]) + data

    services = att(0x11, b"\x06" + u16(0x0001) + u16(0x0005) + u16(0x1800) +
                   u16(0x0006) + u16(0x0009) + u16(0x1801) + u16(0x000A) + u16(0x0020) + u16(0x180F))
    not_found = lambda req, handle: att(0x01, bytes([req]) + u16(handle) + b"\x0a")
    includes = not_found(0x08, 0x0001)
    chars = att(0x09, b"\x07" + u16(0x0002) + b"\x02" + u16(0x0003) + u16(0x2A00) +
                u16(0x0004) + b"\x0a" + u16(0x0005) + u16(0x2A01))
    chars2 = att(0x09, b"\x07" + u16(0x000B) + b"\x12" + u16(0x000C) + u16(0x2A19))
    descrs = att(0x05, b"\x01" + u16(0x000D) + u16(0x2902))
    discovery = (pdu(services) + pdu(not_found(0x10, 0x0021)) + pdu(includes) + pdu(not_found(0x08, 0x0006)) +
                 pdu(not_found(0x08, 0x000A)) + pdu(chars) + pdu(not_found(0x08, 0x0006)) +
                 pdu(not_found(0x08, 0x0006)) + pdu(chars2) + pdu(not_found(0x08, 0x000D)) + pdu(descrs) +
                 pdu(not_found(0x04, 0x000E)))
    # A long read: the device name (service 0x1800, characteristic 0x2A00) in a full Read Response
    # and Read Blob Responses until a short one ends it.
    name = bytes(range(0x41, 0x41 + 60))
    long_read = (call(1, b"\x00\x00\x00\x00") + pdu(att(0x0B, name[:22])) + pdu(att(0x0D, name[22:44])) +
                 pdu(att(0x0D, name[44:])))
    writes = (call(3, b"\x0f\x00\x19\x00\x01") + pdu(att(0x13, b"")) + call(4, b"\x0f\x00\x19\x00\x02\x01\x00") +
              pdu(att(0x13, b"")) + call(9, b"\x0f\x00\x19\x00") + pdu(att(0x1B, u16(0x000C) + b"\x64")) +
              pdu(att(0x1D, u16(0x000C) + b"\x63")) + call(10, b"\x00\x00\x00\x00") + call(6, b"\x40") +
              pdu(att(0x03, u16(100))) + call(8, b"\x00\x00\x00\x00\x00\x00") + pdu(att(0x0F, b"\x01\x02")))
    timers = bytes([0x3E, 0])
    write("fuzz_gattc_att", "discovery_and_long_read", discovery + long_read + timers)
    write("fuzz_gattc_att", "discovery_writes_notifications", discovery + writes + call(11) + call(12) + timers)
    write("fuzz_gattc_att", "search_refresh_reopen", discovery + call(0) + discovery + call(12) + call(13) +
          pdu(services) + timers)


def gattc_cache_seeds():
    def record(uuid16, s, e, attr_type, ident, prop, primary):
        return bytes([2, 0, 0, 0]) + u16(uuid16) + bytes(14) + u16(s) + u16(e) + bytes([attr_type, ident, prop, primary])

    def record128(uuid, s, e, attr_type, ident, prop, primary):
        return bytes([16, 0, 0, 0]) + uuid + u16(s) + u16(e) + bytes([attr_type, ident, prop, primary])

    srvc, incl, char, descr = 3, 0, 1, 2
    cache = [record(0x1800, 1, 5, srvc, 0, 0, 1), record(0x2A00, 3, 3, char, 0, 0x02, 0),
             record(0x2A01, 5, 5, char, 0, 0x0A, 0), record(0x180F, 6, 0x0D, srvc, 0, 0, 1),
             record(0x2A19, 8, 8, char, 0, 0x12, 0), record(0x2902, 9, 9, descr, 0, 0, 0),
             record(0x1800, 6, 0x0D, incl, 0, 0, 0), record(0x2A19, 0x0B, 0x0B, char, 1, 0x12, 0),
             record(0x2902, 0x0C, 0x0C, descr, 0, 0, 0),
             record128(bytes(range(16)), 0x0E, 0x20, srvc, 0, 0, 0),
             record128(bytes(range(16, 32)), 0x10, 0x10, char, 0, 0x1A, 0),
             record(0x2901, 0x11, 0x11, descr, 0, 0, 0)]
    for r in cache:
        assert len(r) == 28
    write("fuzz_gattc_cache", "two_batches", b"".join(cache))
    write("fuzz_gattc_cache", "one_service", b"".join(cache[:3]))


def srvc_dis_seeds():
    # Chunks [read index][status][len][value]: every characteristic read in turn, then failures.
    values = [b"Corvane", b"M-1", b"0001", b"1.0", b"2.0", b"3.0", b"\x01\x02\x03\x04\x05\x06\x07\x08",
              b"\x01" + bytes(5), b"\x01\x0d\x00\x00\x10\x01\x00"]
    chunks = b"".join(bytes([i, 0, len(v)]) + v for i, v in enumerate(values))
    write("fuzz_srvc_dis", "every_characteristic", chunks)
    write("fuzz_srvc_dis", "failures_and_empty", b"".join(bytes([i, 0x80 + i, 0]) for i in range(4)) +
          bytes([8, 0, 0]) + bytes([9, 0, 3]) + b"abc")


def light_stack_seeds():
    # The depth byte (0 path open, 1 waiting, 2 synchronising; bits 4-5 the handlers), then chunks
    # {kind, length, bytes}: 0 a 0xFC8B completion, 1 vendor event 0x1A, 2 an IPC message (event
    # index, then its body).
    def chunk(kind, data):
        return bytes([kind, len(data)]) + data
    ipc = b"".join(chunk(2, bytes([i]) + bytes([1, 0, 2, 0, 3, 0])) for i in range(9))
    for depth in (0x30, 0x31, 0x32):
        write("fuzz_light_stack", "depth_%d" % (depth & 3), bytes([depth]) + chunk(0, b"\x00") + chunk(0, b"\x00\x01") +
              chunk(1, b"\x00\x01\x02") + ipc + chunk(0, b"\x0c") + chunk(1, b"\x01"))


# ---- XML objects: mode, storage size, entry count, block-size seed, then the text ----

def xml_seeds():
    corpus = os.path.join(ROOT, "tests", "xml", "corpus")
    texts = {}
    for name in sorted(os.listdir(corpus)):
        with open(os.path.join(corpus, name), "rb") as f:
            texts[name.rsplit(".", 1)[0]] = f.read()
    for name, text in texts.items():
        write("fuzz_xml", "core_" + name, bytes([0, 0x11, 5, 7]) + text)
    # The readers with roomy and with tiny storage and entry arrays.
    write("fuzz_xml", "folder_roomy", bytes([1, 0xFF, 63, 3]) + texts["folder_listing"])
    write("fuzz_xml", "folder_tiny", bytes([1, 4, 2, 9]) + texts["folder_listing"])
    write("fuzz_xml", "vlist_roomy", bytes([2, 0xFF, 63, 3]) + texts["vcard_listing"])
    write("fuzz_xml", "vlist_tiny", bytes([2, 3, 1, 11]) + texts["vcard_listing"])
    deep = b"<folder-listing>" + b"<x>" * 9 + b"</x>" * 9 + b"</folder-listing>"
    write("fuzz_xml", "folder_deep", bytes([1, 0x40, 10, 5]) + deep)


# ---- vCards: selector, operator and filter, array capacity, then the text ----

def bmsg_seeds():
    # bMessages: the common shape, and nested envelopes with a 3.0 vCard and a native body.
    sms = (b"BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:UNREAD\r\nTYPE:SMS_GSM\r\nFOLDER:telecom/msg/inbox\r\n"
           b"BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;Ann\r\nTEL;TYPE=CELL:+4912345\r\nEND:VCARD\r\n"
           b"BEGIN:BENV\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe\r\nTEL:+4967890\r\nEND:VCARD\r\n"
           b"BEGIN:BBODY\r\nCHARSET:UTF-8\r\nLENGTH:27\r\nBEGIN:MSG\r\nHello\r\nEND:MSG\r\nEND:BBODY\r\n"
           b"END:BENV\r\nEND:BMSG\r\n")
    nested = (b"BEGIN:BMSG\r\nVERSION:1.0\r\nSTATUS:READ\r\nTYPE:EMAIL\r\nFOLDER:telecom/msg/sent\r\n"
              b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:\r\nFN:\r\nEMAIL:a@b\r\nEND:VCARD\r\n"
              b"BEGIN:BENV\r\nBEGIN:BENV\r\nBEGIN:BENV\r\nBEGIN:BBODY\r\nPARTID:3\r\nENCODING:8BIT\r\n"
              b"CHARSET:native\r\nLANGUAGE:ENGLISH\r\nLENGTH:48\r\nBEGIN:MSG\r\n  one\r\nEND\r\n\r\nEND:MSG\r\n"
              b"BEGIN:MSG\r\n\r\nEND:MSG\r\nEND:BBODY\r\nEND:BENV\r\nEND:BENV\r\nEND:BENV\r\nEND:BMSG\r\n")
    write("fuzz_bmsg", "bmsg_sms", bytes([0, 0x40, 0, 0]) + sms)
    write("fuzz_bmsg", "bmsg_nested", bytes([0, 0x10, 0, 0]) + nested)
    listing = (b"<MAP-msg-listing version=\"1.0\">\n<msg handle = \"0105\" subject = \"Hi &amp; &lt;you&gt;\" "
               b"datetime = \"20261216T101010\" type = \"SMS_GSM\" read = \"no\"/> "
               b"<msg handle=\"2a\" read=\"yes\"></msg><x a=\"1\"/></MAP-msg-listing>")
    write("fuzz_bmsg", "ml_roomy", bytes([1, 0xFF, 63, 3]) + listing)
    write("fuzz_bmsg", "ml_tiny", bytes([1, 8, 1, 9]) + listing)
    report = (b"<MAP-event-report version=\"1.1\">\n<event type = \"MessageShift\" handle = \"2a\" "
              b"folder = \"telecom/msg/inbox\" old_folder = \"telecom/msg/outbox\" msg_type = \"EMAIL\" "
              b"subject = \"a &quot;b&quot;\" />\n</MAP-event-report>")
    write("fuzz_bmsg", "er_roomy", bytes([2, 0xFF, 63, 3]) + report)
    write("fuzz_bmsg", "er_ctn_tiny", bytes([2, 6, 1, 7]) + report.replace(b"MAP-event", b"CTN-event"))


def vcard_seeds():
    card21 = (b"BEGIN:VCARD\r\nVERSION:2.1\r\nN;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Dupont;J=C3=A9an=\r\n"
              b"=20X\r\nTEL;HOME;CELL:+33 1 23\r\nitem1.EMAIL;INTERNET:a@b\r\nNOTE;LANGUAGE=en:a\r\n b\r\n"
              b"PHOTO;ENCODING=BASE64;TYPE=JPEG:\r\n  AAAA\r\n  BBBB\r\n\r\nEND:VCARD\r\n")
    card30 = (b"BEGIN:VCARD\r\nVERSION:3.0\r\nN:Dupont;Jean;;;\r\nFN:Jean Dupont\r\nTEL;TYPE=HOME,CELL:1\r\n"
              b"PHOTO;ENCODING=b;TYPE=JPEG:AAAA\r\nX-BT-UID:A1\r\nEND:VCARD\r\n")
    write("fuzz_vcard", "card21_or", bytes([7, 0, 50]) + card21)
    write("fuzz_vcard", "card30_and", bytes([8, 1, 50]) + card30)
    write("fuzz_vcard", "book_tiny_array", bytes([0x87, 3, 2]) + card21 + card30 + card30[:40])


# ---- OBEX packets: [mode] then chunks [control][length BE16][bytes]; control bit 0 = port ----

def obex_packet_seeds():
    def chunk(control, data):
        return bytes([control]) + struct.pack(">H", len(data)) + data

    def pkt(code, body):
        return bytes([code]) + struct.pack(">H", 3 + len(body)) + body

    name = b"\x00h\x00i\x00\x00"
    put = pkt(0x02, b"\xcb\x00\x00\x00\x01" + b"\x01" + struct.pack(">H", 3 + len(name)) + name
              + b"\x42\x00\x08a/b\x00\x00" + b"\x4c\x00\x09\x01\x01\x07\x02\x02\x00\x10"
              + b"\x48\x00\x08hello" + b"\x97\x01")
    final = pkt(0x82, b"\x49\x00\x08hello")
    connect = pkt(0x80, b"\x10\x00\x1f\xd9\x46\x00\x13" + bytes(16))
    rsp = pkt(0xa0, b"\xcb\x00\x00\x00\x01\xc3\x00\x00\x4e\x20\x98\x01")
    # Requests to a server session through the port, in one piece and byte by byte.
    write("fuzz_obex_packet", "port_requests", b"\x01" + chunk(0x01, connect + put + final))
    write("fuzz_obex_packet", "port_split", b"\x01" + b"".join(chunk(0x01, put[i:i + 1]) for i in range(len(put))))
    # Responses to a client through the port and on the channel.
    write("fuzz_obex_packet", "port_responses", b"\x00" + chunk(0x03, rsp + rsp))
    write("fuzz_obex_packet", "channel", b"\x00" + chunk(0x00, rsp) + chunk(0x20, rsp))
    # A large packet.
    big = pkt(0x02, b"\x48" + struct.pack(">H", 8000 + 3) + bytes(range(256)) * 31 + bytes(64))
    write("fuzz_obex_packet", "port_large", b"\x01" + chunk(0x01, big))


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def ancs_client_seeds():
    """Notification client: first byte the exchange's state, then values of kind, length, bytes
    (kind 0 data source, 1 notification source, 2 a new request, 3 the app request sent)."""
    def val(kind, data):
        return bytes([kind, len(data)]) + data

    def attr(i, text):
        return bytes([i]) + u16(len(text)) + text

    ntf = bytes([0x00, 0x0D, 0x0C, 0x0B, 0x0A]) + attr(0, b"com.apple.MobileSMS") + attr(1, b"Ann") + \
        attr(3, b"See you") + attr(5, b"20261216T130000")
    app = bytes([0x01]) + b"com.apple.MobileSMS" + bytes([0x00, 0x00]) + u16(8) + b"Messages"
    ns = val(1, bytes([0, 0, 4, 1, 0x0D, 0x0C, 0x0B, 0x0A]))
    chunks = b"".join(val(0, ntf[i:i + 20]) for i in range(0, len(ntf), 20))
    app_chunks = b"".join(val(0, app[i:i + 20]) for i in range(0, len(app), 20))
    write("fuzz_ancs_client", "sms", bytes([0]) + ns + val(2, b"") + chunks + val(3, b"") + app_chunks)
    write("fuzz_ancs_client", "one_value", bytes([2]) + val(0, ntf) + val(3, b"") + val(0, app))
    write("fuzz_ancs_client", "filtered", bytes([0]) + val(1, bytes([1, 0, 4, 1, 1, 0, 0, 0])) +
          val(1, bytes([0, 0, 4, 0, 2, 0, 0, 0])) + val(1, bytes([0, 0, 4, 1, 3])))


def ancs_parsers_seeds():
    """Notification service receivers: first byte even a notification record {N, reply, M, app
    reply}, odd a settings record {length, bytes}."""
    def attr(i, text):
        return bytes([i]) + u16(len(text)) + text

    def record(reply, app=b""):
        return u16(len(reply)) + reply + u16(len(app)) + app

    head = bytes([0x00, 0x0D, 0x0C, 0x0B, 0x0A])
    sms = head + attr(0, b"com.apple.MobileSMS") + attr(1, b"Ann") + attr(2, b"") + attr(3, b"See you") + \
        attr(4, b"7") + attr(5, b"20261216T130000")
    call = head + attr(0, b"com.apple.mobilephone") + attr(1, b"Ann")
    write("fuzz_ancs_parsers", "sms", bytes([0]) + record(sms, bytes([1]) + b"com.apple.MobileSMS\x00"))
    write("fuzz_ancs_parsers", "call", bytes([0]) + record(call))
    write("fuzz_ancs_parsers", "long_attr", bytes([0]) + record(head + bytes([1, 0xFF, 0xFF]) + b"abc"))
    filters = b'{"msg_type":"filters","metadata":[]}'
    write("fuzz_ancs_parsers", "filters", bytes([1]) + u16(len(filters)) + filters)
    write("fuzz_ancs_parsers", "write_done", bytes([1]) + u16(1) + bytes([9]))
    write("fuzz_ancs_parsers", "too_long", bytes([1]) + u16(600) + b"x" * 40)


def mp4_atoms_seeds():
    tkhd = box(b"tkhd", bytes(84))
    stbl = box(b"stbl", box(b"stsz", bytes(12) + struct.pack(">III", 4, 3, 5)))
    trak = box(b"trak", tkhd + box(b"mdia", box(b"minf", stbl)) + box(b"udta", bytes(4)))
    moov = box(b"moov", box(b"mvhd", bytes(100)) + trak)
    ftyp = box(b"ftyp", b"isom" + bytes(4) + b"isommp41")
    write("fuzz_mp4_atoms", "plain", ftyp + moov + box(b"mdat", bytes(64)))
    write("fuzz_mp4_atoms", "large_mdat", ftyp + struct.pack(">I4sQ", 1, b"mdat", 48) + bytes(32))
    write("fuzz_mp4_atoms", "mdat_to_end", ftyp + moov + struct.pack(">I", 0) + b"mdat" + bytes(16))
    raw = box(b"stsd", bytes(8) + box(b"raw ", bytes(28)))
    write("fuzz_mp4_atoms", "uuid_raw", box(b"uuid", bytes(16) + b"abcd") + box(b"moov", raw))


def mp4_codec_config_seeds():
    # first byte: 0 descriptor tree, 1 H.264 parameter sets, 2 MPEG-4 Visual headers
    asc = bytes([0x12, 0x10])
    config = bytes([0x04, 13 + 4, 0x40, 0x15, 0, 0, 0, 0, 1, 0xF4, 0, 0, 1, 0x77, 0, 0x05, 2]) + asc
    es = bytes([0x03, 3 + len(config) + 3, 0, 1, 0]) + config + bytes([0x06, 1, 2])
    write("fuzz_mp4_codec_config", "aac_es", bytes([0]) + es)
    iod = bytes([0x10, 0x13, 0x00, 0x4F, 0xFF, 0xFF, 0x01, 0x03, 0xFF]) + bytes([0x0E, 4, 0, 0, 0, 1]) * 2
    write("fuzz_mp4_codec_config", "iod", bytes([0]) + iod)
    sl0 = bytes([0x06, 0x11, 0, 0x80, 0, 0, 3, 0xE8, 0, 0, 0, 0, 32, 0, 0, 0, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2])
    write("fuzz_mp4_codec_config", "sl_predefined_0", bytes([0]) + sl0)
    # baseline SPS 320x240 and a PPS (as libx264 writes them)
    sps_pps = bytes.fromhex("000000016742c00dd90141fb011000000300100000030320f142a4800000000168cb83cb20")
    write("fuzz_mp4_codec_config", "sps_pps", bytes([1]) + sps_pps)
    vol = bytes.fromhex("000001b001000001b58913000001000000012000c48d8800cd0584121443")
    write("fuzz_mp4_codec_config", "mpeg4_vol", bytes([2]) + vol)


# ---- Audio gateway AT commands: 4 bytes of link set-up, then reads [length-1 | event << 6][bytes] ----

def ag_reads(items):
    """items: (bytes, network event after the read: 0 none, 1 incoming, 2 far end answers, 3 waiting)."""
    out = b""
    for text, event in items:
        assert 1 <= len(text) <= 64
        out += bytes([(len(text) - 1) | event << 6]) + text
    return out


def ble_servers_seeds():
    # Steps of 8 bytes [server][op][handle][offset][length][flags][v0][v1]. Servers 0 immediate
    # alert, 1 link loss, 2 TX power, 3 phone alert, 4 network availability, 5 current time; ops 0
    # read, 1 write, 2 execute, 3 connect, 4 disconnect, 5 the server's own change, 6 a stray event;
    # a handle below 16 counts from the server's service (level or value at 2, configuration at 3);
    # flags: bit 0 answer wanted (a long read for reads), bit 1 prepared, bits 4-7 the peer.
    def step(server, op, handle=2, offset=0, length=1, flags=0x11, v0=0, v1=0):
        return bytes([server, op, handle, offset, length, flags, v0, v1])
    write("fuzz_ble_servers", "alert_level", step(0, 1, flags=0x10, v0=2) + step(0, 1, length=2, flags=0x10, v0=2)
          + step(0, 1, v0=1) + step(0, 0) + step(0, 2, v0=1))
    prepared = b"".join(step(1, 1, flags=0x13, v0=1) for _ in range(5))
    write("fuzz_ble_servers", "linkloss_prepared", prepared + step(1, 2, v0=1) + step(1, 1, flags=0x13, v0=2)
          + step(1, 1, offset=1, flags=0x13, v0=3) + step(1, 2, v0=1) + step(1, 0, flags=0x11))
    write("fuzz_ble_servers", "tx_power", step(2, 0, flags=0x10) + step(2, 0, flags=0x20) + step(2, 5, v0=0, v1=4)
          + b"".join(step(2, 1, handle=3, length=2, flags=(p << 4) | 1, v0=1) for p in range(1, 6))
          + step(2, 0, handle=3, flags=0x10))
    write("fuzz_ble_servers", "phone_alert", step(3, 3, flags=0x10) + step(3, 1, handle=5, length=2, v0=1)
          + step(3, 1, handle=6, flags=0x10, v0=3) + step(3, 5, v0=0x01, v1=1) + step(3, 1, handle=6, v0=4))
    write("fuzz_ble_servers", "network", step(4, 3, flags=0x10) + step(4, 1, handle=3, length=2, v0=2)
          + step(4, 5, v0=1) + step(4, 1, handle=3, length=2, v0=4) + step(4, 4, flags=0x10))
    write("fuzz_ble_servers", "current_time", step(5, 1, handle=3, length=2, v0=1) + step(5, 3, flags=0x10)
          + step(5, 5, v0=2) + step(5, 0) + step(5, 1, handle=3, offset=2, length=2, flags=0x13, v0=1)
          + step(5, 4, flags=0x10) + step(5, 3, flags=0x10) + step(5, 5, v0=4))


def ag_at_seeds():
    # Set-up byte 0: bit 0 HFP, bits 1-3 the gateway's features 0x10000-0x40000; bytes 1-2 its
    # features 0x0001-0x8000; byte 3: peer version, bit 7 the service-level connection up, bit 6
    # indicators on, bit 5 the unit's enhanced call control.
    # Set-up and a dial, read in pieces that cut across the lines.
    write("fuzz_ag_at", "hfp", b"\x01\xe9\x07\x07\x0fAT+BRSF=406\r\nAT+BAC=1,2\r\x0bAT+CIND=?\r\nAT+CIND?\r"
          b"\x10AT+CMER=3,0,0,1\r\nAT+CHLD=?\r\nAT+BIND=1\r\tATD0246;\r\x08AT+BCC\r\nAT+BCS=2\r")
    write("fuzz_ag_at", "hsp", b"\x00\x00\x00\x00\rAT+CKPD=200\r\nAT+VGS=7\r")
    # A connected unit with three-way calling: calls dialled, answered by the far end, waiting,
    # held, swapped, joined and released; memory dial, redial, a message with its body.
    calls = [(b"AT+CMEE=1\r", 0), (b"ATD0246;\r", 2), (b"AT+CLCC\r", 3), (b"AT+CHLD=2\r", 0),
             (b"AT+CHLD=2\r", 0), (b"AT+CHLD=3\r", 0), (b"AT+CHLD=11\r", 0), (b"AT+CHLD=15\r", 0),
             (b"ATD>1;\r", 2), (b"AT+BLDN\r", 0), (b"AT+CHUP\r", 1), (b"ATA\r", 0), (b"AT+BTRH?\r", 0),
             (b"AT+CMGS=1\r", 0), (b"Hi\x1a", 0), (b"AT+CHLD=4\r", 0), (b"AT+COPS?\r", 0), (b"AT+BIEV=1,1\r", 0)]
    write("fuzz_ag_at", "calls", bytes([0x07, 0xFF, 0x0F, 0xE7]) + ag_reads(calls))

# ---- trace printers: [printer index in fuzz_trace_printers.cpp][count][field bytes] ----

def trace_printers_seeds():
    def seed(name, index, count, data):
        write("fuzz_trace_printers", name, bytes([index, count]) + data)
    # the extended inquiry response of the EIR air test: flags, name, UUID lists, power, maker data
    eir = bytes.fromhex("020106" "0B0954726163652070656572" "05030B111E11" "09050B1100000B110100"
                        "1107FB349B5F800000800010000001110000" "020AF6" "06FF0F00AABBCC")
    seed("eir_air", 63, 0, eir + bytes(240 - len(eir)))
    seed("eir_bounded", 64, 40, bytes([5, 0x03, 0x0B, 0x11, 0x1E, 0x11, 4, 0x02, 0x08, 0x11, 0x7A,
                                       3, 0x3D, 0x85, 0xF0, 250]) + b"A" * 24)
    seed("eir_3d_sync", 65, 0, bytes([0x85, 0xF0]))
    seed("name_248", 13, 0, b"A\nB\x01" + b"x" * 244)
    seed("acl_packet_types", 36, 0, bytes([0x18, 0xCC]))
    seed("coding_format_vendor", 37, 0, bytes([0xFF, 0x0F, 0x00, 0x01, 0x00]))
    seed("extended_flow_parameters", 41, 1, bytes(range(16)))
    seed("event_filter", 42, 0, bytes([2, 2, 6, 5, 4, 3, 2, 1, 2]))
    seed("mws_transport", 46, 0, bytes([0, 2, 0xA, 0xB, 1, 2]) + bytes(3 * 8))
    seed("link_key_notification", 47, 0, bytes([6, 5, 4, 3, 2, 1]) + b"\x5a" * 16 + bytes([5]))
    seed("le_meta_uuid128", 49, 0, bytes([8, 0, 6, 5, 4, 3, 2, 1, 0, 1]) + b"\x11" * 16 + b"\xff" * 16)
    seed("le_meta_feature_sel", 49, 0, bytes([5, 0, 6, 5, 4, 3, 2, 1, 1, 0x3F, 0, 0, 0, 1]))
    seed("le_meta_complete_irk", 54, 0, bytes([0, 13, 2]) + b"\x5a" * 16 + bytes([1, 6, 5, 4, 3, 2, 1, 6, 5, 4, 3, 2, 1]))
    seed("multi_adv_params", 55, 0, bytes([1, 0xA0, 0, 0xB0, 0, 0, 1, 6, 5, 4, 3, 2, 1, 0, 6, 5, 4, 3, 2, 1,
                                           7, 0, 0, 0, 0, 3, 2, 0xF6]))
    seed("feature_page0", 59, 8, bytes([0xFF, 0xFF, 0x7F, 0xFE, 0xFB, 0xFF, 0x7B, 0x87]))
    seed("supported_commands", 62, 64, bytes([0xFF] * 64))


# ---- definition files: the project's three files and the negative corpus ----
# (generated_*.txt, the generator's output, are written by the disabled test
# DefsGenTest.DISABLED_WriteFuzzSeeds of tests/stack/trace/defs_gen_test.cpp)

def trace_defs_seeds():
    folders = [os.path.join(ROOT, "stack", "trace", "defs"),
               os.path.join(ROOT, "tests", "stack", "trace", "defs_bad")]
    for folder in folders:
        for name in sorted(os.listdir(folder)):
            if name == "expected.txt":
                continue
            with open(os.path.join(folder, name), "rb") as f:
                write("fuzz_trace_defs", name, f.read())


# ---- Test files of the codec modules: selector byte, MTU byte, a small file of each kind ----

def adts(idx, ch, raw, crc=False):
    n = raw + (9 if crc else 7)
    hdr = bytes([0xFF, 0xF0 if crc else 0xF1, (1 << 6) | (idx << 2) | (ch >> 2),
                 ((ch & 3) << 6) | ((n >> 11) & 3), (n >> 3) & 0xFF, ((n & 7) << 5) | 0x1F, 0xFC])
    return hdr + (b"\xAB\xCD" if crc else b"") + bytes([0x11]) * raw


def riff_tag37(data):
    fmt = struct.pack("<HHIIHH", 37, 2, 44100, 44100, 8, 4)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"fact" + struct.pack("<I", 4) + b"\0" * 4
    body += b"data" + struct.pack("<I", len(data)) + data + (b"\0" if len(data) & 1 else b"")
    return b"RIFF" + struct.pack("<I", len(body)) + body


def media_frames_seeds():
    sbc = (bytes([0x9C, 0xBD, 53]) + bytes(116)) * 4
    mp3 = b"ID3\x04\0\0\0\0\0\x05" + bytes(5) + (bytes([0xFF, 0xFB, 0x90, 0x44]) + bytes(413)) * 3
    write("fuzz_media_frames", "sbc_joint", bytes([0, 158]) + sbc)
    write("fuzz_media_frames", "mp3_tagged", bytes([1, 158]) + mp3)
    write("fuzz_media_frames", "mp3_fragments", bytes([1, 60]) + (bytes([0xFF, 0xFB, 0xE0, 0x44]) + bytes(1040)) * 2)
    write("fuzz_media_frames", "tag37", bytes([2, 158]) + riff_tag37(bytes(range(256)) * 4))
    write("fuzz_media_frames", "aac", bytes([3, 158]) + adts(4, 2, 255) + adts(4, 2, 100, crc=True) + adts(3, 1, 20))


def main():
    nv_seeds()
    command_codec_seeds()
    btui_cfg_seeds()
    h4_receive_seeds()
    devctl_seeds()
    hci_event_seeds()
    l2cap_acl_seeds()
    fcr_seeds()
    sbc_decoder_seeds()
    a2d_elements_seeds()
    oob_seeds()
    sdp_server_seeds()
    sdp_client_seeds()
    rfcomm_seeds()
    sco_seeds()
    att_seeds()
    att_server_seeds()
    avrc_parser_seeds()
    avct_seeds()
    avrc_builder_seeds()
    avdt_seeds()
    bta_av_sig_seeds()
    ble_privacy_seeds()
    ble_reports_seeds()
    l2cap_ble_sig_seeds()
    smp_seeds()
    inquiry_seeds()
    hid_seeds()
    bta_dg_seeds()
    bta_hh_seeds()
    bta_rt_seeds()
    dm_search_seeds()
    gattc_att_seeds()
    gattc_cache_seeds()
    srvc_dis_seeds()
    light_stack_seeds()
    xml_seeds()
    bmsg_seeds()
    vcard_seeds()
    obex_packet_seeds()
    mp4_atoms_seeds()
    mp4_codec_config_seeds()
    ag_at_seeds()
    ble_servers_seeds()
    ancs_client_seeds()
    ancs_parsers_seeds()
    trace_printers_seeds()
    trace_defs_seeds()
    media_frames_seeds()


if __name__ == "__main__":
    main()
