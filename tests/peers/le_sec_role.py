"""LE security roles of the peer (started with --le 1), the counterparts of our node's
le-sec-central and le-sec-peripheral (tests/stack/smp/smp_role.cpp).

  le-sec-advertiser  advertises connectable and general discoverable with its name from its public
                     address and answers the pairing our central starts; it stays until the link
                     is gone. With --end-link 1 it ends the link itself (reason 0x13) once the
                     pairing has ended: the central's keys come last, and only this side knows
                     when it has taken them in.
  le-sec-initiator   connects over LE to --peer, pairs with it, holds the encrypted link for
                     --hold-ms and disconnects (reason 0x13); with --until-link-gone 1 it leaves
                     the link to the other side after a pairing that worked, and ends it at once
                     after one that failed. It connects from its public address, or with
                     --own-addr static|rpa from its random static address or a resolvable private
                     address made under its identity resolving key (which it distributes).
                     With --reconnect 1 it connects again after its disconnection (from the same
                     address) and encrypts with the keys of the pairing, holds that link for
                     --hold-ms and disconnects it.

Both take --sc 0|1 (Secure Connections, default 1), --mitm 0|1 (default 0), --io
display-yes-no|keyboard|display|keyboard-display|none (default none) and --passkey N (what its user
enters when asked, and the passkey it shows when it is the one displaying). It accepts every number
it is shown.

Results: own_address (the address it connected from), paired (1 once pairing completed), pair_failure (the reason, when it failed), compared
(the number it was shown, or -1), encrypted (1 once the link was encrypted), and the
keys of the pairing as hex of the key bytes as SMP carries them (least significant byte first):
ltk (Secure Connections: the one both sides use), ltk_central and ltk_peripheral (legacy: the key
the peer uses in that role, the one the other side distributed to it as central and its own as
peripheral), "none" for a key that did not come; with --reconnect 1 reencrypted (1 once the second
link was encrypted).
"""

import asyncio

from bumble import hci, pairing
from bumble.core import PhysicalTransport
from bumble.device import AdvertisingType

import le_role
import peer

IO_CAPABILITIES = {
    "display-yes-no": pairing.PairingDelegate.DISPLAY_OUTPUT_AND_YES_NO_INPUT,
    "keyboard": pairing.PairingDelegate.KEYBOARD_INPUT_ONLY,
    "display": pairing.PairingDelegate.DISPLAY_OUTPUT_ONLY,
    "keyboard-display": pairing.PairingDelegate.DISPLAY_OUTPUT_AND_KEYBOARD_INPUT,
    "none": pairing.PairingDelegate.NO_OUTPUT_NO_INPUT,
}


class User(pairing.PairingDelegate):
    def __init__(self, p, state):
        super().__init__(io_capability=IO_CAPABILITIES[p.text("io", "none")])
        self.p = p
        self.state = state

    async def compare_numbers(self, number, digits):
        self.state["compared"] = number
        self.p.signal()
        return True

    async def confirm(self, auto=False):
        return True

    async def get_number(self):
        return self.p.number("passkey", 0)

    async def generate_passkey(self):
        passkey = self.p.number("passkey", -1)
        return passkey if passkey >= 0 else await super().generate_passkey()


def configure(p, state):
    p.device.pairing_config_factory = lambda connection: pairing.PairingConfig(
        sc=p.number("sc", 1) != 0, mitm=p.number("mitm", 0) != 0, bonding=True, delegate=User(p, state))


def key_hex(key):
    return bytes(key.value).hex() if key is not None else "none"


def watch(p, state, connection):
    def on_pairing(keys):
        state["paired"] = 1
        state["keys"] = keys
        p.signal()

    def on_pairing_failure(reason):
        state["failure"] = int(reason)
        p.signal()

    def on_encryption_change():
        state["encrypted"] = 1 if connection.encryption else 0
        p.signal()

    connection.on(connection.EVENT_PAIRING, on_pairing)
    connection.on(connection.EVENT_PAIRING_FAILURE, on_pairing_failure)
    connection.on(connection.EVENT_CONNECTION_ENCRYPTION_CHANGE, on_encryption_change)


def new_state():
    return {"up": 0, "connected_ms": -1, "down_reason": -1, "paired": 0, "failure": -1, "compared": -1,
            "encrypted": 0, "keys": None}


def report(p, state):
    le_role.report(p, state)
    p.put("paired", state["paired"])
    p.put("pair_failure", state["failure"])
    p.put("compared", state["compared"])
    p.put("encrypted", state["encrypted"])
    keys = state["keys"]
    for name in ("ltk", "ltk_central", "ltk_peripheral"):
        p.put(name, key_hex(getattr(keys, name)) if keys is not None else "none")


def pairing_ended(state):
    return state["paired"] == 1 or state["failure"] >= 0


