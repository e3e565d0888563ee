#include "PollerLender.h"

#include "Catalogue.h"
#include "ReplyReader.h"

namespace tkv::service {

namespace {

// The line and station a module answers at once it takes up staged writes.
AdoptedLine adoptionOf(const std::string &port, int station,
                       const std::map<std::uint16_t, std::uint16_t> &staged,
                       const lend::HeldPort &held)
{
    AdoptedLine adopted;
    adopted.port = port;
    adopted.station = station;
    adopted.newStation = station;
    adopted.line = held.line;
    const auto &rates = catalogue::moduleRates();
    for (const auto &[address, word] : staged) {
        if (const catalogue::Register *r = catalogue::tkv40().byAddress(address))
            adopted.keys.push_back(r->key);
        switch (address) {
        case catalogue::reg::Station:
            adopted.newStation = word;
            break;
        case catalogue::reg::Baud:
            // The module accepted the index, so it is one of its rates.
            if (word < rates.size())
                adopted.line.baud = std::uint32_t(rates[word]);
            break;
        case catalogue::reg::Parity:
            adopted.line.parity = lend::Parity(word);
            break;
        case catalogue::reg::StopBits:
            adopted.line.stopBits = lend::StopBits(word);
            break;
        default:
            break;
        }
    }
    return adopted;
}

} // namespace

std::string adoptionText(const AdoptedLine &adopted, const lend::HeldPort &before)
{
    std::string text;
    const auto add
        = [&text](const std::string &part) { text += text.empty() ? part : ", " + part; };
    if (adopted.newStation != adopted.station)
        add("station " + std::to_string(adopted.station) + " -> "
            + std::to_string(adopted.newStation));
    if (adopted.line != before.line)
        add("line " + lend::lineText(before.line) + " -> " + lend::lineText(adopted.line));
    return text.empty() ? "station and line unchanged" : text;
}

PollerLender::PollerLender(std::function<void(const AdoptedLine &, const lend::HeldPort &)> adopted)
    : m_adopted(std::move(adopted))
{ }

void PollerLender::setPorts(std::vector<Port> ports)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    m_ports = std::move(ports);
}

std::vector<lend::HeldPort> PollerLender::heldPorts()
{
    const std::lock_guard<std::mutex> hold(m_lock);
    std::vector<lend::HeldPort> held;
    held.reserve(m_ports.size());
    for (const Port &port : m_ports)
        held.push_back(port.held);
    return held;
}

bool PollerLender::lend(const LentTransaction &transaction, std::shared_ptr<LendReport> report)
{
    Submit submit;
    lend::HeldPort held;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        for (const Port &port : m_ports) {
            if (port.held.name == transaction.port) {
                submit = port.submit;
                held = port.held;
                break;
            }
        }
    }
    if (!submit)
        return false;
    return submit([this, transaction, held, report](ModuleTransport &transport) {
        run(transaction, held, *report, transport);
    });
}

void PollerLender::run(const LentTransaction &transaction, const lend::HeldPort &held,
                       LendReport &report, ModuleTransport &transport)
{
    // A client that cancelled or left while the transaction waited for its turn: the line is not
    // taken for it.
    if (report.abandoned()) {
        report.finished();
        return;
    }
    rtu::ReplyReader reader(transaction.frame, rtu::Echo::Unknown);
    RawExchange exchange;
    exchange.frame = transaction.frame;
    exchange.waitMs = transaction.waitMs;
    exchange.written = [&report] { report.started(); };
    exchange.received = [&](const std::uint8_t *bytes, std::size_t count) {
        report.received(bytes, count);
        // Past a whole reply the client may still want the line's bytes (a second reply of a
        // duplicate station): it ends the transaction itself by its Cancel.
        reader.take(bytes, count);
        return !report.abandoned() && !reader.complete();
    };
    const RawOutcome outcome = transport.exchange(exchange);
    if (!outcome.ok) {
        report.failed(outcome.why);
        return;
    }
    const bool broadcast = !transaction.frame.empty() && transaction.frame[0] == 0;
    const rtu::Verdict verdict = reader.judge().verdict;
    // A broadcast has no reply to tell whether it was taken; a module that answered with an
    // exception took nothing. Told before the end, so that the client's next question finds
    // the port at the line a restart gave it.
    if (verdict == rtu::Verdict::Ok || (broadcast && reader.received().empty()))
        noteAccepted(transaction, held);
    report.finished();
}

void PollerLender::noteAccepted(const LentTransaction &transaction, const lend::HeldPort &held)
{
    std::vector<std::pair<AdoptedLine, lend::HeldPort>> adoptions;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        for (const lend::RegisterWrite &write : transaction.lineWrites) {
            if (write.value)
                m_staged[{transaction.port, write.station}][write.address] = *write.value;
        }
        if (!transaction.restarts)
            return;
        const int station = transaction.frame[0];
        // A broadcast restart restarts every module of the port.
        for (auto it = m_staged.begin(); it != m_staged.end();) {
            const bool restarted = it->first.first == transaction.port
                && (station == 0 || it->first.second == station);
            if (!restarted) {
                ++it;
                continue;
            }
            adoptions.push_back(
                {adoptionOf(transaction.port, it->first.second, it->second, held), held});
            it = m_staged.erase(it);
        }
        // The port is lent at the line its module now answers at.
        for (Port &port : m_ports) {
            for (const auto &[adopted, before] : adoptions) {
                if (port.held.name == adopted.port)
                    port.held.line = adopted.line;
            }
        }
    }
    // Told outside the lock, as the service changes its ports (setPorts) on hearing it.
    for (const auto &[adopted, before] : adoptions) {
        if (m_adopted)
            m_adopted(adopted, before);
    }
}

} // namespace tkv::service
