// The port table: a ports.conf text gives numbers 1 to 100 only, each with a device path, the
// later line for a number winning, comments changing nothing; and the natural
// order of device names is a strict weak order (irreflexive, asymmetric, transitive, and
// incomparability transitive) over names of any characters, so the table's sort is defined.

#include "FuzzSupport.h"
#include "PortTable.h"

#include <QStringList>

using tkv::fuzz::Reader;

namespace {

// A ports.conf text: every number it gives is 1 to 100 with a device path (absolute, or put
// under /dev); comment and blank lines change nothing; a line added at the end wins for its
// number and leaves the others as they were.
void checkText(const QString &text, int port, const QString &device)
{
    const PortTable table = PortTable::fromText(text);
    int numbered = 0;
    for (int n = PortTable::FirstPort - 1; n <= PortTable::LastPort + 1; ++n) {
        const QString path = table.devicePath(n);
        if (path.isEmpty())
            continue;
        FUZZ_CHECK(n >= PortTable::FirstPort && n <= PortTable::LastPort);
        FUZZ_CHECK(path.contains(QLatin1Char('/')) && path == path.trimmed());
        ++numbered;
    }
    FUZZ_CHECK(table.describe().count(QLatin1Char('\n')) == numbered);

    const PortTable commented
        = PortTable::fromText(QStringLiteral("# a comment\n\n  \n") + text + QStringLiteral("\n#")
                              + QString(device).remove(QLatin1Char('\n')));
    const QString line = QString::number(port) + QStringLiteral(" = ") + device;
    const PortTable added = PortTable::fromText(text + QLatin1Char('\n') + line);
    const QString trimmed = device.trimmed();
    const bool valid = port >= PortTable::FirstPort && port <= PortTable::LastPort
        && !trimmed.isEmpty() && !device.contains(QLatin1Char('\n'));
    for (int n = PortTable::FirstPort; n <= PortTable::LastPort; ++n) {
        FUZZ_CHECK(commented.devicePath(n) == table.devicePath(n));
        if (valid && n == port)
            FUZZ_CHECK(added.devicePath(n) == PortTable::devicePathOf(trimmed));
        else if (!device.contains(QLatin1Char('\n')))
            FUZZ_CHECK(added.devicePath(n) == table.devicePath(n));
    }
}

// The axioms on every pair and triple of a few names.
void checkOrder(const QStringList &names)
{
    const auto less = &PortTable::naturalLess;
    auto equivalent
        = [&](const QString &a, const QString &b) { return !less(a, b) && !less(b, a); };
    for (const QString &a : names) {
        FUZZ_CHECK(!less(a, a));
        for (const QString &b : names) {
            if (less(a, b))
                FUZZ_CHECK(!less(b, a));
            for (const QString &c : names) {
                if (less(a, b) && less(b, c))
                    FUZZ_CHECK(less(a, c));
                if (equivalent(a, b) && equivalent(b, c))
                    FUZZ_CHECK(equivalent(a, c));
            }
        }
    }
}

// A name of the input's bytes: mostly ASCII letters and digits, sometimes any UTF-16 unit
// (other scripts' digits among them).
QString nameOf(Reader &in)
{
    static const char16_t alphabet[] = u"0123456789ttyUSBACM0123456789_.-";
    static const char16_t others[] = {0x0660, 0x0669, 0x07C0, 0x07C6, 0x0966, 0xFF10, 0xFF19,
                                      0x00B2, 0x2460, 0xD835, 0xDFCE, 0x0000, 0x0030, 0xFFFF};
    QString name;
    const std::size_t length = in.byte() % 12;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t b = in.byte();
        if (b < 200)
            name += QChar(alphabet[b % (sizeof alphabet / sizeof alphabet[0] - 1)]);
        else if (b < 240)
            name += QChar(others[b % (sizeof others / sizeof others[0])]);
        else
            name += QChar(in.word());
    }
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t control = in.byte();
    if (control & 1) {
        QStringList names;
        while (!in.empty() && names.size() < 12)
            names.append(nameOf(in));
        checkOrder(names);
        return 0;
    }
    const int port = in.byte() % 103;
    const std::string device = in.text(in.byte() % 16);
    const std::string bytes = in.rest();
    checkText(QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())), port,
              QString::fromUtf8(device.data(), static_cast<qsizetype>(device.size())));
    return 0;
}
