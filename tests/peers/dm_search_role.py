"""Device-manager search roles of the peer, the counterparts of our node's dm-search role
(tests/bta/dm/dm_search_role.cpp).

  dm-target   discoverable and connectable as --device-name TEXT (bumble-peer) with class of device
              --class N (0x240404), holding one serial-port record (class 0x1101); waits for a
              link to come and go, then for --quiet-ms (3000) without one.
  eir-reader  inquires (extended inquiry results) until it has heard --peer, and reports what that
              device's EIR says, as this host decodes it.

Results (eir-reader): eir_name (the local name, complete or shortened), eir_name_complete (1/0),
  eir_uuid16 (the 16-bit service classes, 4 hex digits each, comma-separated, in EIR order),
  eir_uuid128 (the 128-bit ones, as this host writes a UUID), eir_class (6 hex digits).
"""
import asyncio

from bumble import hci
from bumble.core import AdvertisingData

import peer
import sdp_role

DEFAULT_CLASS = 0x240404  # audio, wearable headset
RECORD_HANDLE = 0x00010001


@peer.role("dm-target", "[--device-name TEXT] [--class N] [--quiet-ms N]: found, named and searched")
async def target(p):
    device = p.device
    name = p.text("device-name", "bumble-peer").encode()
    await p.step("local name", device.send_command(hci.HCI_Write_Local_Name_Command(local_name=name.ljust(248, b"\0"))))
    await p.step("class of device", device.send_command(
        hci.HCI_Write_Class_Of_Device_Command(class_of_device=p.number("class", DEFAULT_CLASS))))
    device.sdp_service_records = {RECORD_HANDLE: sdp_role.serial_port_record(RECORD_HANDLE, 9)}
    await p.step("discoverable", device.set_discoverable(True))
    p.put("ready", 1)
    await p.wait("link up", lambda: p.link_ups > 0, 60)
    await p.wait("link down", lambda: p.links_up() <= 0, 60)
    # The node may page again for the discovery after the search.
    quiet_s = p.number("quiet-ms", 3000) / 1000
    while True:
        downs = p.link_downs
        try:
            await p.wait("quiet", lambda: p.link_ups > downs, quiet_s)
        except peer.StepTimeout:
            return 0
        await p.wait("link down", lambda: p.links_up() <= 0, 60)


@peer.role("eir-reader", "--peer ADDR: reports the EIR of --peer's inquiry response")
async def read_eir(p):
    device = p.device
    wanted = p.text("peer").upper()
    heard = asyncio.get_running_loop().create_future()

    def on_result(address, class_of_device, data, rssi):
        if address.to_string(False).upper() == wanted and not heard.done():
            heard.set_result((class_of_device, data))

    device.on("inquiry_result", on_result)
    await p.step("inquiry mode", device.send_command(hci.HCI_Write_Inquiry_Mode_Command(inquiry_mode=2)))
    await p.step("start discovery", device.start_discovery())
    class_of_device, data = await p.step("peer heard", heard, 60)
    await p.step("stop discovery", device.stop_discovery())
    eir = data if isinstance(data, AdvertisingData) else AdvertisingData.from_bytes(bytes(data))
    complete = eir.get(AdvertisingData.COMPLETE_LOCAL_NAME)
    shortened = eir.get(AdvertisingData.SHORTENED_LOCAL_NAME)
    name = complete if complete is not None else shortened
    if isinstance(name, (bytes, bytearray)):
        name = name.decode(errors="replace")
    p.put("eir_name", name if name is not None else "")
    p.put("eir_name_complete", 1 if complete is not None else 0)
    uuid16 = []
    for kind in (AdvertisingData.COMPLETE_LIST_OF_16_BIT_SERVICE_CLASS_UUIDS,
                 AdvertisingData.INCOMPLETE_LIST_OF_16_BIT_SERVICE_CLASS_UUIDS):
        for uuid in eir.get(kind) or []:
            uuid16.append(bytes(uuid.to_bytes())[::-1].hex())
    uuid128 = []
    for kind in (AdvertisingData.COMPLETE_LIST_OF_128_BIT_SERVICE_CLASS_UUIDS,
                 AdvertisingData.INCOMPLETE_LIST_OF_128_BIT_SERVICE_CLASS_UUIDS):
        for uuid in eir.get(kind) or []:
            uuid128.append(str(uuid).upper())
    p.put("eir_uuid16", ",".join(uuid16))
    p.put("eir_uuid128", ",".join(uuid128))
    p.put("eir_class", f"{class_of_device:06x}")
    return 0
