// Window timers on virtual time, the virtual clock's ordering of ticks, and synchronous events.

#include "Event.h"
#include "Timer.h"
#include "VirtualClock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Ms = std::uint64_t;

// One step of a scenario on one timer, applied from outside any tick.
struct Step
{
    enum Kind { Advance, Enable, Disable, SetInterval } kind;
    // Milliseconds for Advance and SetInterval; Enable and Disable leave it at 0 and the test
    // ignores it for them.
    int value = 0;
};

Step advance(int ms)
{
    return {Step::Advance, ms};
}
Step interval(int ms)
{
    return {Step::SetInterval, ms};
}
const Step enable {Step::Enable};
const Step disable {Step::Disable};

struct ScenarioCase
{
    const char *name;
    std::vector<Step> steps;
    std::vector<Ms> ticksAt; // elapsed milliseconds of every tick, in order
};

// Expected times count from the start of the row, over all its advances. In
// DisableThenEnableRestartsTheInterval the restart happens at 60, so ticks come at 160 and 260,
// and the row ends at 310, before 360. In ZeroIntervalStopsAndANewOneRestarts the interval of 40
// is set at 50 + 200 = 250, which gives 290 and 330 before the end at 340; the timer was never
// disabled, so setting the interval is enough to start it again.
const ScenarioCase scenarioCases[] = {
    {"EnabledTicksEveryInterval", {interval(100), enable, advance(350)}, {100, 200, 300}},
    {"NeverEnabledNeverTicks", {interval(100), advance(500)}, {}},
    {"ZeroIntervalNeverTicks", {enable, advance(500)}, {}},
    {"DisableThenEnableRestartsTheInterval",
     {interval(100), enable, advance(60), disable, enable, advance(250)},
     {160, 260}},
    {"EnabledAgainAfterALongPauseCountsFromThatMoment",
     {interval(100), enable, advance(60), disable, advance(500), enable, advance(150)},
     {660}},
    {"EnableWhileEnabledChangesNothing",
     {interval(100), enable, advance(60), enable, advance(50)},
     {100}},
    {"SameIntervalWhileEnabledRestarts",
     {interval(100), enable, advance(60), interval(100), advance(150)},
     {160}},
    {"ShorterIntervalWhileEnabledRestartsWithTheNewLength",
     {interval(100), enable, advance(60), interval(30), advance(70)},
     {90, 120}},
    {"IntervalWhileDisabledDoesNotStart",
     {interval(100), advance(10), interval(50), advance(200)},
     {}},
    {"IntervalSetAfterEnableStartsThen", {enable, advance(30), interval(100), advance(100)}, {130}},
    {"ZeroIntervalStopsAndANewOneRestarts",
     {interval(100), enable, advance(50), interval(0), advance(200), interval(40), advance(90)},
     {290, 330}},
    {"NegativeIntervalStops", {interval(100), enable, advance(50), interval(-5), advance(200)}, {}},
    {"DisabledJustBeforeTheTickMissesIt",
     {interval(100), enable, advance(99), disable, advance(1), enable, advance(99)},
     {}},
    {"AdvanceInSmallStepsTicksAsInOne",
     {interval(25), enable, advance(10), advance(10), advance(10), advance(20)},
     {25, 50}},
};

