// The trend window's readings at their capacity (250,000, the newest kept): the memory they take
// (the resident set before and after filling, and the bytes a reading costs), and the time the
// chart's work takes at each refresh over all of them: the lines thinned to a chart 1000 pixels
// wide, and the statistics of the span.

#include "Flood.h"
#include "TrendSeries.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

double mib(std::uint64_t bytes)
{
    return double(bytes) / (1024.0 * 1024.0);
}

// A reading a second, wandering by a tenth, every hundredth without a reply.
void fill(TrendSeries &series, std::size_t count)
{
    int tenths = 250;
    for (std::size_t i = 0; i < count; ++i) {
        TrendReading reading;
        reading.atMs = std::int64_t(i) * 1000;
        if (i % 100 == 99) {
            reading.status = TrendReading::Status::NoReply;
        } else {
            tenths += int(i % 7 < 3) - int(i % 5 < 2);
            reading.status = TrendReading::Status::Value;
            reading.tenths = std::int16_t(tenths);
        }
        series.add(reading);
    }
}

void TrendFilledToCapacity(benchmark::State &state)
{
    for (auto _ : state) {
        const std::uint64_t before = tkv::test::residentBytes();
        auto series = std::make_unique<TrendSeries>();
        // Twice the capacity: the oldest half is dropped on the way.
        fill(*series, 2 * TrendSeries::DefaultCapacity);
        const std::uint64_t after = tkv::test::residentBytes();
        state.counters["readings"] = double(series->readings().size());
        state.counters["rss_before_MiB"] = mib(before);
        state.counters["rss_after_MiB"] = mib(after);
        state.counters["bytes_per_reading"]
            = double(after - before) / double(series->readings().size());
        benchmark::DoNotOptimize(series);
    }
}
BENCHMARK(TrendFilledToCapacity)->Iterations(1)->Unit(benchmark::kMillisecond);

const TrendSeries &fullSeries()
{
    static const std::unique_ptr<TrendSeries> series = [] {
        auto made = std::make_unique<TrendSeries>();
        fill(*made, TrendSeries::DefaultCapacity);
        return made;
    }();
    return *series;
}

void TrendLinesOfAll(benchmark::State &state)
{
    const TrendSeries &series = fullSeries();
    const std::int64_t last = series.readings().back().atMs;
    std::size_t points = 0;
    for (auto _ : state) {
        const std::vector<TrendLine> lines = series.lines(0, last, int(state.range(0)));
        points = 0;
        for (const TrendLine &line : lines)
            points += line.size();
        benchmark::DoNotOptimize(points);
    }
    state.counters["points"] = double(points);
}
BENCHMARK(TrendLinesOfAll)->Arg(1000)->Unit(benchmark::kMillisecond);

void TrendStatisticsOfAll(benchmark::State &state)
{
    const TrendSeries &series = fullSeries();
    const std::int64_t last = series.readings().back().atMs;
    for (auto _ : state)
        benchmark::DoNotOptimize(series.statistics(0, last));
}
BENCHMARK(TrendStatisticsOfAll)->Unit(benchmark::kMillisecond);

void TrendLinesOfTenMinutes(benchmark::State &state)
{
    const TrendSeries &series = fullSeries();
    const std::int64_t last = series.readings().back().atMs;
    for (auto _ : state)
        benchmark::DoNotOptimize(series.lines(last - 600'000, last, 1000));
}
BENCHMARK(TrendLinesOfTenMinutes)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
