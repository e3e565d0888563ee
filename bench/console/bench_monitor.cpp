// The window's memory with its monitor box past the bound: the window shown (run it on a
// 1280x1024 screen, bench/console/run_monitor_benchmark.sh starts one under Xvfb), the port
// open on virtual time, and the temperature read clicked and answered again and again, as a
// user would, until the box has gone far past its bound of one million characters (36,000 reads
// log some two million). The line is a stand-in that answers each request at once and keeps no
// record, so the memory measured is the window's. Reported: the resident set with the window
// shown before the first read (the floor), after the reads, and the box's characters and
// paragraphs.

#include "ConsoleController.h"
#include "Flood.h"
#include "Frames.h"
#include "MonitorBox.h"
#include "Recorders.h"
#include "SerialLibrary.h"
#include "Services.h"
#include "VirtualClock.h"
#include "frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

double mib(std::uint64_t bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// Port 1 with a module that answers every request with the temperature reply, read by the
// port object's next poll; nothing is recorded.
class AnsweringLine final : public SerialLibrary
{
public:
    int sio_open(int port) override { return port == 1 ? 0 : -1; }
    int sio_close(int) override { return 0; }
    int sio_ioctl(int, int, int) override { return 0; }
    int sio_flowctrl(int, int) override { return 0; }
    int sio_DTR(int, int) override { return 0; }
    int sio_RTS(int, int) override { return 0; }
    int sio_getbaud(int) override { return 9600; }
    int sio_read(int, unsigned char *buf, int len) override
    {
        const int n = std::min(len, int(m_pending.size()));
        std::memcpy(buf, m_pending.data(), std::size_t(n));
        m_pending.erase(m_pending.begin(), m_pending.begin() + n);
        return n;
    }
    int sio_write(int, const unsigned char *, int len) override
    {
        m_pending = m_reply;
        return len;
    }
    int sio_GetWriteTimeouts(int, int &timeoutMs) override
    {
        timeoutMs = m_timeoutMs;
        return 0;
    }
    int sio_SetWriteTimeouts(int, int timeoutMs) override
    {
        m_timeoutMs = timeoutMs;
        return 0;
    }

private:
    const ByteArray m_reply = tkv::test::withCrc({1, 3, 2, 0, 250});
    ByteArray m_pending;
    int m_timeoutMs = 100;
};

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

void MonitorPastItsBound(benchmark::State &state)
{
    const int reads = int(state.range(0));
    for (auto _ : state) {
        tkv::VirtualClock clock;
        AnsweringLine library;
        RecordingMessageBox messageBox;
        MemorySettingsStore settings;
        RecordingShell shell;
        tkv::Platform platform {clock, messageBox, settings, shell, QStringLiteral("tkv40-bench")};
        frmMain window(platform, library);
        window.show();
        auto *ports = window.findChild<QComboBox *>("ComboPort");
        ports->setCurrentIndex(ports->findText(QStringLiteral("COM1")));
        window.findChild<QPushButton *>("cmdOpenPort")->click();
        window.findChild<QLineEdit *>("Slaveaddr")->setText(QStringLiteral("1"));
        settle();
        const std::uint64_t shown = tkv::test::residentBytes();

        auto *button = window.findChild<QPushButton *>("Command8");
        for (int i = 0; i < reads; ++i) {
            button->click();
            // The reply's wire time, the frame silence and the reply timer.
            clock.advance(500);
            settle();
        }
        state.counters["rss_shown_MiB"] = mib(shown);
        state.counters["rss_filled_MiB"] = mib(tkv::test::residentBytes());
        state.counters["monitor_chars"] = double(window.txtMonitor->document()->characterCount());
        state.counters["paragraphs"] = double(window.txtMonitor->document()->blockCount());
        state.counters["field_ok"] = window.findChild<QLineEdit *>("CH1")->text() == "25" ? 1 : 0;
    }
}

BENCHMARK(MonitorPastItsBound)->Arg(36000)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