// Plays each row on a clock and timer of its own, so that elapsed time starts at 0 and no schedule
// carries over to the next row. The steps run between advances; what happens when a listener
// changes the timer inside a tick is the subject of the next test.
TEST(Timer, IntervalAndEnabledFromOutsideTheTick)
{
    for (const ScenarioCase &c : scenarioCases) {
        tkv::VirtualClock clock;
        tkv::Timer timer(clock);
        std::vector<Ms> ticks;
        // The connection has to be held in a variable: destroying it detaches the listener, and no
        // tick would be recorded.
        tkv::Connection listening = timer.Tick.connect([&] { ticks.push_back(clock.elapsed()); });
        for (const Step &step : c.steps) {
            switch (step.kind) {
            case Step::Advance:
                clock.advance(Ms(step.value));
                break;
            case Step::Enable:
                timer.setEnabled(true);
                break;
            case Step::Disable:
                timer.setEnabled(false);
                break;
            case Step::SetInterval:
                timer.setInterval(step.value);
                break;
            }
        }
        EXPECT_EQ(ticks, c.ticksAt) << c.name;
    }
    tkv::VirtualClock clock;
    tkv::Timer timer(clock);
    timer.setInterval(-5);
    EXPECT_EQ(timer.Interval(), 0) << "a negative interval reads back as 0";
    EXPECT_FALSE(timer.Enabled());
}

// What the second of three listeners does within the first tick (at 100 ms, interval 100 ms).
struct InTickCase
{
    const char *name;
    // Called by listener B once, in the first tick only; later ticks are merely logged.
    std::function<void(tkv::Timer &)> action;
    std::vector<std::string> log; // "<listener>@<elapsed>" for every delivery, over 450 ms
    // Whether the timer still reports itself enabled at the end, which is separate from whether it
    // ticks: with interval 0 it stays enabled but silent.
    bool enabledAfter;
};

// A change made inside the tick at 100 counts from 100. An interval of 150 gives 250 and 400, with
// the next at 550 outside the 450 ms. An interval of 300 set while disabled and followed by an
// enable gives 400. Disabling and enabling again at 100 leads to the same times as doing nothing.
// In every row C@100 is present, since C must hear the tick that B is acting on.
const InTickCase inTickCases[] = {
    {"NothingDone",
     [](tkv::Timer &) {},
     {"A@100", "B@100", "C@100", "A@200", "B@200", "C@200", "A@300", "B@300", "C@300", "A@400",
      "B@400", "C@400"},
     true},
    {"Disables", [](tkv::Timer &t) { t.setEnabled(false); }, {"A@100", "B@100", "C@100"}, false},
    {"DisablesAndReenables",
     [](tkv::Timer &t) {
         t.setEnabled(false);
         t.setEnabled(true);
     },
     {"A@100", "B@100", "C@100", "A@200", "B@200", "C@200", "A@300", "B@300", "C@300", "A@400",
      "B@400", "C@400"},
     true},
    {"ChangesTheInterval",
     [](tkv::Timer &t) { t.setInterval(150); },
     {"A@100", "B@100", "C@100", "A@250", "B@250", "C@250", "A@400", "B@400", "C@400"},
     true},
    {"DisablesThenSetsAnIntervalThenEnables",
     [](tkv::Timer &t) {
         t.setEnabled(false);
         t.setInterval(300);
         t.setEnabled(true);
     },
     {"A@100", "B@100", "C@100", "A@400", "B@400", "C@400"},
     true},
    {"SetsIntervalZero",
     [](tkv::Timer &t) { t.setInterval(0); },
     {"A@100", "B@100", "C@100"},
     true},
};

// The acting listener B is attached between A and C, so the log shows both a listener that ran
// before the change and one that was still waiting for the tick.
TEST(Timer, EveryListenerGetsTheTickWhateverAnEarlierOneDoesToTheTimer)
{
    for (const InTickCase &c : inTickCases) {
        tkv::VirtualClock clock;
        tkv::Timer timer(clock);
        std::vector<std::string> log;
        bool first = true;
        auto record = [&](const char *who) {
            log.push_back(std::string(who) + "@" + std::to_string(clock.elapsed()));
        };
        tkv::Connection a = timer.Tick.connect([&] { record("A"); });
        tkv::Connection b = timer.Tick.connect([&] {
            record("B");
            // The flag is cleared before the action runs, and it keeps the action to the first
            // tick. Without it the timer would be changed again at each later tick.
            if (first) {
                first = false;
                c.action(timer);
            }
        });
        tkv::Connection cc = timer.Tick.connect([&] { record("C"); });
        timer.setInterval(100);
        timer.setEnabled(true);
        clock.advance(450);
        EXPECT_EQ(log, c.log) << c.name;
        EXPECT_EQ(timer.Enabled(), c.enabledAfter) << c.name;
    }
}

