/*
 * Lends the daemon's serial lines to tkv40ctl through a LendServer on a local socket. Requests
 * pass from the server to m_lender, whose ports hand them to Daemon::submit(), so they run on the
 * port's own thread. When a module takes up a new station or line, the lender calls adopted() on
 * that thread; it queues adopt() for the daemon's thread, which edits a copy of the configuration
 * and gives it to Daemon::reconfigure().
 */
#include "LendPart.h"

#include "LendRules.h"
#include "NetworkAddress.h"
#include "PortAccess.h"

#include <QMetaObject>

#include <algorithm>
#include <grp.h>
#include <unistd.h>
#include <vector>

namespace tkv::daemon {

namespace {

const char *const Kind = "lend";

QString parityConfigName(lend::Parity parity)
{
    return QString::fromLatin1(rtu::parityName(rtu::Parity(parity)));
}

QString stopBitsConfigName(lend::StopBits stopBits)
{
    return QString::fromLatin1(rtu::stopBitsName(rtu::StopBits(stopBits)));
}

} // namespace

std::string lendSocketPath(const char *runtimeDir)
{
    // An empty user path means there is no runtime folder to use, and the system's socket is
    // taken.
    const std::string user = lend::userSocketPath(runtimeDir);
    return user.empty() ? std::string(lend::SystemSocketPath) : user;
}

std::optional<gid_t> lendGroup(const std::string &socketPath)
{
    if (socketPath != lend::SystemSocketPath)
        return std::nullopt;
    const group *devices = ::getgrnam("dialout");
    if (!devices)
        return std::nullopt;
    // Root may give a file any group, and another user one it belongs to; the primary group is
    // checked here, the supplementary ones below.
    if (::geteuid() == 0 || ::getegid() == devices->gr_gid)
        return devices->gr_gid;
    // The first call asks for the number of groups and the second fills the list. A failure gives
    // -1, which max() turns into an empty list; a count that differs the second time means no
    // group.
    const int count = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(std::size_t(std::max(count, 0)));
    if (count > 0 && ::getgroups(count, groups.data()) == count
        && std::find(groups.begin(), groups.end(), devices->gr_gid) != groups.end())
        return devices->gr_gid;
    return std::nullopt;
}

service::PortConfig adoptedSection(service::PortConfig section, const service::AdoptedLine &adopted)
{
    section.baud = int(adopted.line.baud);
    section.parity = parityConfigName(adopted.line.parity);
    section.stopBits = stopBitsConfigName(adopted.line.stopBits);
    // A scanned port has no list to edit, and an unchanged station needs none; the new line
    // settings above still apply.
    if (section.scan || adopted.newStation == adopted.station)
        return section;
    std::vector<int> &stations = section.stations;
    const auto it = std::find(stations.begin(), stations.end(), adopted.station);
    if (it == stations.end())
        return section;
    *it = adopted.newStation;
    // The new station may already be listed: 2 becoming 5 in 1, 2, 5 gives 1, 5, 5 and then 1, 5.
    // Sorting comes first because unique() drops only neighbours that are equal.
    std::sort(stations.begin(), stations.end());
    stations.erase(std::unique(stations.begin(), stations.end()), stations.end());
    return section;
}

LendPart::LendPart(Daemon &daemon, std::string socketPath, std::optional<gid_t> group)
    : m_daemon(daemon)
    , m_socketPath(std::move(socketPath))
    , m_group(group)
    , m_lender([this](const service::AdoptedLine &a, const lend::HeldPort &before) {
        adopted(a, before);
    })
{ }

LendPart::~LendPart()
{
    stop();
}

std::vector<service::PollerLender::Port> LendPart::portsOf(const service::ServiceConfig &config)
{
    std::vector<service::PollerLender::Port> ports;
    for (const service::PortConfig &section : config.ports) {
        // The device or address that the section's path names, as the port table gives it.
        PortTable table = client::portTableFor(section.path);
        QString error;
        const int number = client::choosePort(table, section.path, error);
        // choosePort() gives 0 when it finds no port, and then the path is used as the section
        // wrote it.
        const QString location = number ? table.devicePath(number) : section.path;
        const std::optional<NetworkAddress> address = NetworkAddress::parse(location);
        const std::string canonical
            = address ? address->toString().toStdString() : location.toStdString();
        service::PollerLender::Port port;
        port.held = service::heldPortOf(section, canonical, address.has_value());
        // The name is captured by value, since the request may come long after this configuration
        // is gone.
        port.submit = [this, name = section.name](service::PortPoller::OutsideRequest request) {
            return m_daemon.submit(name, std::move(request));
        };
        ports.push_back(std::move(port));
    }
    return ports;
}

bool LendPart::start(const service::ServiceConfig &config, QString &error)
{
    m_lender.setPorts(portsOf(config));
    service::LendServerSettings settings;
    settings.socketPath = m_socketPath;
    settings.group = m_group;
    settings.log = [this](const QString &line) { m_daemon.log(Kind, line); };
    m_server = std::make_unique<service::LendServer>(m_lender, settings);
    // Polling matters more than lending: a service that cannot have its socket (another one
    // serves it) goes on without lending, and says why.
    const QString why = m_server->start();
    error.clear();
    if (!why.isEmpty()) {
        // With no server left, stop() has nothing to do; start() still succeeds, so the daemon
        // does not undo its ports.
        m_server.reset();
        m_daemon.log(Kind, "lends no line to tkv40ctl: " + why);
        return true;
    }
    m_daemon.log(Kind,
                 "lends its ports' lines to tkv40ctl on " + QString::fromStdString(m_socketPath));
    return true;
}

void LendPart::reconfigure(const service::ServiceConfig &config, const service::ConfigChanges &)
{
    // The socket stays open over a reload; just the ports behind it are replaced.
    m_lender.setPorts(portsOf(config));
}

void LendPart::stop()
{
    if (m_server)
        m_server->stop();
    m_server.reset();
}

void LendPart::adopted(const service::AdoptedLine &adopted, const lend::HeldPort &before)
{
    // Queued, not called directly: adopt() ends in a reload that stops this port and waits for its
    // thread, which is the one running here. The values are copied because the references may be
    // gone by then.
    QMetaObject::invokeMethod(
        &m_context, [this, adopted, before] { adopt(adopted, before); }, Qt::QueuedConnection);
}

void LendPart::adopt(const service::AdoptedLine &adopted, const lend::HeldPort &before)
{
    const QString name = QString::fromStdString(adopted.port);
    service::ServiceConfig config = m_daemon.config();
    auto section = std::find_if(config.ports.begin(), config.ports.end(),
                                [&](const service::PortConfig &p) { return p.name == name; });
    // The port may have been removed by a reload while the adoption was queued.
    if (section == config.ports.end())
        return;
    // Written to station 0 on a port of one module: that module.
    service::AdoptedLine told = adopted;
    // On a port whose one station is 7, a write to station 0 that sets station 9 is told as 7 to
    // 9; one that sets no station is told as 7 to 7, so just the line changes.
    if (told.station == 0 && section->stations.size() == 1) {
        told.station = section->stations.front();
        if (told.newStation == 0)
            told.newStation = told.station;
    }
    *section = adoptedSection(*section, told);
    m_daemon.log(Kind,
                 name + ": the module restarted on what tkv40ctl wrote through the service ("
                     + QString::fromStdString(service::adoptionText(told, before))
                     + "); polled there from now on, until the configuration is read again");
    // The edited copy differs from the running configuration in this section alone, so the other
    // ports go on untouched. The reload also reaches this part's reconfigure(), which gives the
    // lender the new line.
    m_daemon.reconfigure(std::move(config));
}

} // namespace tkv::daemon
