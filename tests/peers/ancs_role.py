"""The phone's notification service as our notification client sees it (the ancs-client role of
tests/services/phone/ancs_role.cpp), started with --le 1.

  ancs-phone  advertises connectable with --name (corvane-phone) and serves the notification
              service: the control point (write), the notification source and the data source
              (notify, each with its client configuration).
              It pairs as a phone does (display and yes/no, Secure Connections, MITM protection;
              it accepts the number it is shown). Once both sources are subscribed it notifies one
              SMS (UID 0x0A0B0C0D) on the notification source and answers each control-point
              request in 20-byte values on the data source; it stays until the link is gone.
              Its advertisement says it is LE only. With --rux 1 it also hosts the companion's
              settings service, whose settings characteristic (write, notify) answers each value
              written with --rux-text.

Results: cccd (the subscriptions in the order they came, "DS" / "NS" / "RUX"), rux (the settings
values written, after their first byte, "|" between), cp (each control-point
request as hex, "|" between), expected (the record a whole exchange of the SMS gives, hex with
spaces, as our client reports it), compared, paired.
"""
import asyncio

from bumble import gatt, pairing

import le_role
import le_sec_role
import peer
import sec_role

SERVICE = "7905F431-B5CE-4E99-A40F-4B1E122D00D0"
CONTROL_POINT = "69D1D8F3-45E1-49A8-9821-9BBDFDAAD9D9"
NOTIFICATION_SOURCE = "9FBF120D-6301-42D9-8C58-25E699A21DBD"
DATA_SOURCE = "22EAC6E9-24D6-4BB5-BE44-B36ACE7C7BFB"
RUX_SERVICE = "7905F431-B5CE-4E99-A40F-4B1E122D0000"
RUX_SETTINGS = "08590F7E-DB05-467E-8757-72F6FAEB13D4"

UID = 0x0A0B0C0D
APP_ID = b"com.apple.MobileSMS"
APP_NAME = b"Messages"
ATTRIBUTES = [(1, b"Ann"), (2, b""), (3, b"See you at 5"), (4, b"12"), (5, b"20261216T130000")]


def attribute_list(attributes):
    out = b""
    for attribute_id, data in attributes:
        out += bytes([attribute_id]) + len(data).to_bytes(2, "little") + data
    return out


def notification_reply(uid):
    return b"\x00" + uid.to_bytes(4, "little") + attribute_list([(0, APP_ID)] + ATTRIBUTES)


def app_reply():
    return b"\x01" + APP_ID + b"\x00" + attribute_list([(0, APP_NAME)])


def record(ntf, app):
    return len(ntf).to_bytes(2, "little") + ntf + len(app).to_bytes(2, "little") + app


@peer.role("ancs-phone", "[--name TEXT] [--rux 1 [--rux-text TEXT]]: serves the notification service above, "
           "pairs as a phone")
async def serve(p):
    state = le_sec_role.new_state()
    state.update({"cccd": [], "cp": [], "requests": [], "rux": []})
    le_role.watch_le_links(p, state)
    p.device.pairing_config_factory = lambda connection: pairing.PairingConfig(
        sc=True, mitm=True, bonding=True,
        delegate=sec_role.AcceptingUser(p, pairing.PairingDelegate.DISPLAY_OUTPUT_AND_YES_NO_INPUT, state))
    p.device.on(p.device.EVENT_CONNECTION, lambda connection: le_sec_role.watch(p, state, connection))

    def on_control_point(connection, value):
        state["cp"].append(bytes(value).hex())
        state["requests"].append((connection, bytes(value)))
        p.signal()

    props = gatt.Characteristic.Properties
    control_point = gatt.Characteristic(CONTROL_POINT, props.WRITE, "WRITEABLE",
                                        gatt.CharacteristicValue(write=on_control_point))
    notification_source = gatt.Characteristic(NOTIFICATION_SOURCE, props.NOTIFY, "READABLE", b"")
    data_source = gatt.Characteristic(DATA_SOURCE, props.NOTIFY, "READABLE", b"")

    def subscribed(name):
        def on_subscription(connection, notify_enabled, indicate_enabled):
            if notify_enabled:
                state["cccd"].append(name)
                p.signal()
        return on_subscription

    notification_source.on(notification_source.EVENT_SUBSCRIPTION, subscribed("NS"))
    data_source.on(data_source.EVENT_SUBSCRIPTION, subscribed("DS"))
    p.device.add_service(gatt.Service(SERVICE, [control_point, notification_source, data_source]))
    if p.number("rux", 0):
        rux_text = p.text("rux-text", '{"msg_type":"filters","metadata":[{"sms":true}]}').encode()
        settings = None

        def on_settings(connection, value):
            state["rux"].append(bytes(value)[1:].decode(errors="replace"))
            p.signal()
            # The companion answers the version with its settings.
            asyncio.ensure_future(p.device.notify_subscriber(connection, settings, rux_text, force=True))

        settings = gatt.Characteristic(RUX_SETTINGS, props.WRITE | props.NOTIFY, "READABLE|WRITEABLE",
                                       gatt.CharacteristicValue(write=on_settings))
        settings.on(settings.EVENT_SUBSCRIPTION, subscribed("RUX"))
        p.device.add_service(gatt.Service(RUX_SERVICE, [settings]))
    expected = record(notification_reply(UID), app_reply())
    p.put("expected", " ".join(f"{b:02X}" for b in expected))

    await p.step("advertise", p.device.start_advertising(
        advertising_type=le_role.AdvertisingType.UNDIRECTED_CONNECTABLE_SCANNABLE,
        own_address_type=le_role.hci.OwnAddressType.PUBLIC,
        advertising_data=le_role.advertising_data(p.text("name", "corvane-phone"))))
    try:
        await p.wait("le link", lambda: state["up"] == 1)
        sources = lambda: "DS" in state["cccd"] and "NS" in state["cccd"]  # noqa: E731
        await p.wait("subscriptions", lambda: sources() or state["down_reason"] >= 0, 120)
        connection = next(iter(p.device.connections.values()), None)
        if connection is not None and state["down_reason"] < 0:
            event_added_sms = bytes([0, 0, 4, 1]) + UID.to_bytes(4, "little")
            await p.step("notify", p.device.notify_subscriber(connection, notification_source, event_added_sms))
            while state["down_reason"] < 0:
                await p.wait("request", lambda: state["requests"] or state["down_reason"] >= 0, 120)
                if not state["requests"]:
                    break
                connection, request = state["requests"].pop(0)
                if request[:1] == b"\x00" and request[1:5] == UID.to_bytes(4, "little"):
                    reply = notification_reply(UID)
                elif request[:1] == b"\x01" and request[1:1 + len(APP_ID)] == APP_ID:
                    reply = app_reply()
                else:
                    continue
                for at in range(0, len(reply), 20):
                    await p.step("notify", p.device.notify_subscriber(connection, data_source, reply[at:at + 20]))
    finally:
        p.put("cccd", ",".join(state["cccd"]))
        p.put("cp", "|".join(state["cp"]))
        p.put("rux", "|".join(state["rux"]))
        le_sec_role.report(p, state)
    return 0
