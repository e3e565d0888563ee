// The Prometheus text of the awkward fixture bus: promtool finds nothing in it, label values
// come out escaped, counters, readings and the round-trip histogram hold the fixture's figures.

#include "ChildProcess.h"
#include "PrometheusText.h"
#include "ScratchDir.h"
#include "ServiceFixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

using namespace tkv;
using namespace tkv::test;

namespace {

// A whole number of seconds, so that the start time comes out as plain 1800000000.
constexpr qint64 StartMs = 1'800'000'000'000;

// What a run of promtool gave. The exit code stays -1 if the process could not be started, which
// fails the tests' comparison with 0.
struct Promtool
{
    int exitCode = -1;
    std::string output; // standard output and error
};

// `promtool check metrics` on text (it reads standard input alone).
Promtool promtoolCheck(const std::string &text)
{
    ScratchDir dir("tkv40-metrics");
    const std::string file = dir.file("metrics.txt");
    // The stream is a temporary, closed at the end of this statement, so the text is on disk
    // before the child opens the file.
    std::ofstream(file) << text;
    ChildProcess promtool;
    Promtool result;
    // The argument after the script becomes $0, so the path needs no quoting of its own inside the
    // script. exec puts promtool in the shell's place, so the exit code waited for is promtool's.
    if (!promtool.start({"sh", "-c", "exec promtool check metrics < \"$0\"", file},
                        dir.file("stderr")))
        return result;
    result.exitCode = promtool.wait(60'000);
    // Standard output comes first and standard error after it, whatever order they were written
    // in.
    for (const std::string &line : promtool.outputLines())
        result.output += line + '\n';
    result.output += promtool.errorOutput();
    return result;
}

// Matches whole lines only, so a value of 1 is not found in a line ending in 12. The line feed put
// in front lets the first line match; the last one matches only if the text ends in a line feed.
bool hasLine(const std::string &text, const std::string &line)
{
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// Each test gets a fresh store filled with the awkward bus, so no test sees another's samples.
class PrometheusText : public ::testing::Test
{
protected:
    void SetUp() override { fillAwkwardBus(store, StartMs); }
    service::ServiceStore store {"plant", "1.0", StartMs};
};

} // namespace

TEST_F(PrometheusText, OfTheAwkwardBusPassesPromtool)
{
    const Promtool check = promtoolCheck(service::prometheusText(store.snapshot()));
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // Any message at all fails the test, even if promtool exits with 0.
    EXPECT_EQ(check.output, "");
}

TEST_F(PrometheusText, OfAServiceWithoutPortsPassesPromtoolWithEveryFamilyTold)
{
    const service::ServiceStore empty("plant", "1.0", StartMs);
    const std::string text = service::prometheusText(empty.snapshot());
    const Promtool check = promtoolCheck(text);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    // With no ports there are no modules to give samples, so the TYPE lines are what shows that
    // each of these families is still announced.
    for (const char *family :
         {"tkv40_up gauge", "tkv40_requests_total counter", "tkv40_timeouts_total counter",
          "tkv40_crc_errors_total counter", "tkv40_round_trip_seconds histogram",
          "tkv40_poll_interval_seconds gauge", "tkv40_temperature_celsius gauge",
          "tkv40_history_dropped_samples_total counter", "tkv40_build_info gauge"})
        EXPECT_TRUE(hasLine(text, std::string("# TYPE ") + family)) << family;
}

// The expected lines are mostly raw strings, where \n is a backslash and an n. The real line feed
// in the port's name must come out as those two characters, or it would break the sample's line in
// two.
TEST_F(PrometheusText, EscapesLabelValues)
{
    const std::string text = service::prometheusText(store.snapshot());
    EXPECT_TRUE(hasLine(text, R"(tkv40_up{port="bus \"A\"",station="1"} 1)")) << text;
    EXPECT_TRUE(hasLine(text, R"(tkv40_up{port="back\\slash",station="12"} 1)"));
    EXPECT_TRUE(hasLine(text, R"(tkv40_up{port="new\nline",station="1"} 0)"));
    EXPECT_TRUE(hasLine(text, "tkv40_up{port=\"温度\",station=\"7\"} 1"));
    EXPECT_TRUE(hasLine(
        text,
        R"(tkv40_port_info{port="back\\slash",path="tcp://127.0.0.1:4001",line="19200 8E1"} 1)"));
    // The input is an ordinary literal holding a real quote, backslash and line feed; the expected
    // text is raw, each of the three now written as two characters.
    EXPECT_EQ(service::escapeLabelValue("a\"b\\c\nd"), R"(a\"b\\c\nd)");
}

TEST_F(PrometheusText, TellsReadingsCountersAndIntervals)
{
    const std::string text = service::prometheusText(store.snapshot());
    const std::string a1 = R"(port="bus \"A\"",station="1")";
    // The last of the module's four readings counts, under the ID 0x1234 that only its first one
    // carried.
    EXPECT_TRUE(hasLine(text, "tkv40_temperature_celsius{" + a1 + ",id=\"4660\"} 21.5"));
    EXPECT_TRUE(hasLine(
        text, R"(tkv40_temperature_celsius{port="back\\slash",station="12",id="40001"} -5.25)"));
    // The faulty sensor has no temperature, and says so; the silent module keeps its last.
    EXPECT_EQ(text.find(R"(tkv40_temperature_celsius{port="bus \"A\"",station="2")"),
              std::string::npos);
    EXPECT_TRUE(hasLine(text, R"(tkv40_sensor_fault{port="bus \"A\"",station="2",id="2"} 1)"));
    EXPECT_TRUE(hasLine(text, "tkv40_sensor_fault{" + a1 + ",id=\"4660\"} 0"));
    EXPECT_TRUE(
        hasLine(text, R"(tkv40_temperature_celsius{port="new\nline",station="1",id="7"} 19.75)"));
    // A module that never answered has no ID yet and no readings, and counts its time-outs.
    EXPECT_TRUE(hasLine(text, R"(tkv40_timeouts_total{port="bus \"A\"",station="3"} 3)"));
    // A request counts whether or not it was answered, so three time-outs make three requests as
    // well.
    EXPECT_TRUE(hasLine(text, R"(tkv40_requests_total{port="bus \"A\"",station="3"} 3)"));
    EXPECT_TRUE(hasLine(text, R"(tkv40_up{port="bus \"A\"",station="3"} 0)"));
    // Other keys under their own units; a list register by its raw value.
    EXPECT_TRUE(hasLine(
        text, R"(tkv40_update_time_seconds{port="back\\slash",station="12",id="40001"} 1)"));
    // The fixture's parity sample has no ID of its own; the 40001 comes from the temperature
    // reading before it.
    EXPECT_TRUE(hasLine(text, R"(tkv40_parity{port="back\\slash",station="12",id="40001"} 2)"));
    EXPECT_NE(text.find("# HELP tkv40_parity The module's last reading of parity, the register's "
                        "raw value: 0 none,"),
              std::string::npos);

    EXPECT_TRUE(hasLine(text, R"(tkv40_poll_interval_seconds{port="bus \"A\""} 1.02)"));
    // The fixture passed true for this port along with its interval of 2.5, and false for bus "A".
    EXPECT_TRUE(hasLine(text, R"(tkv40_poll_saturated{port="back\\slash"} 1)"));
    EXPECT_TRUE(hasLine(text, "tkv40_history_dropped_samples_total 5"));
    EXPECT_TRUE(hasLine(text, "tkv40_build_info{version=\"1.0\"} 1"));
    EXPECT_TRUE(hasLine(text, "tkv40_start_time_seconds 1800000000"));
}

// Each bucket counts every round trip up to its bound, not just those since the bound before. So 7
// ms is first counted at 0.01, the count stays 2 at 0.025, 30 ms makes it 3 at 0.05, and 12 s
// shows in +Inf alone, which must equal the total count of 4.
TEST_F(PrometheusText, RoundTripsAreACumulativeHistogramInSeconds)
{
    const std::string text = service::prometheusText(store.snapshot());
    const std::string a1 = R"(port="bus \"A\"",station="1")";
    // 3 ms, 7 ms, 30 ms and 12 s.
    const struct
    {
        const char *le;
        int count;
    } buckets[]
        = {{"0.005", 1}, {"0.01", 2}, {"0.025", 2}, {"0.05", 3}, {"1", 3}, {"10", 3}, {"+Inf", 4}};
    for (const auto &b : buckets) {
        EXPECT_TRUE(hasLine(text,
                            "tkv40_round_trip_seconds_bucket{" + a1 + ",le=\"" + b.le + "\"} "
                                + std::to_string(b.count)))
            << b.le;
    }
    // 0.003 + 0.007 + 0.030 + 12 seconds; the store is given microseconds.
    EXPECT_TRUE(hasLine(text, "tkv40_round_trip_seconds_sum{" + a1 + "} 12.04"));
    EXPECT_TRUE(hasLine(text, "tkv40_round_trip_seconds_count{" + a1 + "} 4"));
    // A module without a reply has its buckets, all empty.
    EXPECT_TRUE(hasLine(text, R"(tkv40_round_trip_seconds_count{port="bus \"A\"",station="3"} 0)"));
}
