// A Google Benchmark main that runs the benchmarks inside a QCoreApplication, for code that
// needs Qt's event loop (timers, the serial port's notifiers).

#include <QCoreApplication>

#include <benchmark/benchmark.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
