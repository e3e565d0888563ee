#pragma once

// The line lent to tkv40ctl, as a part of the service: the lending server on its socket, over a
// PollerLender whose ports are the daemon's port sections, each transaction put on its port's
// thread between two polls. A module that takes up a new station or line through lent writes
// (where its section allows them) is adopted: the section's stations and line are changed in the
// running configuration, that port restarts on them, and the log says so.
//
// The socket: $XDG_RUNTIME_DIR/tkv40/tkv40d.sock for a user's service, /run/tkv40/tkv40d.sock
// for the system's (under systemd, which sets no XDG_RUNTIME_DIR), there in the devices' group
// dialout where the service may give it that group. A socket that cannot be made (another service
// serves it) is a line in the log, and the service polls without lending.

#include "Daemon.h"
#include "LendServer.h"
#include "PollerLender.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>

namespace tkv::daemon {

// Where the service's socket is: the user's under runtimeDir ($XDG_RUNTIME_DIR), the system's
// without one.
std::string lendSocketPath(const char *runtimeDir);
// The socket's group: dialout for the system's socket, where the group exists and the service
// is root or in it; none (the service's own group) otherwise.
std::optional<gid_t> lendGroup(const std::string &socketPath);

// The section with the adoption applied: its line adopted.line, and adopted.station replaced by
// adopted.newStation among its stations (stations = scan finds the module again at the new
// line).
service::PortConfig adoptedSection(service::PortConfig section,
                                   const service::AdoptedLine &adopted);

class LendPart final : public ServicePart
{
public:
    LendPart(Daemon &daemon, std::string socketPath, std::optional<gid_t> group);
    ~LendPart() override;

    bool start(const service::ServiceConfig &config, QString &error) override;
    void reconfigure(const service::ServiceConfig &config,
                     const service::ConfigChanges &changes) override;
    void stop() override;

private:
    std::vector<service::PollerLender::Port> portsOf(const service::ServiceConfig &config);
    // On a port's thread: hands the adoption to the daemon's thread.
    void adopted(const service::AdoptedLine &adopted, const lend::HeldPort &before);
    // On the daemon's thread.
    void adopt(const service::AdoptedLine &adopted, const lend::HeldPort &before);

    Daemon &m_daemon;
    std::string m_socketPath;
    std::optional<gid_t> m_group;
    service::PollerLender m_lender;
    std::unique_ptr<service::LendServer> m_server;
    // Lives on the daemon's thread: adoptions queued from the ports' threads run there.
    QObject m_context;
};

} // namespace tkv::daemon
