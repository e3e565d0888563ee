// Soak of the window's port under an unpaced flood, in real time: random bytes as fast as the
// system takes them into a pseudo-terminal whose other end the window has open at 9600, for
// the given seconds (600 by default). Reported:
// - the resident set before the flood, every 30 s during it (on standard error) and its peak;
// - the bytes the flood got in (the system holds the writer back once the serial library's
//   read buffer and the terminal's own buffer are full);
// - the delay from the flood's last byte to the first decoded reply: the window reads the
//   temperature every 500 ms and each request is answered at once (when the terminal has room); its
//   floor is what is stale when the flood stops (10 KiB in the library, 20 KiB in the terminal) at
//   the port object's 20 KB/s, plus the 100 ms frame silence and the 300 ms reply timer.
//
//   bench_flood --benchmark_filter=FloodSoak/600   (the argument is the seconds of flood; /10
//   for a quick look)

#include "EventLoop.h"
#include "Flood.h"
#include "Frames.h"
#include "PseudoTerminal.h"
#include "QtSerialLibrary.h"
#include "Recorders.h"
#include "Services.h"
#include "frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

using Clock = tkv::test::Flood::Clock;

double mib(std::uint64_t bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

void FloodSoak(benchmark::State &state)
{
    const int seconds = int(state.range(0));
    for (auto _ : state) {
        const tkv::test::PseudoTerminal pty;
        PortTable table;
        table.set(1, QString::fromStdString(pty.devicePath()));
        QtSerialLibrary library(table);
        tkv::RealClock clock;
        RecordingMessageBox messageBox;
        MemorySettingsStore settings;
        RecordingShell shell;
        tkv::Platform platform {clock, messageBox, settings, shell, QStringLiteral("tkv40-bench")};
        frmMain window(platform, library);
        auto *ports = window.findChild<QComboBox *>("ComboPort");
        auto *rates = window.findChild<QComboBox *>("Combt");
        ports->setCurrentIndex(ports->findText(QStringLiteral("COM1")));
        rates->setCurrentIndex(rates->findText(QStringLiteral("9600")));
        window.findChild<QPushButton *>("cmdOpenPort")->click();
        window.findChild<QLineEdit *>("Slaveaddr")->setText(QStringLiteral("1"));
        if (!window.oComm()->PortOpen()) {
            state.SkipWithError("the port did not open");
            return;
        }
        tkv::test::runFor(500);

        const std::uint64_t before = tkv::test::residentBytes();
        std::uint64_t peak = before;
        Clock::time_point lastByte;
        std::uint64_t flooded = 0;
        {
            tkv::test::Flood flood(pty.master(), seconds * 1000);
            const auto start = Clock::now();
            auto nextReport = start + std::chrono::seconds(30);
            tkv::test::waitFor(
                [&] {
                    const std::uint64_t now = tkv::test::residentBytes();
                    peak = std::max(peak, now);
                    if (Clock::now() >= nextReport) {
                        std::fprintf(stderr, "flood %4lld s: resident %.1f MiB, %.1f MiB in\n",
                                     (long long)std::chrono::duration_cast<std::chrono::seconds>(
                                         Clock::now() - start)
                                         .count(),
                                     mib(now), mib(flood.bytesWritten()));
                        nextReport += std::chrono::seconds(30);
                    }
                    return flood.finished();
                },
                seconds * 1000 + 10'000, 20);
            lastByte = flood.lastByteAt();
            flooded = flood.bytesWritten();
        }

        // The temperature read every 500 ms, each request answered at once, until a value shows.
        auto *field = window.findChild<QLineEdit *>("CH1");
        auto *button = window.findChild<QPushButton *>("Command8");
        const ByteArray reply = tkv::test::withCrc({1, 3, 2, 0, 250});
        double delayMs = -1;
        while (Clock::now() < lastByte + std::chrono::seconds(30)) {
            button->click();
            // While the terminal's buffer is still full of the flood the answer does not fit
            // and this round is lost, as it would be on a line still busy.
            [[maybe_unused]] const ssize_t n = ::write(pty.master(), reply.data(), reply.size());
            if (tkv::test::waitFor([&] { return field->text() == QStringLiteral("25"); }, 500, 1)) {
                delayMs = double(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now()
                                                                                       - lastByte)
                                     .count())
                    / 1000.0;
                break;
            }
        }
        state.counters["rss_before_MiB"] = mib(before);
        state.counters["rss_peak_MiB"] = mib(peak);
        state.counters["rss_after_MiB"] = mib(tkv::test::residentBytes());
        state.counters["flooded_MiB"] = mib(flooded);
        state.counters["first_reply_after_flood_ms"] = delayMs;
        window.findChild<QPushButton *>("cmdClosePort")->click();
    }
}

BENCHMARK(FloodSoak)->Arg(10)->Arg(600)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
