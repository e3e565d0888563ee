// One read of the temperature at 9600 baud through tkv40ctl's link, in one process, over each
// kind of port: the virtual module on its own pseudo-terminal, and two more virtual modules
// behind Debian's ser2net on 127.0.0.1, one reached by RFC 2217 and one by raw TCP. The reads
// go in alternating rounds (pseudo-terminal, RFC 2217, raw TCP, and again), 200 of each, so a
// change of the machine's load touches every kind alike; the medians are reported with each
// network kind's ratio to the pseudo-terminal. Run:
//   bench_network --benchmark_counters_tabular=true

#include "ChildProcess.h"
#include "Link.h"
#include "ScratchDir.h"
#include "Ser2net.h"
#include "SystemSerialLibrary.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int Reads = 200;
constexpr int Rate = 9600;

// A virtual module on its pseudo-terminal, in its own folder.
struct Module
{
    explicit Module(const char *name)
        : dir(name)
        , link(dir.file("link"))
    {
        started = sim.start({TKV40_SIM_PATH, "--link", link, "--baud", std::to_string(Rate),
                             "--seed", "1", "--temperature", "25.0"},
                            dir.file("sim.err"))
            && sim.firstLine() == link;
    }
    tkv::test::ScratchDir dir;
    std::string link;
    tkv::test::ChildProcess sim;
    bool started = false;
};

// tkv40ctl's link on port 1 at address, connected.
struct Reader
{
    explicit Reader(const std::string &address)
        : library(systemSerialLibrary(table(address)))
    {
        tkv::client::LinkOptions options;
        options.line.baud = Rate;
        const auto start = std::chrono::steady_clock::now();
        link = std::make_unique<tkv::client::Link>(*library, 1, options, [start] {
            return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
        });
        // The open waits for a network port's connection.
        ready = link->open() == 0;
    }
    static PortTable table(const std::string &address)
    {
        PortTable t;
        t.set(1, QString::fromStdString(address));
        return t;
    }
    // One read: its round trip in ms, or a negative value when it failed.
    double read()
    {
        static const ByteArray request = tkv::rtu::readHoldingRequest(1, 0, 1);
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = link->transact(request).verdict == tkv::rtu::Verdict::Ok;
        const auto t1 = std::chrono::steady_clock::now();
        return ok ? std::chrono::duration<double, std::milli>(t1 - t0).count() : -1.0;
    }
    std::unique_ptr<SerialLibrary> library;
    std::unique_ptr<tkv::client::Link> link;
    bool ready = false;
};

double median(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void BM_ReadOverEachKindOfPort(benchmark::State &state)
{
    Module local("tkv40-bench-pty");
    Module behindTelnet("tkv40-bench-rfc2217");
    Module behindRaw("tkv40-bench-tcp");
    if (!local.started || !behindTelnet.started || !behindRaw.started) {
        state.SkipWithError("a virtual module did not start");
        return;
    }
    tkv::test::Ser2net telnetServer;
    tkv::test::Ser2net rawServer;
    if (!telnetServer.start(TKV_SER2NET_PATH, behindTelnet.dir.path(), behindTelnet.link)
        || !rawServer.start(TKV_SER2NET_PATH, behindRaw.dir.path(), behindRaw.link)) {
        state.SkipWithError("ser2net did not start");
        return;
    }
    std::array<Reader, 3> readers {Reader(local.link), Reader(telnetServer.rfc2217Url()),
                                   Reader(rawServer.rawUrl())};
    for (const Reader &r : readers) {
        if (!r.ready) {
            state.SkipWithError("a port did not open");
            return;
        }
    }
    std::array<std::vector<double>, 3> ms;
    int failures = 0;
    for (auto _ : state) {
        for (int i = 0; i < Reads; ++i) {
            for (std::size_t k = 0; k < readers.size(); ++k) {
                const double t = readers[k].read();
                failures += t < 0 ? 1 : 0;
                ms[k].push_back(t);
            }
        }
    }
    const double pty = median(ms[0]);
    state.counters["pty_ms"] = pty;
    state.counters["rfc2217_ms"] = median(ms[1]);
    state.counters["tcp_ms"] = median(ms[2]);
    state.counters["rfc2217_ratio"] = median(ms[1]) / pty;
    state.counters["tcp_ratio"] = median(ms[2]) / pty;
    state.counters["failures"] = failures;
    telnetServer.stop();
    rawServer.stop();
    if (failures)
        state.SkipWithError("some reads failed");
}

BENCHMARK(BM_ReadOverEachKindOfPort)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
