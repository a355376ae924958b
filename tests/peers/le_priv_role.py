"""LE privacy role of the peer (started with --le 1), the counterpart of our node's
le-priv-peripheral with --private-first 1 (tests/stack/btm/privacy_role.cpp).

  le-priv-initiator  connects over LE to --peer, a random (resolvable private) address, pairs by
                     Secure Connections just works with bonding, waits for the keys and the
                     encrypted link, holds it for --hold-ms and disconnects (reason 0x13).

Results: connected_to (the address the link was made to, as the controller reported it), paired,
pair_failure, encrypted (as le-sec-initiator), irk (hex of the identity resolving key received, as
SMP carries it: least significant byte first, "none" when none came) and identity (the address
the link's peer is known by once the keys came: its identity address).
"""

import asyncio

from bumble import hci
from bumble.core import PhysicalTransport

import le_role
import le_sec_role
import peer


@peer.role("le-priv-initiator", "--peer ADDR [--hold-ms N]: connects to a private address and pairs")
async def initiate(p):
    state = le_sec_role.new_state()
    le_sec_role.configure(p, state)
    target = hci.Address(p.text("peer"), hci.Address.RANDOM_DEVICE_ADDRESS)
    le_role.watch_le_links(p, state)
    keys = None
    identity = "none"
    try:
        connection = await p.step("connect", p.device.connect(
            target, transport=PhysicalTransport.LE, own_address_type=hci.OwnAddressType.PUBLIC))
        state["up"] = 1
        p.put("connected_to", str(connection.peer_address).split("/")[0])
        le_sec_role.watch(p, state, connection)
        await p.step("pair", connection.pair())
        await p.wait("pairing", lambda: le_sec_role.pairing_ended(state))
        await p.wait("encryption", lambda: state["encrypted"] == 1)
        keys = state["keys"]
        identity = str(connection.peer_address).split("/")[0]
        await p.step("hold", asyncio.sleep(p.number("hold-ms", 1000) / 1000))
        await p.step("disconnect", connection.disconnect(hci.HCI_REMOTE_USER_TERMINATED_CONNECTION_ERROR))
        await p.wait("le link gone", lambda: state["down_reason"] >= 0)
    finally:
        le_sec_role.report(p, state)
        p.put("irk", le_sec_role.key_hex(keys.irk) if keys is not None else "none")
        p.put("identity", identity)
    return 0
