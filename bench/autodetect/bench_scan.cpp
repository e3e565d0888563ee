// How long a whole scan takes in real time on pseudo-terminals (one empty port, a module on
// port 2, and the 16 ports of tkv40ctl scan's benchmark), beside the floor that its waits set: the
// delay before the first trial, the reply wait of every trial that times out, the 10 ms between
// trials, and for the answering trial the port object's frame gap and the settle time before the
// reply is taken. Run:
//   bench_scan --benchmark_counters_tabular=true

#include "Catalogue.h"
#include "Global.h"
#include "ScanPeers.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace tkv::scanpeers;

// The floor of a scan of ports 1 to 16 in which the ports listed in openPorts open at every
// rate and no other port opens; answerPort answers at answerRate (0: nobody answers).
double floorMs(const std::vector<int> &openPorts, int answerPort, int answerRate)
{
    double ms = cAutoComm::FirstTrialDelayMs;
    const std::size_t probeBytes = probe().size();
    for (int port = cAutoComm::FirstPort; port <= cAutoComm::LastPort; ++port) {
        const bool opens = std::find(openPorts.begin(), openPorts.end(), port) != openPorts.end();
        if (!opens) {
            ms += cAutoComm::TrialGapMs;
            continue;
        }
        for (const std::int32_t rate : tkv::catalogue::scanTrialRates()) {
            if (port == answerPort && rate == answerRate)
                return ms + cAutoComm::PortFrameGapMs + cAutoComm::ReplySettleMs;
            // A rate outside the port object's table (56000) is refused at once.
            if (Global::GetBaudCode(rate) >= 0)
                ms += cAutoComm::ReplyWait(probeBytes, rate);
            ms += cAutoComm::TrialGapMs;
        }
    }
    return ms;
}

void BM_ScanOneEmptyPort(benchmark::State &state)
{
    PseudoTerminal empty;
    PortTable table;
    table.set(1, QString::fromStdString(empty.devicePath()));
    ScanResult scan;
    for (auto _ : state)
        scan = runScan(table, 120'000);
    state.counters["floor_ms"] = floorMs({1}, 0, 0);
    state.counters["trials"] = double(scan.trials.size());
    state.counters["found_port"] = scan.foundPort;
    if (scan.foundPort != 17)
        state.SkipWithError("the scan did not run past port 16");
}

void BM_ScanModuleAt9600OnPort2(benchmark::State &state)
{
    QTemporaryDir dir;
    const std::string link = dir.filePath("tkv40-sim").toStdString();
    ChildProcess sim;
    if (!sim.start({TKV40_SIM_PATH, "--link", link, "--baud", "9600"},
                   dir.filePath("sim.err").toStdString())
        || sim.firstLine() != link) {
        state.SkipWithError("the virtual module did not start");
        return;
    }
    PseudoTerminal empty;
    PortTable table;
    table.set(1, QString::fromStdString(empty.devicePath()));
    table.set(2, QString::fromStdString(link));
    ScanResult scan;
    for (auto _ : state)
        scan = runScan(table, 120'000);
    sim.stop();
    state.counters["floor_ms"] = floorMs({1, 2}, 2, 9600);
    state.counters["trials"] = double(scan.trials.size());
    state.counters["found_port"] = scan.foundPort;
    state.counters["found_rate"] = scan.foundRate;
    if (scan.foundPort != 2 || scan.foundRate != 9600)
        state.SkipWithError("the module was not found at port 2 and 9600 baud");
}

// Ports 1 to 16 as tkv40ctl scan's benchmark has them: 15 pseudo-terminals that nobody answers
// and the virtual module at 9600 on port 16, or 16 silent ones.
void scanSixteen(benchmark::State &state, bool moduleOnTheLast)
{
    QTemporaryDir dir;
    const std::string link = dir.filePath("tkv40-sim").toStdString();
    ChildProcess sim;
    if (moduleOnTheLast
        && (!sim.start({TKV40_SIM_PATH, "--link", link, "--baud", "9600"},
                       dir.filePath("sim.err").toStdString())
            || sim.firstLine() != link)) {
        state.SkipWithError("the virtual module did not start");
        return;
    }
    std::vector<std::unique_ptr<PseudoTerminal>> empty;
    PortTable table;
    std::vector<int> open;
    for (int port = 1; port <= 16; ++port) {
        open.push_back(port);
        if (port == 16 && moduleOnTheLast) {
            table.set(port, QString::fromStdString(link));
            continue;
        }
        empty.push_back(std::make_unique<PseudoTerminal>());
        table.set(port, QString::fromStdString(empty.back()->devicePath()));
    }
    ScanResult scan;
    for (auto _ : state)
        scan = runScan(table, 300'000);
    state.counters["floor_ms"] = floorMs(open, moduleOnTheLast ? 16 : 0, 9600);
    state.counters["found_port"] = scan.foundPort;
    if (moduleOnTheLast && scan.foundPort != 16)
        state.SkipWithError("the module was not found at port 16");
}

void BM_ScanSixteenPortsModuleOnTheLast(benchmark::State &state)
{
    scanSixteen(state, true);
}

void BM_ScanSixteenSilentPorts(benchmark::State &state)
{
    scanSixteen(state, false);
}

} // namespace

BENCHMARK(BM_ScanSixteenPortsModuleOnTheLast)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanSixteenSilentPorts)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanOneEmptyPort)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanModuleAt9600OnPort2)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
