/*
 * Turns a port table entry into kind, host and port, and back into text. parse() works from left
 * to right, scheme, host, then port, and gives nothing at the first part that does not fit.
 * looksLikeUrl() tests the beginning alone, so a text can pass it and still fail parse(); that
 * difference marks a malformed address.
 */
#include "NetworkAddress.h"

#include "MbapClient.h"

#include <QRegularExpression>

#include <arpa/inet.h>

namespace {

const QString RawScheme = QStringLiteral("tcp");
const QString TelnetScheme = QStringLiteral("rfc2217");
const QString ModbusScheme = QStringLiteral("modbus-tcp");

// An IPv6 address in text, with or without a zone ("fe80::1%eth0"): the system's own parser,
// so that the port table needs no network library.
bool isIpv6Address(const QString &host)
{
    // inet_pton takes no zone, so "fe80::1%eth0" is tested as "fe80::1"; a '%' with nothing after
    // it is refused.
    const QString address = host.section(QLatin1Char('%'), 0, 0);
    if (address.isEmpty() || (host.contains(QLatin1Char('%')) && host.endsWith(QLatin1Char('%'))))
        return false;
    in6_addr parsed {};
    return ::inet_pton(AF_INET6, address.toLatin1().constData(), &parsed) == 1;
}

} // namespace

bool NetworkAddress::looksLikeUrl(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    return scheme.match(text.trimmed()).hasMatch();
}

std::optional<NetworkAddress> NetworkAddress::parse(const QString &text)
{
    const QString url = text.trimmed();
    const qsizetype sep = url.indexOf(QLatin1String("://"));
    // -1 means there is no "://", 0 that the scheme before it is empty.
    if (sep <= 0)
        return std::nullopt;
    const QString scheme = url.left(sep).toLower();
    NetworkAddress address;
    if (scheme == RawScheme)
        address.kind = Kind::RawTcp;
    else if (scheme == TelnetScheme)
        address.kind = Kind::Rfc2217;
    else if (scheme == ModbusScheme)
        address.kind = Kind::ModbusTcp;
    else
        return std::nullopt;

    const QString rest = url.mid(sep + 3);
    const bool optionalPort = address.kind == Kind::ModbusTcp;
    QString host;
    QString port;
    if (rest.startsWith(QLatin1Char('['))) {
        // An IPv6 address: "[addr]:port" (or "[addr]" where the port may be left out).
        const qsizetype close = rest.indexOf(QLatin1Char(']'));
        const bool portLeftOut = optionalPort && close == rest.size() - 1;
        if (close < 0 || (!portLeftOut && rest.mid(close + 1, 1) != QLatin1String(":")))
            return std::nullopt;
        // In "[::1]:7001" close is 4: the host is the 3 characters from index 1, and the port
        // starts at index 6, past "]:".
        host = rest.mid(1, close - 1);
        port = portLeftOut ? QString::number(tkv::mbap::DefaultTcpPort) : rest.mid(close + 2);
        if (!isIpv6Address(host))
            return std::nullopt;
    } else {
        const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
        // A colon at 0 means an empty host; no colon at all is accepted for the Modbus scheme
        // alone.
        if (colon == 0 || (colon < 0 && !optionalPort))
            return std::nullopt;
        host = colon < 0 ? rest : rest.left(colon);
        port = colon < 0 ? QString::number(tkv::mbap::DefaultTcpPort) : rest.mid(colon + 1);
        // A name or an IPv4 address: letters, digits, dots, hyphens and underscores only, so an
        // IPv6 address without brackets, a user part or a path is refused.
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9._-]+$"));
        if (!name.match(host).hasMatch())
            return std::nullopt;
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    // Five digits at most keep toInt() from overflowing; "99999" passes here and falls to the
    // range check below.
    if (!digits.match(port).hasMatch())
        return std::nullopt;
    const int number = port.toInt();
    if (number < 1 || number > 65535)
        return std::nullopt;
    address.host = host;
    address.port = quint16(number);
    return address;
}

QString NetworkAddress::toString() const
{
    const QString scheme = kind == Kind::RawTcp ? RawScheme
        : kind == Kind::Rfc2217                 ? TelnetScheme
                                                : ModbusScheme;
    // The name pattern in parse() lets no colon through, so in a parsed address a colon marks
    // IPv6.
    const bool v6 = host.contains(QLatin1Char(':'));
    return scheme + QLatin1String("://") + (v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host)
        + QLatin1Char(':') + QString::number(port);
}