@peer.role("le-sec-advertiser", "[--sc 0|1] [--mitm 0|1] [--io NAME] [--passkey N] [--end-link 1]: answers our central's pairing")
async def advertise(p):
    state = new_state()
    configure(p, state)
    le_role.watch_le_links(p, state)
    links = []

    def on_connection(connection):
        links.append(connection)
        watch(p, state, connection)

    p.device.on(p.device.EVENT_CONNECTION, on_connection)
    await p.step("advertise", p.device.start_advertising(
        advertising_type=AdvertisingType.UNDIRECTED_CONNECTABLE_SCANNABLE,
        own_address_type=hci.OwnAddressType.PUBLIC,
        advertising_data=le_role.advertising_data(p.text("name", "corvane-peer"))))
    try:
        await p.wait("le link", lambda: state["up"] == 1)
        await p.wait("pairing", lambda: pairing_ended(state))
        if p.number("end-link", 0) and state["down_reason"] < 0:
            await p.step("disconnect", links[-1].disconnect(hci.HCI_REMOTE_USER_TERMINATED_CONNECTION_ERROR))
        await p.wait("le link gone", lambda: state["down_reason"] >= 0)
    finally:
        report(p, state)
    return 0


async def own_address_type(p):
    """Sets the address --own-addr names up in the controller; returns the type to connect with."""
    own = p.text("own-addr", "public")
    if own == "public":
        p.put("own_address", p.device.public_address.to_string(False))
        return hci.OwnAddressType.PUBLIC
    if own == "rpa":
        rpa = hci.Address.generate_private_address(p.device.irk)
        await p.step("set random address", p.device.send_sync_command(
            hci.HCI_LE_Set_Random_Address_Command(random_address=rpa)))
        p.device.random_address = rpa
    elif own != "static":
        raise ValueError(f"--own-addr {own}")
    # Power-on set the random static address up already.
    p.put("own_address", p.device.random_address.to_string(False))
    return hci.OwnAddressType.RANDOM


async def connect_when_advertising(p, target, own):
    """Connects once it hears --peer advertise: the controller refuses a connection to a device
    that is not advertising at that moment."""
    heard = {"adv": False}

    def on_advertisement(advertisement):
        if advertisement.address == target and not heard["adv"]:
            heard["adv"] = True
            p.signal()

    p.device.on(p.device.EVENT_ADVERTISEMENT, on_advertisement)
    try:
        await p.step("scan", p.device.start_scanning(legacy=True, active=False, own_address_type=own))
        await p.wait("advertisement", lambda: heard["adv"])
        await p.step("stop scan", p.device.stop_scanning())
    finally:
        p.device.remove_listener(p.device.EVENT_ADVERTISEMENT, on_advertisement)
    return await p.device.connect(target, transport=PhysicalTransport.LE, own_address_type=own)


@peer.role("le-sec-initiator",
           "--peer ADDR [--sc 0|1] [--mitm 0|1] [--io NAME] [--own-addr public|static|rpa] "
           "[--hold-ms N | --until-link-gone 1] [--reconnect 1]: connects and pairs")
async def initiate(p):
    state = new_state()
    configure(p, state)
    target = hci.Address(p.text("peer"), hci.Address.PUBLIC_DEVICE_ADDRESS)
    le_role.watch_le_links(p, state)
    reencrypted = 0
    try:
        own = await own_address_type(p)
        connection = await p.step("connect", p.device.connect(
            target, transport=PhysicalTransport.LE, own_address_type=own))
        state["up"] = 1
        watch(p, state, connection)
        if p.number("until-link-gone", 0):
            # The central's keys go last: only the other side knows when they are in, so it ends
            # the link. A refused pairing shows in pair_failure, not as an error of this role; the
            # other side's Pairing Failed has arrived then, and this side ends the link.
            pairing = asyncio.ensure_future(connection.pair())
            await p.wait("pairing", lambda: pairing_ended(state))
            if state["failure"] >= 0 and state["down_reason"] < 0:
                await p.step("disconnect", connection.disconnect(hci.HCI_REMOTE_USER_TERMINATED_CONNECTION_ERROR))
            await p.wait("le link gone", lambda: state["down_reason"] >= 0)
            await asyncio.wait([pairing], timeout=peer.STEP_LIMIT_S)
            if pairing.done() and not pairing.cancelled():
                pairing.exception()  # seen; the reason is in pair_failure
            return 0
        await p.step("pair", connection.pair())
        await p.wait("pairing", lambda: pairing_ended(state))
        await p.wait("encryption", lambda: state["encrypted"] == 1)
        # Our keys go after the peer's; give them time to reach it before the link goes.
        await p.step("hold", asyncio.sleep(p.number("hold-ms", 1000) / 1000))
        await p.step("disconnect", connection.disconnect(hci.HCI_REMOTE_USER_TERMINATED_CONNECTION_ERROR))
        await p.wait("le link gone", lambda: state["down_reason"] >= 0)
        if p.number("reconnect", 0):
            # The other side advertises again once its first link is gone.
            second = await p.step("connect again", connect_when_advertising(p, target, own))
            state["down_reason"] = -1
            await p.step("encrypt", second.encrypt())
            reencrypted = 1 if second.encryption else 0
            await p.step("hold", asyncio.sleep(p.number("hold-ms", 1000) / 1000))
            await p.step("disconnect", second.disconnect(hci.HCI_REMOTE_USER_TERMINATED_CONNECTION_ERROR))
            await p.wait("le link gone", lambda: state["down_reason"] >= 0)
    finally:
        report(p, state)
        if p.number("reconnect", 0):
            p.put("reencrypted", reencrypted)
    return 0
