// Costs of the device console against the virtual module tkv40-sim on a pseudo-terminal, in
// real time:
// - ReadToField: from a click of the temperature read to the decoded value in its field, one
//   read per repetition; the median and the 95th percentile are reported over the repetitions.
//   The cycle's own budget after the reply's last byte: up to one 50 ms poll, more than 100 ms
//   of silence for the frame end, then the 300 ms reply timer.
// - IdleWindowCpu: the CPU time (user + system, getrusage) the window uses over 30 s with the
//   port open and nothing sent, as a share of one core.
// - MonitorAppend: one log line appended to a monitor box that is kept at its bound, and the
//   resident set after a day's worth of lines.
// Every run also reports the process's peak resident set (ru_maxrss).
//
//   bench_console --benchmark_filter=... (the tkv40-sim path is compiled in)

#include "ChildProcess.h"
#include "ConsoleController.h"
#include "EventLoop.h"
#include "MonitorBox.h"
#include "QtSerialLibrary.h"
#include "Recorders.h"
#include "Services.h"
#include "frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using tkv::test::runFor;

// Rests 1 ms between checks: the rest adds to the read-to-field times.
bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return tkv::test::waitFor(condition, timeoutMs, 1);
}

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakResidentMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

double residentMiB()
{
    long pages = 0;
    long resident = 0;
    if (FILE *statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The virtual module and the window with the port open at 9600, shared by the benchmarks.
struct Rig
{
    Rig()
    {
        link = dir.filePath(QStringLiteral("module"));
        // The module prints its link once it serves it.
        if (sim.start({TKV40_SIM_PATH, "--link", link.toStdString(), "--temperature", "25"},
                      dir.filePath(QStringLiteral("module.err")).toStdString()))
            sim.firstLine(5000);
        PortTable table;
        table.set(1, link);
        library = std::make_unique<QtSerialLibrary>(table);
        window = std::make_unique<frmMain>(platform, *library);
        auto *ports = window->findChild<QComboBox *>("ComboPort");
        auto *rates = window->findChild<QComboBox *>("Combt");
        ports->setCurrentIndex(ports->findText(QStringLiteral("COM1")));
        rates->setCurrentIndex(rates->findText(QStringLiteral("9600")));
        window->findChild<QPushButton *>("cmdOpenPort")->click();
        window->findChild<QLineEdit *>("Slaveaddr")->setText(QStringLiteral("1"));
    }
    ~Rig()
    {
        window.reset();
        library.reset();
        // Stopped by its process id.
        sim.stop();
    }

    QTemporaryDir dir;
    QString link;
    tkv::test::ChildProcess sim;
    tkv::RealClock clock;
    RecordingMessageBox messageBox;
    MemorySettingsStore settings;
    RecordingShell shell;
    tkv::Platform platform {clock, messageBox, settings, shell, QStringLiteral("tkv40-bench")};
    std::unique_ptr<QtSerialLibrary> library;
    std::unique_ptr<frmMain> window;
};

// Made at first use and released before the application object goes.
std::unique_ptr<Rig> theRig;

Rig &rig()
{
    if (!theRig)
        theRig = std::make_unique<Rig>();
    return *theRig;
}

void ReadToField(benchmark::State &state)
{
    Rig &r = rig();
    if (!r.window->oComm()->PortOpen()) {
        state.SkipWithError("the port to the virtual module did not open");
        return;
    }
    auto *field = r.window->findChild<QLineEdit *>("CH1");
    auto *button = r.window->findChild<QPushButton *>("Command8");
    for (auto _ : state) {
        QElapsedTimer elapsed;
        elapsed.start();
        button->click();
        if (!waitFor([&] { return field->text() == QStringLiteral("25"); }, 5000)) {
            state.SkipWithError("no reply within 5 s");
            return;
        }
        state.SetIterationTime(double(elapsed.nsecsElapsed()) / 1e9);
        // Apart from the next read, so that each reply is taken alone.
        runFor(50);
    }
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

double percentile95(const std::vector<double> &values)
{
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    // Nearest rank: the smallest value with at least 95 % of the values at or below it.
    const std::size_t rank = (sorted.size() * 95 + 99) / 100;
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

BENCHMARK(ReadToField)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", percentile95)
    ->DisplayAggregatesOnly(true);

void IdleWindowCpu(benchmark::State &state)
{
    Rig &r = rig();
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        QElapsedTimer wall;
        wall.start();
        const double before = cpuSeconds();
        runFor(seconds * 1000);
        const double used = cpuSeconds() - before;
        const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
        state.counters["cpu_percent_of_core"] = 100.0 * used / wallSeconds;
        state.counters["wall_s"] = wallSeconds;
    }
    state.counters["port_open"] = r.window->oComm()->PortOpen() ? 1 : 0;
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

BENCHMARK(IdleWindowCpu)->Arg(30)->Iterations(1)->Unit(benchmark::kSecond);

void MonitorAppend(benchmark::State &state)
{
    Rig &r = rig();
    ConsoleController *console = r.window->console();
    // A request and its reply every half second for 24 hours make 4 lines each: 691200 lines
    // of about 25 characters, some 17 million characters, against a bound of one million.
    const QString line = QStringLiteral("01 03 02 00 FA 38 07");
    for (auto _ : state) {
        // The window's events run between requests, as they do between the handlers that log:
        // the box's layout and repaint requests are settled there.
        for (std::int64_t i = 0; i < state.range(0); ++i) {
            console->AppendMonitor(line);
            if (i % 4 == 3)
                QCoreApplication::processEvents();
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["rss_now_MiB"] = residentMiB();
    state.counters["monitor_chars"] = double(r.window->txtMonitor->document()->characterCount());
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}

BENCHMARK(MonitorAppend)
    ->Arg(50000)
    ->Arg(200000)
    ->Arg(691200)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    theRig.reset();
    return 0;
}
