"""The peer library: one process that runs an independent Bluetooth host stack, Bumble (from PyPI,
installed by scripts/setup into the build folder's virtual environment), on one controller and
plays one scripted role against our stack node. Bumble is a black box here, driven through its
public API only.

    python tests/peers --transport unix:<socket> --role NAME [--<option> VALUE ...]

* The library opens the transport, powers the host on and prints "address=<bd_addr>" first, so a
  test can start our node against it as soon as it reads that line.
* Results are "key=value" lines on standard output, as our node prints them
  (tests/support/results.h). At the end the library adds the ACL links it saw (link_ups,
  link_downs, link_down_reason), end_ms and status: "done", or "stopped" after SIGTERM.
* Every step has a time limit (Peer.step and Peer.wait); a step that runs out prints
  "error=<step> timed out" and ends the role.
* --le 1 turns the host's LE side on (off by default, as the BR/EDR roles want it).
* --snoop FILE writes the peer's HCI traffic to FILE in btsnoop format.
* Once its role has ended the peer stays until its links are gone, but no longer than --linger-ms
  (60 s): the other side may still be closing them, and btvirt tells it nothing once we are gone.
  SIGTERM ends it at once.
* A role is a coroutine registered under a name from a file named *_role.py in this folder:

      @peer.role("l2cap-server", "--psm N [--mtu N]")
      async def serve(p: peer.Peer) -> int: ...; return 0
"""

import asyncio
import signal
import sys
import time

from bumble.device import Device, DeviceConfiguration
from bumble.snoop import create_snooper
from bumble.transport import open_transport
from bumble.transport.common import SnoopingTransport

# Limits end a hang: a step on a busy machine takes far less.
STEP_LIMIT_S = 60.0
LINGER_MS = 60000
EXIT_SIGTERM = 128 + signal.SIGTERM
EXIT_USAGE = 2

_roles = {}


class StepTimeout(Exception):
    """A step ran out of time; the role ends and the library reports it."""


def role(name, usage):
    """Registers the decorated coroutine as the role `name`."""

    def register(script):
        _roles[name] = (script, usage)
        return script

    return register


class Peer:
    """What a role script gets: options, results, time-limited waits and the Bumble device."""

    def __init__(self, options):
        self.options = options
        self.device = None
        self.link_ups = 0
        self.link_downs = 0
        self.link_down_reason = -1
        self._t0 = time.monotonic()
        self._changed = asyncio.Event()

    # ----- Options ("--key value"; keys without the dashes) ---------------------------------------
    def text(self, key, fallback=""):
        return self.options.get(key, fallback)

    def number(self, key, fallback):
        """Decimal or 0x hex; `fallback` when missing or not a number."""
        try:
            return int(self.options[key], 0)
        except (KeyError, ValueError):
            return fallback

    # ----- Results --------------------------------------------------------------------------------
    def put(self, key, value):
        print(f"{key}={value}", flush=True)

    def now_ms(self):
        return int((time.monotonic() - self._t0) * 1000)

    # ----- Steps ----------------------------------------------------------------------------------
    async def step(self, name, awaitable, limit_s=STEP_LIMIT_S):
        """Awaits `awaitable` for at most `limit_s` seconds."""
        try:
            return await asyncio.wait_for(awaitable, limit_s)
        except asyncio.TimeoutError:
            raise StepTimeout(name) from None

    def signal(self):
        """Callbacks call this after changing state that a wait may be looking at."""
        self._changed.set()

    async def wait(self, name, done, limit_s=STEP_LIMIT_S):
        """Returns once `done()` holds; StepTimeout when `limit_s` seconds pass first."""
        deadline = time.monotonic() + limit_s
        while True:
            self._changed.clear()
            if done():
                return
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise StepTimeout(name)
            try:
                await asyncio.wait_for(self._changed.wait(), remaining)
            except asyncio.TimeoutError:
                pass

    def links_up(self):
        return self.link_ups - self.link_downs

    # ----- The library's own steps ----------------------------------------------------------------
    def _on_connection(self, connection):
        self.link_ups += 1
        self.put("link_up_ms", self.now_ms())

        def on_disconnection(reason):
            self.link_downs += 1
            self.link_down_reason = int(reason)
            self.put("link_down_ms", self.now_ms())
            self.signal()

        connection.on(connection.EVENT_DISCONNECTION, on_disconnection)
        self.signal()

    async def _run(self, script, transport_name):
        transport = await self.step("open transport", open_transport(transport_name))
        snoop = self.text("snoop")
        if snoop:
            transport = SnoopingTransport.create_with(transport, create_snooper(f"btsnoop:file:{snoop}"))
        async with transport:
            config = DeviceConfiguration(
                name="corvane-peer",
                classic_enabled=True,
                le_enabled=self.number("le", 0) != 0,
                connectable=True,
                discoverable=False,
            )
            self.device = Device.from_config_with_hci(config, transport.source, transport.sink)
            self.device.on(self.device.EVENT_CONNECTION, self._on_connection)
            await self.step("power on", self.device.power_on())
            # A test may start our node once it reads this line, so it comes first.
            self.put("address", self.device.public_address.to_string(False))
            rc = 0
            try:
                rc = await script(self)
            except StepTimeout as e:
                self.put("error", f"{e} timed out")
                rc = 1
            except Exception as e:  # Bumble's own errors (a failed page, a refused channel)
                self.put("error", f"{type(e).__name__}: {e}".replace("\n", " "))
                rc = 1
            try:
                await self.wait("linger", lambda: self.links_up() <= 0, self.number("linger-ms", LINGER_MS) / 1000)
            except StepTimeout:
                self.put("linger_expired", 1)
            return rc

    def _report_end(self, status):
        self.put("link_ups", self.link_ups)
        self.put("link_downs", self.link_downs)
        self.put("link_down_reason", self.link_down_reason)
        self.put("end_ms", self.now_ms())
        self.put("status", status)


def _load_roles():
    import importlib
    import pathlib

    for path in sorted(pathlib.Path(__file__).parent.glob("*_role.py")):
        importlib.import_module(path.stem)


def _usage():
    lines = ["usage: python tests/peers --transport unix:<socket> --role NAME [role options]", "roles:"]
    lines += [f"  {name:<16} {usage}" for name, (_, usage) in sorted(_roles.items())]
    print("\n".join(lines), file=sys.stderr)
    return EXIT_USAGE


async def _main(options):
    p = Peer(options)
    script = _roles[options["role"]][0]
    task = asyncio.current_task()
    stopped = False

    def on_sigterm():
        nonlocal stopped
        stopped = True
        task.cancel()

    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, on_sigterm)
    try:
        rc = await p._run(script, options["transport"])
    except StepTimeout as e:
        p.put("error", f"{e} timed out")
        rc = 1
    except asyncio.CancelledError:
        if not stopped:
            raise
    if stopped:
        p._report_end("stopped")
        return EXIT_SIGTERM
    p._report_end("done")
    return rc


def main(argv):
    _load_roles()
    args = argv[1:]
    if len(args) % 2 or any(not k.startswith("--") or len(k) < 3 for k in args[0::2]):
        return _usage()
    options = {k[2:]: v for k, v in zip(args[0::2], args[1::2])}
    if options.get("role") not in _roles or not options.get("transport"):
        return _usage()
    return asyncio.run(_main(options))
