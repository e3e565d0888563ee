// Many services, one Prometheus: two tkv40d on this machine, each polling a virtual bus of its
// own, scraped by one real Prometheus server (Debian's) that the test starts on a free port
// with a data folder of its own, each service under an instance label of its own; a PromQL
// query over Prometheus's HTTP API answers with every module of both, each under its service's
// instance.

#include "ChildProcess.h"
#include "RawHttp.h"
#include "ScratchDir.h"
#include "SimBus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace {

using tkv::test::ChildProcess;
using tkv::test::PatienceMs;
using tkv::test::ScratchDir;
using tkv::test::SimBus;
using tkv::test::waitUntil;

// Prometheus's own start and its first scrapes of both services, on a loaded machine.
constexpr int PrometheusPatienceMs = 4 * PatienceMs;

// The port that a program names in its log once it listens: the first match of pattern's group.
std::uint16_t listeningPort(const ChildProcess &process, const std::regex &pattern)
{
    std::uint16_t port = 0;
    waitUntil(
        [&] {
            std::smatch m;
            const std::string log = process.errorOutput();
            if (!std::regex_search(log, m, pattern))
                return false;
            port = std::uint16_t(std::stoi(m[1]));
            return true;
        },
        PatienceMs, 50);
    return port;
}

// tkv40d over one bus, its HTTP side on a free port.
class Service
{
public:
    Service(const std::string &name, const SimBus &bus, const std::string &stations)
    {
        const std::string config = m_dir.file("tkv40d.conf");
        std::ofstream(config) << "[service]\nname = " << name
                              << "\n[port.bus1]\npath = " << bus.link()
                              << "\nstations = " << stations
                              << "\ninterval = 0.5\n[http]\nlisten = 127.0.0.1:0\n"
                              << "[history]\npath = " << m_dir.file("history.sqlite") << '\n';
        if (m_process.start({TKV40D_PATH, "--config", config}, m_dir.file("stderr")))
            m_port = listeningPort(m_process, std::regex("HTTP on 127\\.0\\.0\\.1:([0-9]+)"));
    }
    std::uint16_t port() const { return m_port; }
    std::string log() const { return m_process.errorOutput(); }
    int stop() { return m_process.stop(SIGTERM); }

private:
    ScratchDir m_dir {"tkv40d-prometheus"};
    ChildProcess m_process;
    std::uint16_t m_port = 0;
};

// Prometheus scraping each target (address, instance label) every second.
class Prometheus
{
public:
    explicit Prometheus(const std::vector<std::pair<std::string, std::string>> &targets)
    {
        const std::string config = m_dir.file("prometheus.yml");
        std::ofstream out(config);
        out << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
            << "scrape_configs:\n  - job_name: tkv40d\n    static_configs:\n";
        for (const auto &[address, instance] : targets)
            out << "      - targets: ['" << address
                << "']\n        labels:\n          instance: " << instance << '\n';
        out.close();
        if (m_process.start({TKV_PROMETHEUS_PATH, "--config.file=" + config,
                             "--storage.tsdb.path=" + m_dir.file("data"),
                             "--web.listen-address=127.0.0.1:0", "--log.level=info"},
                            m_dir.file("stderr")))
            m_port = listeningPort(
                m_process, std::regex("msg=\"Listening on\" address=127\\.0\\.0\\.1:([0-9]+)"));
    }
    std::uint16_t port() const { return m_port; }
    std::string log() const { return m_process.errorOutput(); }
    int stop() { return m_process.stop(SIGTERM); }

    // The instant vector that query answers with: each series' labels and value.
    std::vector<std::pair<QJsonObject, double>> query(const std::string &promql)
    {
        const std::string target = "/api/v1/query?query="
            + QUrl::toPercentEncoding(QString::fromStdString(promql)).toStdString();
        const auto reply = tkv::test::httpRequest(m_port, "GET", target);
        std::vector<std::pair<QJsonObject, double>> series;
        if (!reply || reply->status != 200)
            return series;
        const QJsonObject answer
            = QJsonDocument::fromJson(QByteArray::fromStdString(reply->body)).object();
        for (const QJsonValue &v : answer["data"].toObject()["result"].toArray()) {
            const QJsonObject o = v.toObject();
            series.emplace_back(o["metric"].toObject(),
                                o["value"].toArray().at(1).toString().toDouble());
        }
        return series;
    }

private:
    ScratchDir m_dir {"tkv40d-prometheus-server"};
    ChildProcess m_process;
    std::uint16_t m_port = 0;
};

TEST(ManyServicesOnePrometheus, AQueryAnswersWithTheModulesOfBothServices)
{
    if (std::string(TKV_PROMETHEUS_PATH).empty())
        GTEST_SKIP() << "Debian's prometheus is not installed (scripts/setup.sh installs it)";
    SimBus busA({1, 2}, "21.5");
    SimBus busB({3, 4, 5}, "-4.0");
    ASSERT_TRUE(busA.started() && busB.started());
    Service a("plant-a", busA, "1-2");
    Service b("plant-b", busB, "3-5");
    ASSERT_NE(a.port(), 0) << a.log();
    ASSERT_NE(b.port(), 0) << b.log();
    Prometheus prometheus({{"127.0.0.1:" + std::to_string(a.port()), "plant-a"},
                           {"127.0.0.1:" + std::to_string(b.port()), "plant-b"}});
    ASSERT_NE(prometheus.port(), 0) << prometheus.log();

    // instance -> station -> temperature, as Prometheus answers.
    using Answer = std::map<std::string, std::map<int, double>>;
    const Answer want {{"plant-a", {{1, 21.5}, {2, 21.5}}},
                       {"plant-b", {{3, -4.0}, {4, -4.0}, {5, -4.0}}}};
    Answer got;
    const bool answered = waitUntil(
        [&] {
            got.clear();
            for (const auto &[labels, value] :
                 prometheus.query("tkv40_temperature_celsius{job=\"tkv40d\"}")) {
                EXPECT_EQ(labels["port"].toString(), "bus1");
                EXPECT_FALSE(labels["id"].toString().isEmpty());
                got[labels["instance"].toString().toStdString()]
                   [labels["station"].toString().toInt()]
                    = value;
            }
            return got == want;
        },
        PrometheusPatienceMs, 500);
    EXPECT_TRUE(answered) << "Prometheus's log:\n" << prometheus.log();
    EXPECT_EQ(got, want);

    // Both targets up, as Prometheus sees them, by their instance labels.
    std::set<std::string> up;
    for (const auto &[labels, value] : prometheus.query("up{job=\"tkv40d\"} == 1"))
        up.insert(labels["instance"].toString().toStdString());
    EXPECT_EQ(up, (std::set<std::string> {"plant-a", "plant-b"}));

    EXPECT_EQ(prometheus.stop(), 0) << prometheus.log();
    EXPECT_EQ(a.stop(), 0) << a.log();
    EXPECT_EQ(b.stop(), 0) << b.log();
}

} // namespace
