/*
 * Carries a write request to the port's line and its outcome back to the caller's done(). write()
 * checks the request against the register and the ports last given to setPorts(), then hands
 * m_submit a function that does the write on the port's transport. Refusals are answered at once
 * from write() itself, while an accepted request is answered when that function runs or is
 * dropped. Both ways go through one shared Answer, which calls done() a single time.
 */
#include "PolledWriter.h"

#include <memory>
#include <utility>

namespace tkv::service {

namespace {

// A write's done(), called exactly once: with the outcome, or with the port's stop when the
// request is dropped unrun (a port stopped destroys its waiting requests, and this with them).
class Answer
{
public:
    explicit Answer(std::function<void(const mqtt::WriteOutcome &)> done)
        : m_done(std::move(done))
    { }
    ~Answer() { give({std::nullopt, QStringLiteral("the port stopped before the write")}); }
    Answer(const Answer &) = delete;
    Answer &operator=(const Answer &) = delete;

    void give(const mqtt::WriteOutcome &outcome)
    {
        // m_done is emptied before the call, so a later give(), the destructor's included, finds
        // nothing to call.
        if (auto done = std::exchange(m_done, nullptr))
            done(outcome);
    }

private:
    std::function<void(const mqtt::WriteOutcome &)> m_done;
};

mqtt::WriteOutcome outcomeOf(const catalogue::Register &reg, const WriteResult &result)
{
    // An Ok verdict without a word read back leaves both failure and readBack unset: the write
    // went through, but there is no value to report.
    mqtt::WriteOutcome outcome;
    if (result.verdict != rtu::Verdict::Ok)
        outcome.failure = writeFailure(result.verdict);
    else if (result.readBack)
        outcome.readBack = reg.fromWord(*result.readBack);
    return outcome;
}

} // namespace

QString writeFailure(rtu::Verdict verdict)
{
    switch (verdict) {
    case rtu::Verdict::Ok:
        return {};
    case rtu::Verdict::Timeout:
        return QStringLiteral("no reply");
    case rtu::Verdict::Exception:
        return QStringLiteral("the module refused it");
    case rtu::Verdict::Echo:
        return QStringLiteral("only the request's echo came back");
    default:
        return QStringLiteral("a bad reply (") + rtu::verdictName(verdict) + ')';
    }
}

PolledWriter::PolledWriter(Submit submit)
    : m_submit(std::move(submit))
{ }

void PolledWriter::setPorts(const std::vector<Port> &ports)
{
    // Built before the lock is taken, then put in place whole, so write() sees either the old
    // ports or the new. A port missing from the list is forgotten; of two with one name, the later
    // stays.
    std::map<QString, Port> fresh;
    for (const Port &p : ports)
        fresh[p.name] = p;
    const std::lock_guard lock(m_lock);
    m_ports = std::move(fresh);
}

QString PolledWriter::refusal(const Port &port, const mqtt::WriteRequest &request)
{
    // Dereferenced unchecked: write() turns away a null reg before it calls this.
    const catalogue::Register &reg = *request.reg;
    if (!reg.writable)
        return QString::fromUtf8(reg.key) + " cannot be written";
    if (!reg.accepts(request.raw))
        return QString::fromUtf8(reg.key) + " does not take " + QString::number(request.raw);
    // Commands need the port's permission just as line changes do, even when the register is
    // writable and accepts the value.
    if ((catalogue::changesLine(reg) || reg.isCommand) && !port.allowLineChanges)
        return QString::fromUtf8(reg.key)
            + " is refused unless the port allows line changes (allow_line_changes = true)";
    return {};
}

void PolledWriter::write(const mqtt::WriteRequest &request,
                         std::function<void(const mqtt::WriteOutcome &)> done)
{
    // Shared because std::function needs a copyable callable and Answer cannot be copied. The last
    // copy to go answers for a request that never ran.
    auto answer = std::make_shared<Answer>(std::move(done));
    if (!request.reg) {
        answer->give({std::nullopt, QStringLiteral("no register")});
        return;
    }
    QString refused;
    {
        // Held through refusal(), which reads the port inside the map, and released before
        // m_submit and done() are called.
        const std::lock_guard lock(m_lock);
        const auto at = m_ports.find(request.port);
        refused
            = at == m_ports.end() ? request.port + " is not polled" : refusal(at->second, request);
    }
    if (refused.isEmpty()) {
        // Copied out because request is only a reference and may be gone when the function runs.
        // The register is still reached by pointer, so it must outlive the wait.
        const catalogue::Register *reg = request.reg;
        const int station = request.station;
        const std::uint16_t word = catalogue::Register::toWord(request.raw);
        const bool taken = m_submit(request.port, [answer, reg, station, word](ModuleTransport &t) {
            answer->give(outcomeOf(*reg, t.write(station, *reg, word)));
        });
        // The local answer is still held here, so a function that m_submit turned down and
        // destroyed has not answered yet, and the caller gets this reason rather than the port's
        // stop.
        if (!taken)
            refused = "the port is busy (scanning, stopping, or "
                + QString::number(PortPoller::MaxOutsideWaiting)
                + " requests wait for its line already)";
    }
    if (!refused.isEmpty())
        answer->give({std::nullopt, refused});
}

} // namespace tkv::service
