#pragma once

// Scans on real pseudo-terminals, shared by the end-to-end tests and the benchmarks: the
// virtual module program runs as a tkv::test::ChildProcess, a tkv::test::PseudoTerminal whose
// far end nobody answers on stands for an empty port, and runScan drives the scan engine over
// the program's serial library on the real clock.

#include "ChildProcess.h"
#include "Clock.h"
#include "Codec.h"
#include "Frames.h"
#include "PortTable.h"
#include "PseudoTerminal.h"
#include "QtSerialLibrary.h"
#include "Timer.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <QEventLoop>
#include <QTimer>

#include <vector>

namespace tkv::scanpeers {

using tkv::test::ChildProcess;
using tkv::test::PseudoTerminal;

// The broadcast read of registers 0 to 4, as the auto-find command sends it.
inline ByteArray probe()
{
    return tkv::test::withCrc(GetByteArrForHexString("00 03 00 00 00 05", " "));
}

struct Trial
{
    int port;
    int rate;
    bool ok;
};

// What one scan showed.
struct ScanResult
{
    // Every trial's end, in order.
    std::vector<Trial> trials;
    // Every reply handed to the listener; it stops the scan at the first.
    std::vector<ByteArray> replies;
    // How often the scan said it had ended.
    int allOk = 0;
    // The engine's port and rate once it had ended.
    int foundPort = 0;
    int foundRate = 0;
    // Whether the port object still held a port open after the end.
    bool portOpenAfter = false;
};

// Scans the ports of table from the first port on, with the probe, until the scan ends or
// timeoutMs have passed.
inline ScanResult runScan(const PortTable &table, int timeoutMs)
{
    QtSerialLibrary library(table);
    tkv::RealClock clock;
    tkv::Timer pollTimer(clock);
    tkv::Timer timer1(clock);
    cComm comm(library, clock);
    comm.InitObject(pollTimer);
    cAutoComm engine(clock);

    QEventLoop loop;
    ScanResult result;
    std::vector<tkv::Connection> connections;
    connections.push_back(
        engine.EndDetect.connect([&](std::int32_t port, std::int32_t rate, bool ok) {
            result.trials.push_back({port, rate, ok});
        }));
    connections.push_back(engine.RecvData.connect([&](ByteArray &data, bool &isContinue) {
        result.replies.push_back(data);
        isContinue = false;
    }));
    connections.push_back(engine.AllOK.connect([&] {
        ++result.allOk;
        loop.quit();
    }));

    engine.InitComm(comm, timer1, probe());
    engine.StartAutoDetect();
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    result.foundPort = engine.ComPort();
    result.foundRate = engine.Baudrate();
    result.portOpenAfter = comm.PortOpen();
    return result;
}

} // namespace tkv::scanpeers
