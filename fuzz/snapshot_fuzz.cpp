// tkv40ctl's snapshot files: a text the parser accepts holds only values inside their
// registers' ranges (or a faulty sensor's temperature), formats to a text that parses back to
// the same snapshot and formats to itself again; a refused text says why on one line.

#include "FuzzSupport.h"
#include "Snapshot.h"

using tkv::fuzz::Reader;
namespace client = tkv::client;

namespace {

bool sameLine(const std::optional<client::LineSettings> &a,
              const std::optional<client::LineSettings> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || (a->baud == b->baud && a->parity == b->parity && a->stopBits == b->stopBits);
}

bool same(const client::Snapshot &a, const client::Snapshot &b)
{
    if (a.program != b.program || a.time != b.time || a.port != b.port || a.station != b.station
        || !sameLine(a.line, b.line) || a.values.size() != b.values.size())
        return false;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        if (a.values[i].reg != b.values[i].reg || a.values[i].raw != b.values[i].raw)
            return false;
    }
    return true;
}

void checkText(const QByteArray &text)
{
    const client::SnapshotParse parse = client::parseSnapshot(text);
    FUZZ_CHECK(parse.snapshot.has_value() == parse.error.isEmpty());
    if (!parse.snapshot) {
        FUZZ_CHECK(!parse.error.contains(QLatin1Char('\n')));
        return;
    }
    const client::Snapshot &s = *parse.snapshot;
    for (std::size_t i = 0; i < s.values.size(); ++i) {
        const client::SnapshotValue &v = s.values[i];
        FUZZ_CHECK(v.reg != nullptr);
        const bool fault = v.reg->address == tkv::catalogue::reg::Temperature
            && v.raw == tkv::catalogue::SensorFault;
        FUZZ_CHECK(fault || v.reg->accepts(v.raw));
        if (i > 0)
            FUZZ_CHECK(s.values[i - 1].reg->address < v.reg->address);
    }
    if (s.station)
        FUZZ_CHECK(*s.station >= 0 && *s.station <= 247);
    const QByteArray formatted = client::formatSnapshot(s);
    const client::SnapshotParse again = client::parseSnapshot(formatted);
    FUZZ_CHECK(again.snapshot && same(*again.snapshot, s));
    FUZZ_CHECK(client::formatSnapshot(*again.snapshot) == formatted);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    checkText(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    return 0;
}
