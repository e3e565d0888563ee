// The service's HTTP side at the size of a large plant: 16 ports of 32 modules (512), each with
// its temperature, counts and round trips spread over some fifty 0.1 ms buckets. The text of
// /metrics alone, and whole requests of /metrics and /api/modules over the loopback address
// (a new connection each, as Prometheus's scrapes and the dashboard's reloads come).

#include "PrometheusText.h"
#include "RawHttp.h"
#include "ServiceStore.h"
#include "WebService.h"

#include <benchmark/benchmark.h>

#include <memory>

using namespace tkv;
using namespace tkv::service;

namespace {

constexpr qint64 StartMs = 1'800'000'000'000;

ServiceStore &largeStore()
{
    static ServiceStore store("plant", "1.0", StartMs);
    static bool filled = false;
    if (filled)
        return store;
    filled = true;
    for (int p = 0; p < 16; ++p) {
        PortState port;
        port.name = QStringLiteral("bus%1").arg(p + 1);
        port.path = QStringLiteral("/dev/ttyUSB%1").arg(p);
        port.line = QStringLiteral("115200 8N1");
        store.setPort(port);
        store.setPortInterval(port.name, 0.98, false);
        for (int station = 1; station <= 32; ++station) {
            for (int i = 0; i < 200; ++i) {
                Sample s;
                s.timeMs = StartMs + i * 1000;
                s.port = port.name;
                s.station = station;
                s.moduleId = quint16(p * 100 + station);
                s.key = QStringLiteral("temperature");
                s.value = 20.0 + (station % 10) * 0.5 + (i % 7) * 0.1;
                s.verdict = QStringLiteral("ok");
                s.roundTripMicros = 3'000 + (i * 37 + station * 11) % 5'000;
                store.record(s);
            }
            store.setModuleInterval(port.name, station, 0.98);
        }
    }
    return store;
}

void metricsText(benchmark::State &state)
{
    ServiceStore &store = largeStore();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = prometheusText(store.snapshot());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["modules"] = 512;
}
BENCHMARK(metricsText)->Unit(benchmark::kMillisecond);

void request(benchmark::State &state, const char *target)
{
    ServiceStore &store = largeStore();
    web::WebService service(store, nullptr, http::ServerOptions {});
    std::string error;
    if (!service.start(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto reply = test::httpRequest(service.port(), "GET", target);
        if (!reply || reply->status != 200) {
            state.SkipWithError("no answer");
            return;
        }
        bytes = reply->body.size();
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK_CAPTURE(request, metricsScrape, "/metrics")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(request, modulesJson, "/api/modules")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
