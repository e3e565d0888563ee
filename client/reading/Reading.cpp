/*
 * Turns catalogue registers into values with few requests, and failed exchanges into words. runsOf
 * cuts a list of registers into blocks that one request can cover; readRun sends one block over
 * the link and records an outcome for each register in it. problemOf words what went wrong, while
 * fixOf has advice only when the line itself was lost.
 */
#include "client/reading/Reading.h"

namespace tkv::client {

using catalogue::Register;

QString problemOf(const Exchange &e)
{
    // A lost line is named before the verdict is looked at, as it explains more than a missing
    // reply would.
    if (e.lost != Loss::None)
        return lossText(e.lost);
    if (e.verdict == rtu::Verdict::Exception) {
        const auto code = rtu::exceptionCode(e.reply).value_or(0);
        return QStringLiteral("exception %1 (%2)")
            .arg(code, 2, 16, QLatin1Char('0'))
            .arg(QString::fromStdString(rtu::exceptionName(code)));
    }
    if (e.verdict == rtu::Verdict::Timeout)
        return QStringLiteral("no reply") + gatewayNote(e);
    if (e.verdict == rtu::Verdict::Echo)
        return QStringLiteral("no reply, only the request's echo");
    return QStringLiteral("bad reply (%1)").arg(QLatin1String(rtu::verdictName(e.verdict)));
}

QString remedyOf(Loss loss)
{
    switch (loss) {
    case Loss::None:
        break;
    case Loss::HungUp:
        return QStringLiteral("plug the adapter in again (or start what serves the port)");
    case Loss::Connection:
        return QStringLiteral("check that the device server or gateway is on and reachable");
    }
    return {};
}

QString fixOf(const Exchange &e)
{
    if (e.lost == Loss::None)
        return {};
    return remedyOf(e.lost) + ", then run the command again";
}

std::vector<std::vector<const Register *>> runsOf(const std::vector<const Register *> &regs)
{
    std::vector<std::vector<const Register *>> runs;
    for (const Register *r : regs) {
        // A gap, a repeated or descending address, or a full run starts a new one: addresses 1, 2,
        // 3, 5 give {1, 2, 3} and {5}. The input is not sorted first.
        if (runs.empty() || runs.back().back()->address + 1 != r->address
            || runs.back().size() >= rtu::MaxReadCount)
            runs.emplace_back();
        runs.back().push_back(r);
    }
    return runs;
}

// Only the first address and the count are sent, so run must not be empty and its addresses must
// be consecutive, as runsOf leaves them. After a failure each register still gets a Reading, with
// the same problem.
Exchange readRun(Link &link, std::uint8_t station, const std::vector<const Register *> &run,
                 std::vector<Reading> &out)
{
    const auto count = std::uint16_t(run.size());
    const Exchange e = link.transact(rtu::readHoldingRequest(station, run.front()->address, count));
    for (std::size_t i = 0; i < run.size(); ++i) {
        Reading r {run[i], std::nullopt, {}};
        // The data follows station, function and byte count, two bytes a register: the third
        // register (i = 2) is at byte 7.
        if (e.verdict == rtu::Verdict::Ok)
            r.raw = run[i]->fromWord(rtu::wordAt(e.reply, 3 + 2 * i));
        else
            r.problem = problemOf(e);
        out.push_back(r);
    }
    return e;
}

std::vector<const Register *> readableParameters(const catalogue::Catalogue &c)
{
    std::vector<const Register *> out;
    for (const Register &r : c.registers()) {
        if (r.readable && !r.isCommand)
            out.push_back(&r);
    }
    return out;
}

} // namespace tkv::client
