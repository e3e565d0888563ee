#!/usr/bin/env python3
"""The real service over virtual buses, for the dashboard's test in a browser.

    dashboard_service.py TKV40D TKV40_SIM

Starts two virtual buses (tkv40-sim): bus1 with modules at stations 1 to 3, at different
temperatures that wander, and bus2 whose only module is silent; and tkv40d polling both each
half second, its HTTP side on a free port and its history in a scratch folder. Prints
"http://127.0.0.1:PORT/" as its first line once the service serves; on SIGTERM or SIGINT stops
the service and the buses by their process ids, the service first.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DEADLINE = 60.0  # seconds, for the service to serve: the machine may be loaded


def start_bus(sim, folder, name, stations, temperature, silent=()):
    link = os.path.join(folder, name)
    silence = os.path.join(folder, name + ".silent")
    with open(silence, "w") as f:
        f.write(",".join(str(s) for s in silent))
    args = [sim, "--link", link, "--seed", "3", "--temperature", temperature, "--wander", "0.3",
            "--silence", silence]
    for s in stations:
        args += ["--address", str(s)]
    process = subprocess.Popen(args, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
    if process.stdout.readline().strip() != link:
        raise RuntimeError(f"tkv40-sim did not make {link}")
    return process, link


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    daemon, sim = argv[1], argv[2]
    folder = tempfile.mkdtemp(prefix="tkv40-dashboard-service-")
    processes = []
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(True))
    try:
        bus1, link1 = start_bus(sim, folder, "bus1", [1, 2, 3], "21.5")
        bus2, link2 = start_bus(sim, folder, "bus2", [1], "20.0", silent=[1])
        processes += [bus1, bus2]
        config = os.path.join(folder, "tkv40d.conf")
        with open(config, "w") as f:
            f.write(f"[service]\nname = dashboard\n"
                    f"[port.bus1]\npath = {link1}\nstations = 1-3\ninterval = 0.5\n"
                    f"[port.bus2]\npath = {link2}\nstations = 1\ninterval = 0.5\n"
                    f"[http]\nlisten = 127.0.0.1:0\n"
                    f"[history]\npath = {os.path.join(folder, 'history.sqlite')}\n")
        log = open(os.path.join(folder, "tkv40d.log"), "w+")
        service = subprocess.Popen([daemon, "--config", config], stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=log)
        processes.insert(0, service)
        end = time.monotonic() + DEADLINE
        port = None
        while port is None and time.monotonic() < end and service.poll() is None:
            with open(log.name) as said:
                m = re.search(r"HTTP on 127\.0\.0\.1:([0-9]+)", said.read())
            port = m and m.group(1)
            if port is None:
                time.sleep(0.05)
        if port is None:
            with open(log.name) as said:
                raise RuntimeError("tkv40d did not serve: " + said.read())
        print(f"http://127.0.0.1:{port}/", flush=True)
        while not stopping and service.poll() is None:
            signal.pause()
        return 0
    finally:
        for process in processes:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=DEADLINE)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
