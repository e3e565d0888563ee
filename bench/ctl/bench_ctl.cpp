// One read of the temperature through tkv40ctl's link, in one process, against the virtual
// module on its pseudo-terminal: the median round trip of 200 reads beside the wire floor
// (request, the 3.5-character silence that ends it at the module, the module's 5 ms
// turnaround, reply). Run:
//   bench_ctl --benchmark_counters_tabular=true

#include "ChildProcess.h"
#include "Link.h"
#include "QtSerialLibrary.h"
#include "ScratchDir.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int Reads = 200;
constexpr double TurnaroundMs = 5.0;

// Request 8 and reply 7 characters of 10 bits, the silence of 3.5 characters (1.75 ms above
// 19200 baud), the turnaround.
double wireFloorMs(int rate)
{
    const double characterMs = 10.0 * 1000.0 / rate;
    const double silenceMs = rate > 19200 ? 1.75 : 3.5 * characterMs;
    return (8 + 7) * characterMs + silenceMs + TurnaroundMs;
}

void BM_ReadTemperature(benchmark::State &state)
{
    const int rate = int(state.range(0));
    tkv::test::ScratchDir dir("tkv40ctl-bench");
    tkv::test::ChildProcess sim;
    const std::string link = dir.file("link");
    if (!sim.start({TKV40_SIM_PATH, "--link", link, "--baud", std::to_string(rate), "--seed", "1",
                    "--temperature", "25.0"},
                   dir.file("sim.err"))
        || sim.firstLine() != link) {
        state.SkipWithError("the virtual module did not start");
        return;
    }
    PortTable table;
    table.set(1, QString::fromStdString(link));
    QtSerialLibrary library(table);
    const auto start = std::chrono::steady_clock::now();
    auto nowMs = [start] {
        return std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count());
    };
    tkv::client::LinkOptions options;
    options.line.baud = rate;
    tkv::client::Link ctlLink(library, 1, options, nowMs);
    if (ctlLink.open() != 0) {
        state.SkipWithError("the link did not open");
        return;
    }
    const ByteArray request = tkv::rtu::readHoldingRequest(1, 0, 1);
    std::vector<double> ms;
    int failures = 0;
    for (auto _ : state) {
        ms.clear();
        for (int i = 0; i < Reads; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            const bool ok = ctlLink.transact(request).verdict == tkv::rtu::Verdict::Ok;
            const auto t1 = std::chrono::steady_clock::now();
            failures += ok ? 0 : 1;
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
    }
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2];
    state.counters["median_ms"] = median;
    state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
    state.counters["floor_ms"] = wireFloorMs(rate);
    state.counters["ratio"] = median / wireFloorMs(rate);
    state.counters["failures"] = failures;
    if (failures)
        state.SkipWithError("some reads failed");
}

BENCHMARK(BM_ReadTemperature)->Arg(9600)->Arg(115200)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