TEST(Timer, AListenerMayDestroyTheTimerWithinItsTick)
{
    tkv::VirtualClock clock;
    auto timer = std::make_unique<tkv::Timer>(clock);
    int later = 0;
    // Destroys the timer, and with it the Tick event, while that event is still calling its
    // listeners.
    tkv::Connection first = timer->Tick.connect([&] { timer.reset(); });
    tkv::Connection second = timer->Tick.connect([&] { ++later; });
    timer->setInterval(10);
    timer->setEnabled(true);
    clock.advance(100);
    EXPECT_EQ(timer, nullptr);
    // Exactly 1: the first tick at 10 ms is delivered to the end, and the ticks that would have
    // followed up to 100 ms are gone with the timer.
    EXPECT_EQ(later, 1) << "the listeners of the last tick still receive it";
}

// The advance cannot work from a list of ticks made at its start, because a tick on the way may
// arm another timer. Fast ticks at 30, 60, 90 and 120, slow at 50 and 100. Late is armed at 30
// with interval 25, so it ticks at 55, 80 and 105, between ticks that were already scheduled.
TEST(VirtualClock, AdvanceRunsEveryDueTickInTimeOrderIncludingTicksArmedOnTheWay)
{
    tkv::VirtualClock clock;
    tkv::Timer fast(clock);
    tkv::Timer slow(clock);
    tkv::Timer late(clock);
    std::vector<std::string> log;
    auto record = [&](const char *who) {
        log.push_back(std::string(who) + "@" + std::to_string(clock.elapsed()));
    };
    tkv::Connection f = fast.Tick.connect([&] {
        record("fast");
        // Armed within a tick of the same advance: its own ticks must still come in time order.
        if (clock.elapsed() == 30) {
            late.setInterval(25);
            late.setEnabled(true);
        }
    });
    tkv::Connection s = slow.Tick.connect([&] { record("slow"); });
    tkv::Connection l = late.Tick.connect([&] {
        record("late");
        if (clock.elapsed() == 105)
            late.setEnabled(false);
    });
    fast.setInterval(30);
    slow.setInterval(50);
    fast.setEnabled(true);
    slow.setEnabled(true);
    clock.advance(125);
    const std::vector<std::string> expected
        = {"fast@30", "slow@50",  "late@55",  "fast@60", "late@80",
           "fast@90", "slow@100", "late@105", "fast@120"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(clock.elapsed(), 125u) << "time ends where the advance said, after the last tick";
}

TEST(VirtualClock, TiesGoInTheOrderTheTimersWereArmed)
{
    tkv::VirtualClock clock;
    // Constructed in the opposite order to the arming below, so that the expected log can only
    // come from the order of arming and not from that of construction.
    tkv::Timer second(clock);
    tkv::Timer first(clock);
    std::vector<std::string> log;
    tkv::Connection a = first.Tick.connect([&] { log.push_back("first"); });
    tkv::Connection b = second.Tick.connect([&] { log.push_back("second"); });
    first.setInterval(100);
    first.setEnabled(true);
    second.setInterval(100);
    second.setEnabled(true);
    // Both timers fall due at 100 and again at 200. The second tie shows that the order also holds
    // once the timers have gone on to their next interval.
    clock.advance(200);
    EXPECT_EQ(log, std::vector<std::string>({"first", "second", "first", "second"}));
}

TEST(VirtualClock, ProcessEventsNeitherMovesTimeNorRunsTicksNotYetDue)
{
    // The tick count starts at the given value while elapsed time starts at 0, so after 9 ms the
    // count reads 5009.
    tkv::VirtualClock clock(5000);
    tkv::Timer timer(clock);
    int ticks = 0;
    tkv::Connection c = timer.Tick.connect([&] { ++ticks; });
    timer.setInterval(10);
    timer.setEnabled(true);
    clock.advance(9);
    // Called 1 ms before the tick is due, when a clock that moved time or ran ticks early would
    // show it. The advance by 1 afterwards proves that the tick was pending all along.
    clock.processEvents();
    EXPECT_EQ(ticks, 0);
    EXPECT_EQ(clock.tickCount(), 5009u);
    clock.advance(1);
    EXPECT_EQ(ticks, 1);
}

TEST(VirtualClock, TickCountWrapsAt32BitsAndDifferencesStayRight)
{
    // 256 below 2^32, so the wrap falls between the second tick at 200 ms and the third at 300 ms.
    const std::uint32_t start = 0xFFFFFF00u;
    tkv::VirtualClock clock(start);
    tkv::Timer timer(clock);
    std::vector<std::uint32_t> readings;
    tkv::Connection c = timer.Tick.connect([&] { readings.push_back(clock.tickCount()); });
    timer.setInterval(100);
    timer.setEnabled(true);
    clock.advance(400);
    // 0xFFFFFF00 + 300 = 2^32 + 0x2C: the third tick reads past the wrap.
    EXPECT_EQ(readings,
              std::vector<std::uint32_t>({0xFFFFFF64u, 0xFFFFFFC8u, 0x0000002Cu, 0x00000090u}));
    // Unsigned subtraction works modulo 2^32, so a difference is right even across the wrap:
    // 0x0000002C - 0xFFFFFFC8 is 44 + 56 = 100. The cast keeps the result at 32 bits.
    for (std::size_t i = 1; i < readings.size(); ++i)
        EXPECT_EQ(std::uint32_t(readings[i] - readings[i - 1]), 100u) << i;
    EXPECT_EQ(std::uint32_t(clock.tickCount() - start), 400u);
    EXPECT_EQ(clock.elapsed(), 400u) << "elapsed does not wrap";
}

// Detaching takes effect at once, even within the raise under way. When listener 1 detaches
// listener 2, which has not been called yet, "2:1" is missing as well as "2:2". When it detaches
// listener 0, "0:1" is already logged and only "0:2" is missing.
TEST(Event, DeliversInAttachmentOrderAndSkipsListenersDetachedDuringTheRaise)
{
    struct Case
    {
        const char *name;
        // Which connection listener 1 (of 0..3) disconnects while handling the first raise.
        int disconnects;
        std::vector<std::string> log; // over two raises, with the values 1 and 2
    } cases[] = {
        {"NoneDetached", -1, {"0:1", "1:1", "2:1", "3:1", "0:2", "1:2", "2:2", "3:2"}},
        {"DetachesItself", 1, {"0:1", "1:1", "2:1", "3:1", "0:2", "2:2", "3:2"}},
        {"DetachesAnEarlierOne", 0, {"0:1", "1:1", "2:1", "3:1", "1:2", "2:2", "3:2"}},
        {"DetachesALaterOne", 2, {"0:1", "1:1", "3:1", "0:2", "1:2", "3:2"}},
        {"DetachesTheLast", 3, {"0:1", "1:1", "2:1", "0:2", "1:2", "2:2"}},
    };
    for (const Case &c : cases) {
        tkv::Event<int> event;
        std::vector<std::string> log;
        // Declared ahead of the loop and captured by reference, so that listener 1 can reach the
        // connections made after its own.
        tkv::Connection connections[4];
        bool first = true;
        for (int i = 0; i < 4; ++i) {
            // The index is captured by value, since the loop variable changes and is gone by the
            // time of the raises; the rest is captured by reference to be shared.
            connections[i] = event.connect([&, i](int value) {
                log.push_back(std::to_string(i) + ":" + std::to_string(value));
                // Acts only in the first raise, and not at all in the row with -1, which is no
                // valid index.
                if (i == 1 && first && c.disconnects >= 0) {
                    first = false;
                    connections[c.disconnects].disconnect();
                }
            });
        }
        event.raise(1);
        event.raise(2);
        EXPECT_EQ(log, c.log) << c.name;
        EXPECT_EQ(event.listenerCount(), c.disconnects >= 0 ? 3u : 4u) << c.name;
    }
}

// The late listener is attached during raise 1, which does not reach it, so the value 2 is the
// only one it gets.
TEST(Event, AListenerAttachedDuringARaiseGetsOnlyLaterRaises)
{
    tkv::Event<int> event;
    std::vector<int> late;
    tkv::Connection lateConnection;
    tkv::Connection first = event.connect([&](int) {
        // Attaches once: in the second raise the connection exists already, and assigning a new
        // one would detach the listener under test.
        if (!lateConnection.connected())
            lateConnection = event.connect([&](int v) { late.push_back(v); });
    });
    event.raise(1);
    event.raise(2);
    EXPECT_EQ(late, std::vector<int>({2}));
}

// Unlike a listener that is disconnected during the raise, which is skipped, one whose event is
// destroyed during the raise still gets the value: b runs after the event is gone and logs 7 * 10
// = 70.
TEST(Event, AListenerMayDestroyTheEventDuringTheRaise)
{
    auto event = std::make_unique<tkv::Event<int>>();
    std::vector<int> seen;
    tkv::Connection a = event->connect([&](int v) {
        seen.push_back(v);
        event.reset();
    });
    tkv::Connection b = event->connect([&](int v) { seen.push_back(v * 10); });
    event->raise(7);
    EXPECT_EQ(event, nullptr);
    EXPECT_EQ(seen, std::vector<int>({7, 70})) << "listeners attached at the start all run";
}

// Two counters tell the listeners apart: a raise that leaves a counter unchanged shows that its
// listener is detached, and one that moves it shows that it is still attached. Each part builds on
// the counts left by the one before.
TEST(Connection, DetachesOnResetReassignAndDestructionAndMayOutliveTheEvent)
{
    tkv::Event<> event;
    int a = 0;
    int b = 0;
    {
        tkv::Connection scoped = event.connect([&] { ++a; });
        event.raise();
    }
    event.raise();
    EXPECT_EQ(a, 1) << "destroyed connection";

    tkv::Connection held = event.connect([&] { ++a; });
    // The assignment replaces a connection that is still attached. The old listener must be
    // detached by it, or the next raise would count both a and b.
    held = event.connect([&] { ++b; });
    event.raise();
    EXPECT_EQ(a, 1) << "reassigned connection detaches its old listener";
    EXPECT_EQ(b, 1);

    tkv::Connection moved = std::move(held);
    EXPECT_TRUE(moved.connected());
    EXPECT_FALSE(held.connected()); // NOLINT(bugprone-use-after-move): moved-from is empty
    event.raise();
    EXPECT_EQ(b, 2) << "moving keeps the listener attached";
    moved.disconnect();
    EXPECT_FALSE(moved.connected());
    event.raise();
    EXPECT_EQ(b, 2);
    // Zero covers all the ways of detaching used so far: end of scope, reassignment, and
    // disconnect after a move.
    EXPECT_EQ(event.listenerCount(), 0u);

    tkv::Connection outliving;
    {
        // Declared in an inner block so that the event is destroyed before the connection that was
        // assigned from it.
        tkv::Event<> shortLived;
        outliving = shortLived.connect([&] { ++a; });
        EXPECT_TRUE(outliving.connected());
    }
    // The event is gone; detaching and destroying the connection afterwards must be harmless.
    outliving.disconnect();
    EXPECT_FALSE(outliving.connected());
    // Not disconnected by hand, unlike the one above, so here the connection's destructor is what
    // runs after the event is gone.
    tkv::Connection alsoOutliving;
    {
        tkv::Event<> shortLived;
        alsoOutliving = shortLived.connect([&] { ++a; });
    }
}

} // namespace
