// A writer of the history for the test of a kill in the middle of writing: it adds a sample every
// 2 ms, the value its number from 0 on, and after each write that the database took prints
// "written N" (N samples so far) on standard output, until it is killed.

#include "HistoryWriter.h"

#include <QDateTime>

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DATABASE\n", argv[0]);
        return 2;
    }
    tkv::service::HistoryOptions options;
    options.path = QString::fromLocal8Bit(argv[1]);
    tkv::service::HistoryWriter writer(options, [](const QString &line) {
        std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    });
    QString error;
    if (!writer.start(error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return 1;
    }
    quint64 reported = 0;
    for (int n = 0;; ++n) {
        tkv::service::Sample s;
        s.timeMs = QDateTime::currentMSecsSinceEpoch();
        s.port = QStringLiteral("bus1");
        s.station = 1;
        s.key = QStringLiteral("temperature");
        s.value = n;
        s.verdict = QStringLiteral("ok");
        writer.add(s);
        const quint64 written = writer.figures().written;
        if (written != reported) {
            reported = written;
            std::printf("written %llu\n", static_cast<unsigned long long>(written));
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}
