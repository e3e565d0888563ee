#pragma once

// The service's LineLender over its ports' pollers: a transaction becomes an outside request of
// its port's poller, which the port's thread runs between two polls with the port's transport.
// The gathering of the line's bytes ends at the transaction's wait, once the client wants no
// more, or earlier once rtu's reading of a reply to the frame finds it whole (the adapter's echo
// not known, so a leading copy is skipped).
//
// A module takes up a new station or line at its restart. The writes of station, baud, parity
// and stop bits that a port allows are kept for their station as the module accepts them (its
// reply is no exception); the restart of that station ends them, and the lender then says at
// which station and line the module now answers (AdoptedLine), for the service to poll it there,
// and lends the port at that line from then on.

#include "LineLender.h"
#include "PortPoller.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tkv::service {

struct AdoptedLine
{
    std::string port; // the port section's name
    int station = 0; // where the module answered before; 0 for a broadcast restart
    int newStation = 0; // where it answers now: station, unless a write changed it
    lend::Line line; // the line it answers at now: the port's, with what the writes changed
    std::vector<std::string> keys; // the catalogue's keys written, in address order
};

// "station 3 -> 7, baud 9600 -> 19200": what changed, for the service's log.
std::string adoptionText(const AdoptedLine &adopted, const lend::HeldPort &before);

class PollerLender final : public LineLender
{
public:
    // Queues request on a port's thread: PortPoller::submit, or what stands for it.
    using Submit = std::function<bool(PortPoller::OutsideRequest request)>;
    struct Port
    {
        lend::HeldPort held;
        Submit submit;
    };

    // adopted: called on the port's thread after a restart took up lent line writes.
    explicit PollerLender(std::function<void(const AdoptedLine &, const lend::HeldPort &)> adopted);

    // From any thread: the ports lent from now on (at the start, after a reload or an adoption).
    // A transaction already queued runs on the transport it was queued for.
    void setPorts(std::vector<Port> ports);

    std::vector<lend::HeldPort> heldPorts() override;
    bool lend(const LentTransaction &transaction, std::shared_ptr<LendReport> report) override;

private:
    // The line writes of one station since its last restart, by register address.
    using Staged = std::map<std::uint16_t, std::uint16_t>;

    // On the port's thread.
    void run(const LentTransaction &transaction, const lend::HeldPort &held, LendReport &report,
             ModuleTransport &transport);
    void noteAccepted(const LentTransaction &transaction, const lend::HeldPort &held);

    std::function<void(const AdoptedLine &, const lend::HeldPort &)> m_adopted;
    mutable std::mutex m_lock;
    std::vector<Port> m_ports;
    // Guarded by m_lock: the port section's name and station.
    std::map<std::pair<std::string, int>, Staged> m_staged;
};

} // namespace tkv::service
