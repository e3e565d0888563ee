#pragma once

// A port table entry that names a network port behind a serial device server:
// - "tcp://HOST:PORT": a raw TCP byte stream; the line settings are the device server's;
// - "rfc2217://HOST:PORT": Telnet with COM Port Control, by which rate, data bits, parity, stop
//   bits and modem lines of the server's serial port are set from here;
// - "modbus-tcp://HOST[:PORT]": a Modbus TCP gateway to the line (MBAP frames instead of RTU
//   frames; the line settings are the gateway's); PORT is 502 when it is left out.
// HOST is a host name (resolved by the system at each connection), an IPv4 address or an IPv6
// address in brackets ("rfc2217://[::1]:7001"); PORT is 1 to 65535. The scheme is taken in any
// case; nothing may follow the port (no path, no user).

#include "SerialLibrary.h"

#include <QString>

#include <optional>

struct NetworkAddress
{
    // RawTcp, Rfc2217 or ModbusTcp; never PortKind::Local.
    using Kind = PortKind;

    Kind kind = Kind::RawTcp;
    QString host; // without brackets
    quint16 port = 0;

    // The address of text, or nothing when it is no network port or is not well formed.
    static std::optional<NetworkAddress> parse(const QString &text);
    // True when text begins like a URL ("letters://"), well formed or not: such an entry is never
    // a device path.
    static bool looksLikeUrl(const QString &text);

    // "rfc2217://[::1]:7001": the form parse() takes, brackets around an IPv6 address, the port
    // always given.
    QString toString() const;
};
