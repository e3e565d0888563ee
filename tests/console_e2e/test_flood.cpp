// The window's port under an unpaced flood, in real time on a pseudo-terminal whose far end the
// test holds: what is held beneath the port object stays bounded (the system then holds the
// sender back, as flow control would), and the line is usable again soon after the flood.

#include "E2eSupport.h"
#include "EventLoop.h"
#include "Flood.h"
#include "Frames.h"
#include "PseudoTerminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

namespace {

using tkv::test::Flood;
using tkv::test::residentBytes;
using tkv::test::waitFor;

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(Flood, MemoryStaysBoundedAndTheNextReplyIsDecoded)
{
    const tkv::test::PseudoTerminal pty;
    ASSERT_TRUE(pty.valid());
    PortTable table;
    table.set(1, QString::fromStdString(pty.devicePath()));
    LiveConsole console(table);
    ASSERT_TRUE(console.open(QStringLiteral("COM1"), QStringLiteral("9600")));
    console.setText("Slaveaddr", QStringLiteral("1"));
    tkv::test::runFor(200);

    const std::uint64_t before = residentBytes();
    std::uint64_t peak = before;
    Flood::Clock::time_point lastByte;
    std::uint64_t flooded = 0;
    {
        Flood flood(pty.master(), 3000);
        waitFor([&] {
            peak = std::max(peak, residentBytes());
            return flood.finished();
        });
        ASSERT_TRUE(flood.finished());
        lastByte = flood.lastByteAt();
        flooded = flood.bytesWritten();
    }
    EXPECT_LT(peak, before + 20 * MiB) << "resident " << before / MiB << " MiB before, peak "
                                       << peak / MiB << " MiB, " << flooded << " bytes flooded";

    // Two seconds after the last byte of the flood the window asks, and is answered.
    waitFor([&] { return Flood::Clock::now() >= lastByte + std::chrono::seconds(2); }, 3000);
    console.click("Command8");
    const ByteArray reply = tkv::test::withCrc({1, 3, 2, 0, 250});
    ASSERT_EQ(::write(pty.master(), reply.data(), reply.size()), ssize_t(reply.size()));
    EXPECT_TRUE(waitFor([&] { return console.text("CH1") == QStringLiteral("25"); }))
        << "the reply is decoded; the field shows " << console.text("CH1").toStdString();
}

} // namespace
