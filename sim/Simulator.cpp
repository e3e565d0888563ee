#include "Simulator.h"

#include "Endpoint.h"
#include "LinkEngine.h"
#include "StateFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <random>
#include <sys/signalfd.h>
#include <unistd.h>

namespace tkv::sim {

namespace {

// How long to leave a pseudo-terminal alone while nobody has its slave open, where the system
// offers no watch for its open: its master then reports a hang-up at every poll.
constexpr Micros PeerAbsentRetry = 20'000;

Micros monotonicMicros()
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return Micros(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void error(const std::string &text)
{
    std::fprintf(stderr, "tkv40-sim: %s\n", text.c_str());
}

// "12:34:56.789 RX 01 03 00 00 00 01 84 0A (answered)"
void logFrame(const char *direction, const ByteArray &bytes, const std::string &note)
{
    timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local {};
    ::localtime_r(&ts.tv_sec, &local);
    std::string line = GetHEXString(bytes);
    std::fprintf(stderr, "%02d:%02d:%02d.%03ld %s %s%s%s%s\n", local.tm_hour, local.tm_min,
                 local.tm_sec, ts.tv_nsec / 1'000'000, direction, line.c_str(),
                 note.empty() ? "" : " (", note.c_str(), note.empty() ? "" : ")");
}

void writeAll(int fd, const ByteArray &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A full output buffer means nobody reads the line: the rest is lost, as on a wire.
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

int runSimulator(const Options &o)
{
    // Signals arrive as readable data, so the loop stops between two steps, never inside one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        error(std::string("cannot block signals: ") + std::strerror(errno));
        return ExitFailure;
    }
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        error(std::string("cannot watch signals: ") + std::strerror(errno));
        return ExitFailure;
    }
    std::signal(SIGPIPE, SIG_IGN);

    ModuleSettings settings;
    if (!o.statePath.empty()) {
        const StateLoad load = loadState(o.statePath);
        if (!load.error.empty()) {
            error("state file " + o.statePath + ": " + load.error);
            return ExitUsage;
        }
        if (load.settings)
            settings = *load.settings;
    }
    // What the command line names overrides the memory, as if written before power-up.
    if (o.address)
        settings.address = *o.address;
    if (o.baudIndex)
        settings.baudIndex = *o.baudIndex;
    if (o.stopBits)
        settings.stopBits = *o.stopBits;
    if (o.parity)
        settings.parity = *o.parity;
    if (!o.statePath.empty()) {
        std::string why;
        if (!saveState(o.statePath, settings, why)) {
            error("state file " + why);
            return ExitUsage;
        }
    }

    const std::uint32_t seed = o.seed ? *o.seed : std::random_device {}();
    ModuleModel model(settings, seed);
    if (o.temperature)
        model.setTemperature(*o.temperature);
    model.setSensorFault(o.sensorFault);

    std::string why;
    std::unique_ptr<Endpoint> endpoint = o.device.empty()
        ? openPseudoTerminal(o.link.empty() ? defaultLinkPath() : o.link, model.line(), why)
        : openSerialDevice(o.device, model.line(), why);
    if (!endpoint) {
        error(why);
        return ExitUsage;
    }
    std::printf("%s\n", endpoint->path().c_str());
    std::fflush(stdout);

    EngineOptions engineOptions;
    engineOptions.turnaround = o.turnaround;
    engineOptions.faults = o.faults;
    engineOptions.wander = !o.temperature;
    engineOptions.temperatureCentre = model.temperature();
    engineOptions.seed = seed ^ 0x9E3779B9u;

    bool lineFailed = false;
    LinkEngine::Hooks hooks;
    hooks.write = [&](const ByteArray &bytes) {
        if (endpoint->peerPresent())
            writeAll(endpoint->fd(), bytes);
    };
    hooks.lineChanged = [&](const LineSettings &line) {
        if (!endpoint->setLine(line)) {
            error("cannot set the line of " + endpoint->path());
            lineFailed = true;
        }
    };
    if (!o.statePath.empty()) {
        hooks.settingsChanged = [&](const ModuleSettings &stored) {
            std::string saveError;
            if (!saveState(o.statePath, stored, saveError))
                error("cannot save the state: " + saveError);
        };
    }
    if (o.log)
        hooks.log = logFrame;
    LinkEngine engine(model, engineOptions, hooks, monotonicMicros());

    // While nobody holds the pseudo-terminal the loop waits for the next open of it instead of
    // the line; without such a watch it looks at the line again after PeerAbsentRetry.
    const int peerWatch = endpoint->peerWatchFd();
    bool awaitingPeer = false;
    Micros ignoreLineUntil = 0;
    int exitCode = ExitOk;
    for (;;) {
        Micros now = monotonicMicros();
        int lineFd = -1;
        if (awaitingPeer)
            lineFd = peerWatch;
        else if (now >= ignoreLineUntil)
            lineFd = endpoint->fd();
        Micros wake = engine.nextDeadline();
        if (lineFd < 0)
            wake = std::min(wake, ignoreLineUntil);
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {lineFd, POLLIN, 0}};
        timespec timeout {};
        timespec *timeoutPtr = nullptr;
        if (wake != NoDeadline) {
            const Micros wait = std::max<Micros>(0, wake - now);
            timeout.tv_sec = wait / 1'000'000;
            timeout.tv_nsec = (wait % 1'000'000) * 1000;
            timeoutPtr = &timeout;
        }
        const int ready = ::ppoll(fds, lineFd >= 0 ? 2 : 1, timeoutPtr, nullptr);
        if (ready < 0 && errno != EINTR) {
            error(std::string("poll: ") + std::strerror(errno));
            exitCode = ExitFailure;
            break;
        }
        if (fds[0].revents & POLLIN)
            break;
        now = monotonicMicros();
        if (awaitingPeer && fds[1].revents) {
            endpoint->clearPeerWatch();
            awaitingPeer = false;
        } else if (lineFd >= 0 && fds[1].revents) {
            std::uint8_t buffer[512];
            const ssize_t n = ::read(endpoint->fd(), buffer, sizeof buffer);
            if (n > 0) {
                engine.received(now, buffer, static_cast<std::size_t>(n),
                                endpoint->observed(model.line()));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (!o.device.empty()) {
                    error(endpoint->path() + ": the line is gone");
                    exitCode = ExitFailure;
                    break;
                }
                // Nobody has the slave open. Opens before the watch is cleared are covered by
                // the presence check that follows it.
                if (peerWatch >= 0) {
                    endpoint->clearPeerWatch();
                    awaitingPeer = !endpoint->peerPresent();
                } else {
                    ignoreLineUntil = now + PeerAbsentRetry;
                }
            }
        }
        engine.advance(now);
        if (lineFailed) {
            exitCode = ExitFailure;
            break;
        }
    }
    endpoint.reset();
    ::close(signalFd);
    return exitCode;
}

} // namespace tkv::sim
