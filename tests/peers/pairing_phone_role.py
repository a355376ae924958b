"""A phone our pairing service finds and bonds with (tests/services/phone/pairing_role.cpp).

  pairing-phone  discoverable with the class of a smartphone (0x5A020C) and --name TEXT ("Pixie")
                 in its inquiry response; it accepts the numeric comparison it is shown (display
                 yes/no) and waits for the link key.
Results: discoverable (1 once it answers inquiries), compared (the number, or -1), link_key (1
once it came).
"""
from bumble import hci, pairing

import peer
import sec_role

SMARTPHONE_CLASS = 0x5A020C


@peer.role("pairing-phone", "discoverable smartphone named --name TEXT; accepts a numeric comparison")
async def phone(p):
    state = {"compared": -1, "link_key": 0}
    p.device.name = p.text("name", "Pixie")
    p.device.class_of_device = SMARTPHONE_CLASS
    await p.device.send_command(hci.HCI_Write_Local_Name_Command(local_name=p.device.name.encode()))
    await p.device.send_command(hci.HCI_Write_Class_Of_Device_Command(class_of_device=SMARTPHONE_CLASS))
    p.device.inquiry_response = None  # made again from the name
    user = sec_role.AcceptingUser(p, pairing.PairingDelegate.DISPLAY_OUTPUT_AND_YES_NO_INPUT, state)
    p.device.pairing_config_factory = lambda connection: pairing.PairingConfig(
        sc=True, mitm=True, bonding=True, delegate=user)

    def on_connection(connection):
        def on_link_key():
            state["link_key"] = 1
            p.signal()
        connection.on(connection.EVENT_LINK_KEY, on_link_key)
    p.device.on(p.device.EVENT_CONNECTION, on_connection)
    await p.device.set_discoverable(True)
    p.put("discoverable", 1)
    try:
        await p.wait("link key", lambda: state["link_key"] > 0)
    finally:
        p.put("compared", state["compared"])
        p.put("link_key", state["link_key"])
    return 0
