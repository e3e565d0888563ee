/*
 * Waits by running nested Qt event loops that a single-shot timer ends, so the calling thread's
 * timers and sockets are still served while a test waits for its condition.
 */
#include "EventLoop.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace tkv::test {

bool waitFor(const std::function<bool()> &condition, int timeoutMs, int restMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() >= timeoutMs)
            return false;
        QEventLoop loop;
        QTimer::singleShot(restMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace tkv::test
