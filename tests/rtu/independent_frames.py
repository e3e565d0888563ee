#!/usr/bin/python3
"""Prints Modbus RTU frames built by pymodbus (Debian's python3-pymodbus 3.0), an implementation
written outside this project, for the framing layer's test vectors:

    /usr/bin/python3 tests/rtu/independent_frames.py

Each line: a row name, the whole frame as pymodbus puts it on the line (CRC low byte first), and
for a request "| reply N": the length of its normal reply on the line, pymodbus's reply PDU size
plus the station byte and the CRC."""

from pymodbus.factory import ClientDecoder
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.pdu import ExceptionResponse
from pymodbus.register_read_message import (ReadHoldingRegistersRequest,
                                            ReadHoldingRegistersResponse)
from pymodbus.register_write_message import (WriteSingleRegisterRequest,
                                             WriteSingleRegisterResponse)

ROWS = [
    ("ReadOffsetStation1", ReadHoldingRegistersRequest(0x0004, 1, unit=1)),
    ("ReadBlockStation2C", ReadHoldingRegistersRequest(0x0004, 4, unit=0x2C)),
    ("ReadMaxCountStationF7", ReadHoldingRegistersRequest(0x0000, 125, unit=0xF7)),
    ("WriteBaudIndexStation1", WriteSingleRegisterRequest(0x0003, 11, unit=1)),
    ("WriteRestartBroadcast", WriteSingleRegisterRequest(0x0025, 0x5AA5, unit=0)),
    ("ReplyWriteBaudIndexStation1", WriteSingleRegisterResponse(0x0003, 11, unit=1)),
    ("ReplyBlockStation2C", ReadHoldingRegistersResponse([0xFF80, 0, 1, 2], unit=0x2C)),
    ("ReplyProbeBroadcast", ReadHoldingRegistersResponse([0x00FA, 1, 1, 5, 0], unit=0)),
    ("ExceptionIllegalFunction", ExceptionResponse(0x04, 0x01, unit=1)),
    ("ExceptionIllegalAddressRead", ExceptionResponse(0x03, 0x02, unit=1)),
    ("ExceptionIllegalValueWrite", ExceptionResponse(0x06, 0x03, unit=0x2C)),
    ("ExceptionDeviceFailureRead", ExceptionResponse(0x03, 0x04, unit=0xF7)),
    ("ExceptionBusyWriteBroadcast", ExceptionResponse(0x06, 0x06, unit=0)),
]

framer = ModbusRtuFramer(ClientDecoder())
for name, message in ROWS:
    line = name + " " + framer.buildPacket(message).hex(" ").upper()
    if type(message).__name__.endswith("Request"):
        line += " | reply " + str(message.get_response_pdu_size() + 3)
    print(line)
