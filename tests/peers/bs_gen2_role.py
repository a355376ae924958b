"""Second-generation base station role of the peer (started with --le 1), for our node's bs-hub role
(tests/services/basestation/bs_hub_role.cpp).

  bs-gen2  advertises "LHB-" and --sn's bytes 3, 2, 1, 0 in hex (--sn "0D0C0B0A": LHB-0A0B0C0D) with
           manufacturer data, connectable, and serves its database by --mode:
             app  service 00001523-1212-efde-1523-785feabcd124 with the channel control point
                  (read, write, notify: client configuration, then a user description 0x2901) and
                  the power control point (write, with a user description), and the DFU service
                  0xFE59 with the bootloader control point (write, indicate);
             dfu  the DFU service 0xFE59 with the DFU control point (write, notify) and the DFU
                  data point (write without response).
           Pairing: it shows its passkey (--passkey, 123456) and the central enters it (legacy
           passkey entry, bonding). Notifications of the channel point switched on, it notifies
           0102 at once. It stays until --links N (1) links have gone.

Results: writes (each write as "name:hex", in order), reads (channel reads answered), paired
  (pairings completed), plus those of le_role.report.
"""
import asyncio

from bumble import gatt, pairing

import le_role
import peer

APP_SERVICE = "00001523-1212-EFDE-1523-785FEABCD124"
CHANNEL = "00001524-1212-EFDE-1523-785FEABCD124"
POWER = "00001525-1212-EFDE-1523-785FEABCD124"
DFU_SERVICE = "FE59"
DFU_CONTROL = "8EC90001-F315-4F60-9FB8-838830DAEA50"
DFU_DATA = "8EC90002-F315-4F60-9FB8-838830DAEA50"
BOOT_CONTROL = "8EC90003-F315-4F60-9FB8-838830DAEA50"
AD_MANUFACTURER = 0xFF


class Display(pairing.PairingDelegate):
    """The station's display: it shows a fixed passkey."""

    def __init__(self, passkey):
        super().__init__(io_capability=pairing.PairingDelegate.DISPLAY_OUTPUT_ONLY)
        self.passkey = passkey

    async def generate_passkey(self):
        return self.passkey

    async def display_number(self, number, digits):
        return None


@peer.role("bs-gen2", "--mode app|dfu [--sn HEX8] [--passkey N] [--links N]: a second-generation base station")
async def station(p):
    state = {"up": 0, "connected_ms": -1, "down_reason": -1, "writes": [], "reads": 0, "paired": 0, "downs": 0}
    le_role.watch_le_links(p, state)
    device = p.device
    sn = p.text("sn", "0D0C0B0A")
    name = "LHB-" + sn[6:8] + sn[4:6] + sn[2:4] + sn[0:2]
    passkey = p.number("passkey", 123456)
    props = gatt.Characteristic.Properties

    def writer(label):
        def on_write(connection, value):
            state["writes"].append(label + ":" + bytes(value).hex().upper())
            p.signal()
        return on_write

    def on_read(connection):
        state["reads"] += 1
        return bytes(range(0xA0, 0xA0 + 20))

    def point(uuid, label, properties, read=None, descriptors=()):
        return gatt.Characteristic(uuid, properties, "READABLE|WRITEABLE",
                                   gatt.CharacteristicValue(read=read, write=writer(label)),
                                   descriptors=list(descriptors))

    def user_description(text):
        return gatt.Descriptor(gatt.GATT_CHARACTERISTIC_USER_DESCRIPTION_DESCRIPTOR, "READABLE", text.encode())

    if p.text("mode", "app") == "dfu":
        device.add_service(gatt.Service(DFU_SERVICE, [
            point(DFU_CONTROL, "dfu", props.WRITE | props.NOTIFY),
            point(DFU_DATA, "dfu-data", props.WRITE_WITHOUT_RESPONSE),
        ]))
    else:
        device.add_service(gatt.Service(APP_SERVICE, [
            point(CHANNEL, "channel", props.READ | props.WRITE | props.NOTIFY, read=on_read,
                  descriptors=[user_description("Channel")]),
            point(POWER, "power", props.WRITE, descriptors=[user_description("Power")]),
        ]))
        device.add_service(gatt.Service(DFU_SERVICE, [point(BOOT_CONTROL, "boot", props.WRITE | props.INDICATE)]))

    device.pairing_config_factory = lambda connection: pairing.PairingConfig(
        sc=False, mitm=True, bonding=True, delegate=Display(passkey))

    def on_connection(connection):
        def on_pairing(keys):
            state["paired"] += 1
            p.signal()

        def on_disconnection(reason):
            state["downs"] += 1
            p.signal()

        connection.on("pairing", on_pairing)
        connection.on("disconnection", on_disconnection)

    device.on("connection", on_connection)

    # Notifications switched on: the channel point tells its value at once.
    def on_subscription(connection, characteristic, notify_enabled, indicate_enabled):
        if notify_enabled and str(characteristic.uuid).upper() == CHANNEL:
            asyncio.ensure_future(device.notify_subscriber(connection, characteristic, bytes([0x01, 0x02])))

    device.on("characteristic_subscription", on_subscription)
    manufacturer = bytes([7, AD_MANUFACTURER, 0x59, 0x00]) + bytes.fromhex(sn)
    links = p.number("links", 1)
    try:
        for done in range(links):
            await p.step("advertise", device.start_advertising(
                advertising_type=le_role.AdvertisingType.UNDIRECTED_CONNECTABLE_SCANNABLE,
                own_address_type=le_role.hci.OwnAddressType.PUBLIC,
                advertising_data=le_role.advertising_data(name) + manufacturer, auto_restart=False))
            await p.wait("link gone", lambda: state["downs"] > done, 120)
    finally:
        p.put("writes", ",".join(state["writes"]))
        p.put("reads", state["reads"])
        p.put("paired", state["paired"])
        le_role.report(p, state)
    return 0
