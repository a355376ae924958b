"""Security roles of the peer: a device that waits for our node to bond with it.

    --io-cap display-yes-no|none   its IO capability (default display-yes-no)
    --mitm 0|1                     whether it asks for man-in-the-middle protection (default 1)

It accepts every number it is shown and reports: compared (the number, or -1), link_key (1 once
the link key came), encrypted (1 once the link was encrypted).
"""
from bumble import pairing

import peer

IO_CAPABILITIES = {
    "display-yes-no": pairing.PairingDelegate.DISPLAY_OUTPUT_AND_YES_NO_INPUT,
    "none": pairing.PairingDelegate.NO_OUTPUT_NO_INPUT,
}


class AcceptingUser(pairing.PairingDelegate):
    def __init__(self, p, io_capability, state):
        super().__init__(io_capability=io_capability)
        self.p = p
        self.state = state

    async def compare_numbers(self, number, digits):
        self.state["compared"] = number
        self.p.signal()
        return True

    async def confirm(self, auto=False):
        return True


@peer.role("sec-acceptor", "waits to be bonded with; --io-cap display-yes-no|none --mitm 0|1")
async def accept(p):
    state = {"compared": -1, "link_key": 0, "encrypted": 0}
    io_capability = IO_CAPABILITIES[p.text("io-cap", "display-yes-no")]
    mitm = p.number("mitm", 1) != 0
    p.device.pairing_config_factory = lambda connection: pairing.PairingConfig(
        sc=True, mitm=mitm, bonding=True, delegate=AcceptingUser(p, io_capability, state))

    def on_connection(connection):
        def on_link_key():
            state["link_key"] = 1
            p.signal()

        def on_encryption_change():
            state["encrypted"] = 1 if connection.encryption else 0
            p.signal()
        connection.on(connection.EVENT_LINK_KEY, on_link_key)
        connection.on(connection.EVENT_CONNECTION_ENCRYPTION_CHANGE, on_encryption_change)
    p.device.on(p.device.EVENT_CONNECTION, on_connection)
    try:
        await p.wait("link key", lambda: state["link_key"] > 0)
    finally:
        p.put("compared", state["compared"])
        p.put("link_key", state["link_key"])
        p.put("encrypted", state["encrypted"])
    return 0


@peer.role("sec-initiator", "pages --peer and starts the pairing itself, no input or output, then encrypts")
async def initiate(p):
    state = {"link_key": 0}
    p.device.pairing_config_factory = lambda connection: pairing.PairingConfig(
        sc=True, mitm=False, bonding=True,
        delegate=AcceptingUser(p, pairing.PairingDelegate.NO_OUTPUT_NO_INPUT, {"compared": -1}))
    connection = await p.step("page", p.device.connect_classic(p.text("peer")))

    def on_link_key():
        state["link_key"] = 1
        p.signal()
    connection.on(connection.EVENT_LINK_KEY, on_link_key)
    paired = 0
    encrypted = 0
    try:
        await p.step("authenticate", connection.authenticate())
        paired = 1
        await p.step("encrypt", connection.encrypt())
        encrypted = 1 if connection.encryption else 0
    finally:
        p.put("paired", paired)
        p.put("encrypted", encrypted)
        p.put("link_key", state["link_key"])
    await p.step("disconnect", connection.disconnect())
    return 0
