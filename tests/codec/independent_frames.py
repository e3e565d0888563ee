#!/usr/bin/python3
"""Prints Modbus RTU frames built by pymodbus (Debian's python3-pymodbus 3.0), an implementation
written outside this project, for the codec's test vectors:

    /usr/bin/python3 tests/codec/independent_frames.py

Each line: a row name, the frame's bytes without the CRC, then the whole frame as pymodbus puts it
on the line. The requests and replies are the module's own (station address, function 03 or 06,
register and value high byte first)."""

from pymodbus.factory import ClientDecoder
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.register_read_message import (ReadHoldingRegistersRequest,
                                            ReadHoldingRegistersResponse)
from pymodbus.register_write_message import WriteSingleRegisterRequest

ROWS = [
    ("ReadTemperatureStation1", ReadHoldingRegistersRequest(0x0000, 1, unit=1)),
    ("BroadcastProbeFiveRegisters", ReadHoldingRegistersRequest(0x0000, 5, unit=0)),
    ("WriteLedOnStation1", WriteSingleRegisterRequest(0x0006, 1, unit=1)),
    ("WriteInterval300Station1", WriteSingleRegisterRequest(0x000F, 300, unit=1)),
    ("ReadTemperatureStation2C", ReadHoldingRegistersRequest(0x0000, 1, unit=0x2C)),
    ("WriteRestartGuardStation1", WriteSingleRegisterRequest(0x0025, 0x5AA5, unit=1)),
    ("WriteOffsetMinus10Station1", WriteSingleRegisterRequest(0x0004, 0xFFF6, unit=1)),
    ("ReadRandomIdStationF7", ReadHoldingRegistersRequest(0x0021, 1, unit=0xF7)),
    ("ReadParityStationFF", ReadHoldingRegistersRequest(0x0023, 1, unit=0xFF)),
    ("ReplyMinusHalfDegree", ReadHoldingRegistersResponse([0xFFFB], unit=1)),
    ("Reply25Degrees", ReadHoldingRegistersResponse([0x00FA], unit=1)),
    ("ReplySensorFaultStation1", ReadHoldingRegistersResponse([0xF800], unit=1)),
    ("ProbeReplyFiveRegisters", ReadHoldingRegistersResponse([0x00FA, 1, 5, 5, 0], unit=1)),
]

framer = ModbusRtuFramer(ClientDecoder())
for name, message in ROWS:
    frame = framer.buildPacket(message)
    print(name, frame[:-2].hex(" ").upper(), "|", frame.hex(" ").upper())
