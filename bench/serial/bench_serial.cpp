// How long the serial path takes per call: the port object's poll on a scripted library, and the
// serial library's read and a request-reply round trip on a pseudo-terminal.

#include "FakeSerialLibrary.h"
#include "PseudoTerminal.h"
#include "QtSerialLibrary.h"
#include "Timer.h"
#include "VirtualClock.h"
#include "cComm.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

// One poll that reads a full 1024-byte chunk, then a GetData every 20 polls so the gathering
// buffer never fills.
void BM_PollFullChunk(benchmark::State &state)
{
    tkv::VirtualClock clock;
    FakeSerialLibrary library(clock);
    tkv::Timer timer(clock);
    cComm comm(library, clock);
    comm.InitObject(timer);
    library.addPort(1);
    comm.OpenComm(1, 9600, 0, 0);
    const ByteArray chunk(1024, 0x5A);
    int polls = 0;
    for (auto _ : state) {
        library.arrive(1, 50, chunk);
        clock.advance(50);
        if (++polls % 20 == 0)
            benchmark::DoNotOptimize(comm.GetData());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 1024);
}
BENCHMARK(BM_PollFullChunk);

// The table that makes the near end of pty port 1.
PortTable portOne(const tkv::test::PseudoTerminal &pty)
{
    PortTable table;
    table.set(1, QString::fromStdString(pty.devicePath()));
    return table;
}

// A read with nothing there: what the 50 ms poll costs the GUI thread when the line is quiet.
void BM_PtyReadNothing(benchmark::State &state)
{
    const tkv::test::PseudoTerminal pty;
    QtSerialLibrary library(portOne(pty));
    if (library.sio_open(1) != 0) {
        state.SkipWithError("the pseudo-terminal did not open");
        return;
    }
    unsigned char buf[1024];
    for (auto _ : state)
        benchmark::DoNotOptimize(library.sio_read(1, buf, sizeof buf));
}
BENCHMARK(BM_PtyReadNothing);

// Write an 8-byte request, the far end reads it and answers 7 bytes, read the answer.
void BM_PtyRoundTrip(benchmark::State &state)
{
    const tkv::test::PseudoTerminal pty;
    QtSerialLibrary library(portOne(pty));
    if (library.sio_open(1) != 0 || library.sio_ioctl(1, 12, 3) != 0) {
        state.SkipWithError("the pseudo-terminal did not open");
        return;
    }
    const unsigned char request[8] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};
    const unsigned char reply[7] = {0x01, 0x03, 0x02, 0x00, 0xFA, 0x38, 0x07};
    unsigned char buf[64];
    for (auto _ : state) {
        library.sio_write(1, request, sizeof request);
        ssize_t got = 0;
        while (got < ssize_t(sizeof request)) {
            const ssize_t n = ::read(pty.master(), buf, sizeof buf);
            if (n <= 0) {
                state.SkipWithError("the request did not arrive");
                return;
            }
            got += n;
        }
        if (::write(pty.master(), reply, sizeof reply) != ssize_t(sizeof reply)) {
            state.SkipWithError("the reply was not written");
            return;
        }
        int in = 0;
        while (in < int(sizeof reply)) {
            const int n = library.sio_read(1, buf, sizeof buf);
            if (n < 0) {
                state.SkipWithError("the read failed");
                return;
            }
            in += n;
        }
    }
}
BENCHMARK(BM_PtyRoundTrip);

} // namespace
