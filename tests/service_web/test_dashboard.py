#!/usr/bin/env python3
"""The dashboard in headless Chromium, driven over the DevTools protocol.

    test_dashboard.py FAKE_WEB_SERVER [--screenshot PNG]
    test_dashboard.py --service TKV40D TKV40_SIM [--screenshot PNG]

Starts the fake service (FAKE_WEB_SERVER), or with --service the real tkv40d over virtual
buses (tests/daemon/dashboard_service.py), and Chromium with a profile of its own, opens the
dashboard, and checks: one card per module of the bus, up and down as the bus has them, the
silent port's words and fix, the chart's points growing as readings arrive, a line for each
module with readings, the day's and the hour's charts from the history (the fake's holds a day;
the real service's only what it polled since its start), and no error on the console (a script
error, a refused Content-Security-Policy, a failed load). With --screenshot, the page is saved
as a PNG (scripts/dashboard-screenshot.sh keeps one in docs/). Both processes are stopped by
their process ids. Prints "N passed, N failed" last.
"""

import base64
import json
import re
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

DEADLINE = 60.0  # seconds, for anything to come: the machine may be loaded


class WebSocket:
    """A client of RFC 6455 over a raw socket: text frames out (masked), frames in."""

    def __init__(self, host, port, path):
        self.sock = socket.create_connection((host, port), timeout=DEADLINE)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: {host}:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
                          .encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise ConnectionError("DevTools closed during the handshake")
            head += chunk
        status, _, self.pending = head.partition(b"\r\n\r\n")
        if b" 101 " not in status.split(b"\r\n")[0]:
            raise ConnectionError("DevTools refused the websocket: " + status.decode(errors="replace"))

    def _take(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise ConnectionError("DevTools closed the websocket")
            self.pending += chunk
        data, self.pending = self.pending[:n], self.pending[n:]
        return data

    def _send_frame(self, opcode, payload):
        header = bytes([0x80 | opcode])  # FIN
        n = len(payload)
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 1 << 16:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        mask = os.urandom(4)  # a client masks every frame
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def send(self, text):
        self._send_frame(0x1, text.encode())

    def receive(self):
        """The next whole text message (fragments joined); pings answered, closes raised."""
        message = b""
        while True:
            first, second = self._take(2)
            n = second & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._take(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._take(8))[0]
            mask = self._take(4) if second & 0x80 else None
            payload = self._take(n)
            if mask:
                payload = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
            opcode = first & 0x0F
            if opcode == 0x8:
                raise ConnectionError("DevTools closed the websocket")
            if opcode == 0x9:  # ping: a pong with its payload
                self._send_frame(0xA, payload)
                continue
            if opcode in (0x1, 0x2, 0x0):
                message += payload
                if first & 0x80:
                    return message.decode()


class Page:
    """One tab, through the browser's DevTools endpoint, with its console collected."""

    def __init__(self, socket_):
        self.ws = socket_
        self.next_id = 0
        self.errors = []
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        for domain in ("Runtime", "Log", "Page"):
            self.call(domain + ".enable", session=True)

    def call(self, method, params=None, session=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = self.session
        self.ws.send(json.dumps(message))
        while True:
            reply = json.loads(self.ws.receive())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})
            self.note(reply)

    def note(self, event):
        method, params = event.get("method"), event.get("params", {})
        if method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            self.errors.append("console: " + " ".join(str(a.get("value", a.get("description")))
                                                      for a in params.get("args", [])))
        elif method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            self.errors.append("exception: " + details.get("exception", {}).get(
                "description", details.get("text", "?")))
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            entry = params["entry"]
            self.errors.append(f"log ({entry.get('source')}): {entry.get('text')} {entry.get('url', '')}")

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                                "awaitPromise": True}, session=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, what):
        """The expression's value once it is truthy; fails after the deadline."""
        end = time.monotonic() + DEADLINE
        while time.monotonic() < end:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.1)
        raise AssertionError(f"not within {DEADLINE:.0f} s: {what} ({expression})")


