#pragma once

// The MQTT side's writes carried out by the service's polling: each write goes to its port's
// PortPoller as an outside request, so that it runs on the port's thread between two polls,
// with the port's transport, and is read back there; its answer goes to done() from that
// thread.
//
// What the writer refuses at once, whatever the MQTT side let through: a port it does not poll,
// a register that cannot be written or a value beyond the catalogue's range, and the keys that
// change the line (station, baud, stop bits, parity) and the restart on a port without
// allow_line_changes. A port that does not take the request (scanning, stopping, or its line
// taken by MaxOutsideWaiting requests already) is "busy". A port stopped (at a reload or at the
// end) before a write ran answers it as such: every write is answered exactly once.

#include "ModuleWriter.h"
#include "PortPoller.h"

#include <QString>

#include <map>
#include <mutex>
#include <vector>

namespace tkv::service {

class PolledWriter final : public mqtt::ModuleWriter
{
public:
    struct Port
    {
        QString name; // the port section's name
        bool allowLineChanges = false;
    };
    // Hands request to the named port's PortPoller (submit()), from any thread: false when the
    // port does not take it. A port's poller that is destroyed with requests waiting destroys
    // them unrun.
    using Submit = std::function<bool(const QString &port, PortPoller::OutsideRequest request)>;

    explicit PolledWriter(Submit submit);

    // The ports polled now, in place of those before (at start and after a reload).
    void setPorts(const std::vector<Port> &ports);

    void write(const mqtt::WriteRequest &request,
               std::function<void(const mqtt::WriteOutcome &)> done) override;

private:
    // Why the writer refuses request on port at once; empty when it may go to the line.
    static QString refusal(const Port &port, const mqtt::WriteRequest &request);

    const Submit m_submit;
    std::mutex m_lock;
    std::map<QString, Port> m_ports;
};

// The words of a write's failure for its answer: "no reply", "the module refused it", …
QString writeFailure(rtu::Verdict verdict);

} // namespace tkv::service
