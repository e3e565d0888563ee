// The limit on repeated log lines, on a virtual clock.

#include "LogLimiter.h"
#include "VirtualClock.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

using tkv::LogLimiter;

// The lines written, and the total they stand for: a line with "(and N more like it left out)"
// counts N + 1.
struct Written
{
    QStringList lines;

    std::uint64_t standsFor() const
    {
        std::uint64_t n = 0;
        for (const QString &line : lines) {
            const int at = line.indexOf(QStringLiteral(" (and "));
            n += 1 + (at < 0 ? 0 : line.mid(at + 6).section(' ', 0, 0).toULongLong());
        }
        return n;
    }
};

struct Limited
{
    tkv::VirtualClock clock;
    Written out;
    LogLimiter limiter {clock, [this](const QString &line) { out.lines << line; }};
};

// A peer that repeats itself 1000 times a second for 3.5 s: the first five lines, then one a
// second, the last of that second with the count of the others; nothing is lost from the count.
TEST(LogLimiter, AFloodOfOneKindIsFiveLinesThenOneASecond)
{
    Limited l;
    int sent = 0;
    for (int ms = 0; ms < 3500; ++ms) {
        l.limiter.write(QStringLiteral("malformed"), QStringLiteral("line %1").arg(sent++));
        if (ms == 0) {
            EXPECT_EQ(l.out.lines.size(), 1) << "the first line is written at once";
        }
        l.clock.advance(1);
    }
    ASSERT_GE(l.out.lines.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(l.out.lines[i], QStringLiteral("line %1").arg(i));
    EXPECT_EQ(l.out.lines.size(), 5 + 3) << l.out.lines.join('\n').toStdString();
    // The held-back lines of the last half second come at the next tick.
    l.clock.advance(1000);
    EXPECT_EQ(l.out.lines.size(), 5 + 4);
    EXPECT_EQ(l.out.lines.last(),
              QStringLiteral("line %1 (and %2 more like it left out)").arg(sent - 1).arg(499));
    EXPECT_EQ(l.out.standsFor(), std::uint64_t(sent));
    // Quiet for a second: the kind starts again with a burst.
    l.clock.advance(2000);
    for (int i = 0; i < 5; ++i)
        l.limiter.write(QStringLiteral("malformed"), QStringLiteral("again %1").arg(i));
    EXPECT_EQ(l.out.lines.size(), 5 + 4 + 5);
    EXPECT_EQ(l.out.lines.last(), QStringLiteral("again 4"));
}

// Each kind has its own count, and lines with a quiet second between them are never held back.
TEST(LogLimiter, KindsAreCountedApartAndSlowLinesPass)
{
    Limited l;
    for (int i = 0; i < 100; ++i)
        l.limiter.write(QStringLiteral("stale"), QStringLiteral("stale %1").arg(i));
    l.limiter.write(QStringLiteral("rate"), QStringLiteral("rate"));
    EXPECT_EQ(l.out.lines.size(), 6);
    EXPECT_EQ(l.out.lines.last(), QStringLiteral("rate"));
    l.clock.advance(3000);
    l.out.lines.clear();
    for (int i = 0; i < 20; ++i) {
        l.limiter.write(QStringLiteral("slow"), QStringLiteral("slow %1").arg(i));
        l.clock.advance(1500);
    }
    EXPECT_EQ(l.out.lines.size(), 20);
    EXPECT_EQ(l.out.lines.last(), QStringLiteral("slow 19"));
}

// flush() writes what is held back at once, before a line that must come after it.
TEST(LogLimiter, FlushWritesWhatIsHeldBackNow)
{
    Limited l;
    for (int i = 0; i < 8; ++i)
        l.limiter.write(QStringLiteral("malformed"), QStringLiteral("line %1").arg(i));
    EXPECT_EQ(l.out.lines.size(), 5);
    l.limiter.flush();
    ASSERT_EQ(l.out.lines.size(), 6);
    EXPECT_EQ(l.out.lines.last(), QStringLiteral("line 7 (and 2 more like it left out)"));
    l.clock.advance(5000);
    EXPECT_EQ(l.out.lines.size(), 6) << "nothing is written twice";
}

} // namespace
