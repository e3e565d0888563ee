#!/usr/bin/python3
"""A Modbus TCP server made with pymodbus, as an independent peer of the tool: unit 1 holding the
module's registers 0 to 0x25 (register 0 holds 250, a temperature of 25.0 degrees; register 1 the
address 1; register 3 the rate code 5). It listens on 127.0.0.1 on a free port and prints
"ready PORT" once it does; then every request frame it receives is printed as one line of spaced
upper-case hex, before it is answered. Runs until it is sent SIGTERM or SIGINT.

    pymodbus_server.py
"""

import asyncio
import signal
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.framer.socket_framer import ModbusSocketFramer
from pymodbus.server.async_io import ModbusTcpServer


class LoggingFramer(ModbusSocketFramer):
    """The socket framer, printing each frame that arrives (cut by its header's length, whatever
    pieces the stream comes in) before pymodbus handles it."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._logged = b""

    def processIncomingPacket(self, data, callback, unit, **kwargs):
        self._logged += data
        while len(self._logged) >= 6:
            end = 6 + int.from_bytes(self._logged[4:6], "big")
            if len(self._logged) < end:
                break
            print(" ".join(f"{b:02X}" for b in self._logged[:end]), flush=True)
            self._logged = self._logged[end:]
        return super().processIncomingPacket(data, callback, unit, **kwargs)


def registers():
    values = [0] * 0x26
    values[0] = 250
    values[1] = 1
    values[3] = 5
    # zero_mode: register n is at address n, as on the module.
    return ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, values), zero_mode=True)


async def main():
    context = ModbusServerContext(slaves={1: registers()}, single=False)
    server = ModbusTcpServer(context, framer=LoggingFramer, address=("127.0.0.1", 0),
                             defer_start=False)
    task = asyncio.ensure_future(server.serve_forever())
    await server.serving
    port = server.server.sockets[0].getsockname()[1]
    print(f"ready {port}", flush=True)
    stop = asyncio.get_running_loop().create_future()
    for sig in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(sig, stop.set_result, None)
    await stop
    task.cancel()
    await server.server_close()


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
