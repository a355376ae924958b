"""Connectionless role of the peer, the counterpart of our node's (tests/stack/l2cap/ucd_role.cpp).

  ucd-peer  takes the link our node makes; with --ucd 1 it announces connectionless reception
            besides its default features. It collects what arrives on CID 2; with --send N it
            answers the first datagram with one of N bytes to the same PSM.
Results: features, datagrams, rx_psm, rx_len, rx_ok (the first datagram's bytes are the node's
pattern), sent.
"""

import peer
from bumble import l2cap

CONNECTIONLESS_CID = 0x0002
PSM_BYTES = 2
Features = l2cap.L2CAP_Information_Request.ExtendedFeatures


HID_DATA_OUTPUT = 0xA2


def pattern(index, length):
    """A datagram of our node's roles, read as a HID output report: the report header, its number,
    then bytes that depend on both and their place."""
    return bytes([HID_DATA_OUTPUT, index & 0xFF] + [(index * 31 + i * 7) & 0xFF for i in range(2, length)])


@peer.role("ucd-peer", "takes the link; --ucd 0|1 (0), --send N (0)")
async def ucd(p):
    manager = p.device.l2cap_channel_manager
    if p.number("ucd", 0):
        manager.extended_features.add(Features.UNICAST_CONNECTIONLESS_DATA)
    p.put("features", sum(int(f) for f in manager.extended_features))
    received = []

    def on_pdu(_handle, pdu):
        received.append(bytes(pdu))
        p.signal()

    manager.register_fixed_channel(CONNECTIONLESS_CID, on_pdu)
    await p.wait("link", lambda: p.link_ups > 0)
    if p.number("ucd", 0):
        await p.wait("datagram", lambda: received or p.links_up() == 0)
        if received:
            first = received[0]
            psm = int.from_bytes(first[:PSM_BYTES], "little")
            body = first[PSM_BYTES:]
            p.put("rx_psm", psm)
            p.put("rx_len", len(body))
            p.put("rx_ok", 1 if len(body) >= 2 and body == pattern(body[1], len(body)) else 0)
            send = p.number("send", 0)
            if send > 0 and p.links_up() > 0:
                connection = next(iter(p.device.connections.values()))
                manager.send_pdu(connection, CONNECTIONLESS_CID, psm.to_bytes(PSM_BYTES, "little") + pattern(9, send))
                p.put("sent", send)
    await p.wait("link down", lambda: p.links_up() == 0)
    p.put("datagrams", len(received))
    return 0