def start_chromium(profile):
    arguments = ["chromium", "--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 f"--user-data-dir={profile}", "--remote-debugging-port=0", "about:blank"]
    if os.geteuid() == 0:
        arguments.insert(1, "--no-sandbox")  # Chromium refuses its sandbox to root
    env = dict(os.environ, HOME=profile, XDG_CONFIG_HOME=os.path.join(profile, "config"),
               XDG_CACHE_HOME=os.path.join(profile, "cache"),
               XDG_DATA_HOME=os.path.join(profile, "data"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    log = open(os.path.join(profile, "chromium.log"), "wb")
    process = subprocess.Popen(arguments, stdout=log, stderr=log, stdin=subprocess.DEVNULL, env=env)
    # Chromium writes the port it picked and the browser's path once it listens.
    active = os.path.join(profile, "DevToolsActivePort")
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        if process.poll() is not None:
            raise RuntimeError("chromium ended: " + open(os.path.join(profile, "chromium.log")).read()[-2000:])
        try:
            port, path = open(active).read().split("\n")[:2]
            if port and path:
                return process, int(port), path
        except (FileNotFoundError, ValueError):
            pass
        time.sleep(0.05)
    raise RuntimeError("chromium did not open its DevTools port")


def stop(process):
    if process and process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# What the page should show of each kind of service: its command, the lines of the chart, and
# whether its history reaches a day back.
FAKE = {"lines": 5, "day": True}
REAL = {"lines": 3, "day": False}


def run_checks(command, expect, screenshot):
    passed, failed = 0, 0
    profile = tempfile.mkdtemp(prefix="tkv40-dashboard-")
    server = chromium = None
    try:
        server = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                  text=True)
        url = server.stdout.readline().strip()
        if not url.startswith("http://127.0.0.1:"):
            raise RuntimeError(f"the fake service said {url!r}")
        chromium, port, path = start_chromium(profile)
        page = Page(WebSocket("127.0.0.1", port, path))
        page.call("Emulation.setDeviceMetricsOverride",
                  {"width": 1280, "height": 1000, "deviceScaleFactor": 1, "mobile": False}, session=True)
        page.call("Page.navigate", {"url": url}, session=True)

        modules = json.loads(page.wait_for(
            "document.readyState === 'complete' && fetch('api/modules').then(r => r.text())",
            "the page and /api/modules"))["modules"]
        checks = []

        def check(name, condition, detail=""):
            checks.append((name, bool(condition), detail))

        cards = page.wait_for(f"document.querySelectorAll('.card').length === {len(modules)} && "
                              "document.querySelectorAll('.card').length", "one card per module")
        check("one card per module of the bus", cards == len(modules), f"{cards} cards")
        states = page.evaluate("[...document.querySelectorAll('.card')].map(c => "
                               "c.dataset.port + ' ' + c.dataset.station + ' ' + c.dataset.state)")
        expected = [f"{m['port']} {m['station']} {'up' if m['up'] else ('waiting' if m['lastReply'] is None else 'down')}"
                    for m in modules]
        check("each card up or down as its module", sorted(states) == sorted(expected),
              f"{states} against {expected}")
        silent = page.wait_for("document.querySelector('.silent') && "
                               "document.querySelector('.silent').textContent", "the silent port")
        check("the silent port's words and fix", "silence: no module answers" in silent
              and "A and B are not swapped" in silent, silent)
        temperatures = page.evaluate("[...document.querySelectorAll('.card .temp')]"
                                     ".map(t => t.textContent)")
        check("temperatures shown in tenths",
              all(re.fullmatch(r"-?\d+\.\d|–", t) for t in temperatures), str(temperatures))

        first = page.wait_for("Number(document.getElementById('chart').dataset.points)",
                              "points in the chart")
        later = page.wait_for(f"Number(document.getElementById('chart').dataset.points) > {first} "
                              "&& Number(document.getElementById('chart').dataset.points)",
                              "more points in the chart")
        check("the chart's points grow as readings arrive", later > first, f"{first} then {later}")
        paths = page.evaluate("document.querySelectorAll('#chart path.series').length")
        check("a line for each module with readings", paths == expect["lines"], f"{paths} lines")

        # The oldest point drawn, in hours before now; none while the chart is empty (as it is
        # between a change of range and the history's answer).
        oldest = ("(document.getElementById('chart').dataset.oldest ? (Date.now() - "
                  "Number(document.getElementById('chart').dataset.oldest)) / 3600e3 : null)")
        # The real service's history starts with the run: its oldest point is the run's first.
        title_is = "document.getElementById('chart-title').textContent.includes('{}')"
        page.evaluate("document.querySelector('.range[data-range=\"86400\"]').click()")
        if expect["day"]:
            hours = page.wait_for(f"{oldest} > 23 && {oldest}", "the day's chart")
        else:
            hours = page.wait_for(f"{title_is.format('24 hours')} && {oldest} !== null && "
                                  f"{oldest} < 0.5 && {oldest}", "the day's chart")
        title = page.evaluate("document.getElementById('chart-title').textContent")
        check("the day's chart from the history", "24 hours" in title and hours <= 24.01,
              f"{title}, {hours:.2f} h")
        page.evaluate("document.querySelector('.range[data-range=\"3600\"]').click()")
        if expect["day"]:
            hours = page.wait_for(f"{oldest} < 1.01 && {oldest} > 0.9 && {oldest}",
                                  "the hour's chart")
        else:
            hours = page.wait_for(f"!{title_is.format('24 hours')} && {oldest} !== null && "
                                  f"{oldest} < 0.5 && {oldest}", "the hour's chart")
        check("the hour's chart again", hours, f"{hours:.2f} h")

        # Whatever the console said meanwhile; one more round trip collects late events.
        page.evaluate("1")
        check("no error on the console", not page.errors, "; ".join(page.errors))

        if screenshot:
            height = page.evaluate("document.documentElement.scrollHeight")
            page.call("Emulation.setDeviceMetricsOverride",
                      {"width": 1280, "height": int(height), "deviceScaleFactor": 1, "mobile": False},
                      session=True)
            page.wait_for("new Promise(r => setTimeout(() => r(true), 500))", "the page laid out again")
            shot = page.call("Page.captureScreenshot", {"format": "png"}, session=True)
            with open(screenshot, "wb") as f:
                f.write(base64.b64decode(shot["data"]))

        for name, ok, detail in checks:
            print(("ok   " if ok else "FAIL ") + name + ("" if ok else f": {detail}"))
            passed += ok
            failed += not ok
    except Exception as e:  # the run itself failed: that is a failure, with what happened
        print(f"FAIL the dashboard run: {type(e).__name__}: {e}")
        failed += 1
    finally:
        stop(chromium)
        stop(server)
        shutil.rmtree(profile, ignore_errors=True)
    return passed, failed


def main(argv):
    args = argv[1:]
    screenshot = None
    if len(args) >= 2 and args[-2] == "--screenshot":
        screenshot = args[-1]
        args = args[:-2]
    if len(args) == 1:
        command, expect = [args[0], "--interval-ms", "300"], FAKE
    elif len(args) == 3 and args[0] == "--service":
        launcher = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "daemon",
                                "dashboard_service.py")
        command, expect = [sys.executable, launcher, args[1], args[2]], REAL
    else:
        sys.exit(__doc__)
    if not shutil.which("chromium"):
        print("chromium is not installed (scripts/setup.sh test installs it)")
        return 1
    passed, failed = run_checks(command, expect, screenshot)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
