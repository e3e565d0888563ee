#include "Simulator.h"

#include "Bus.h"
#include "Endpoint.h"
#include "StateFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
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

// Blocks SIGINT, SIGTERM and SIGUSR1 and returns a descriptor that reads them, so the loop stops
// (or reads its silence file) between two steps, never inside one; -1 (with the reason on
// standard error) when that fails.
int watchStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGUSR1);
    if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        error(std::string("cannot block signals: ") + std::strerror(errno));
        return -1;
    }
    const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0)
        error(std::string("cannot watch signals: ") + std::strerror(errno));
    return signalFd;
}

// The seeds of the second and later modules of a bus, apart from the first's and one another.
constexpr std::uint32_t ModuleSeedStep = 0x9E3779B9u;

// The memories of the modules on the line and the state file they are kept in.
struct PowerUp
{
    std::vector<StationMemory> running;
    // Sections of the state file that no running module takes, saved with the running ones.
    std::vector<StationMemory> kept;

    bool save(const std::string &path, std::string &why) const
    {
        std::vector<StationMemory> all = running;
        all.insert(all.end(), kept.begin(), kept.end());
        return saveBusState(path, all, why);
    }
};

// The memory of each module at power-up: the state file's (when one is named and exists), then
// what the command line names, as if written before power-up; saved back at once, so a bad path
// shows now. One --address (or none) is one module, as the file or the factory has it; several
// make a bus, one module per address, each from its section (a file without sections is the
// first module's). Without --address a file's sections make the bus. Nothing (with the reason
// on standard error) when the state file cannot be read or saved.
std::optional<PowerUp> powerUpMemories(const Options &o)
{
    BusStateLoad load;
    if (!o.statePath.empty()) {
        load = loadBusState(o.statePath);
        if (!load.error.empty()) {
            error("state file " + o.statePath + ": " + load.error);
            return std::nullopt;
        }
    }
    auto section = [&](std::uint16_t station) -> const StationMemory * {
        for (const StationMemory &s : load.stations) {
            if (s.station == station)
                return &s;
        }
        return nullptr;
    };
    PowerUp p;
    if (o.addresses.empty()) {
        p.running = load.stations;
        if (p.running.empty())
            p.running.push_back({ModuleSettings().address, ModuleSettings()});
    } else {
        for (std::size_t i = 0; i < o.addresses.size(); ++i) {
            const std::uint16_t station = o.addresses[i];
            StationMemory m {station, ModuleSettings()};
            if (const StationMemory *s = load.sectioned ? section(station) : nullptr)
                m.settings = s->settings;
            else if (!load.sectioned && i == 0 && !load.stations.empty())
                m.settings = load.stations.front().settings;
            m.settings.address = station;
            p.running.push_back(m);
        }
    }
    for (const StationMemory &s : load.stations) {
        const bool running
            = std::any_of(p.running.begin(), p.running.end(),
                          [&](const StationMemory &m) { return m.station == s.station; });
        if (load.sectioned && !running)
            p.kept.push_back(s);
    }
    for (StationMemory &m : p.running) {
        if (o.baudIndex)
            m.settings.baudIndex = *o.baudIndex;
        if (o.stopBits)
            m.settings.stopBits = *o.stopBits;
        if (o.parity)
            m.settings.parity = *o.parity;
    }
    if (!o.statePath.empty()) {
        std::string why;
        if (!p.save(o.statePath, why)) {
            error("state file " + why);
            return std::nullopt;
        }
    }
    return p;
}

// The modules of the memories; the first module's ID comes from the seed itself, as a lone
// module's always has.
std::vector<std::unique_ptr<ModuleModel>> makeModels(const Options &o, const PowerUp &p,
                                                     std::uint32_t seed)
{
    std::vector<std::unique_ptr<ModuleModel>> models;
    for (std::size_t i = 0; i < p.running.size(); ++i) {
        models.push_back(std::make_unique<ModuleModel>(
            p.running[i].settings, seed + static_cast<std::uint32_t>(i) * ModuleSeedStep));
        if (o.temperature)
            models.back()->setTemperature(*o.temperature);
        models.back()->setSensorFault(o.sensorFault);
        models.back()->setKeepsWrites(!o.faults.noKeep);
    }
    return models;
}

EngineOptions engineOptions(const Options &o, std::uint32_t seed)
{
    EngineOptions options;
    options.turnaround = o.turnaround;
    options.faults = o.faults;
    options.wander = !o.temperature && !o.wander;
    options.noise = o.wander.value_or(0);
    options.seed = seed ^ 0x9E3779B9u;
    return options;
}

// The bus's ways out: bytes onto the line while somebody holds it, a restart's new line onto
// the port (a refusal sets lineFailed), the memories into the state file, frames into the log.
Bus::Hooks busHooks(const Options &o, Endpoint &endpoint, bool &lineFailed, PowerUp &p,
                    const std::vector<std::unique_ptr<ModuleModel>> &models)
{
    Bus::Hooks hooks;
    hooks.write = [&endpoint](const ByteArray &bytes) {
        if (endpoint.peerPresent())
            writeAll(endpoint.fd(), bytes);
    };
    hooks.lineChanged = [&endpoint, &lineFailed](const RunningLine &line) {
        if (!endpoint.setLine(line)) {
            error("cannot set the line of " + endpoint.path());
            lineFailed = true;
        }
    };
    if (!o.statePath.empty()) {
        hooks.settingsChanged = [path = o.statePath, &p, &models](std::size_t index) {
            p.running[index].settings = models[index]->stored();
            std::string saveError;
            if (!p.save(path, saveError))
                error("cannot save the state: " + saveError);
        };
    }
    if (o.log)
        hooks.log = logFrame;
    return hooks;
}

// Reads the --silence file into the bus: its stations fall silent, the others answer. A missing
// file silences none; an unreadable or malformed one is one line on standard error and changes
// nothing.
void applySilence(const std::string &path, Bus &bus)
{
    if (path.empty())
        return;
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text.size() < 65536)
            text.append(buffer, n);
        std::fclose(f);
    } else if (errno != ENOENT) {
        error("silence file " + path + ": " + std::strerror(errno));
        return;
    }
    std::string why;
    const std::optional<std::set<std::uint16_t>> stations = parseSilentStations(text, why);
    if (!stations) {
        error("silence file " + path + ": " + why);
        return;
    }
    bus.setSilentStations(*stations);
    std::string said;
    for (const std::uint16_t s : *stations)
        said += (said.empty() ? "" : ", ") + std::to_string(s);
    std::fprintf(stderr, "tkv40-sim: silent: %s\n", said.empty() ? "none" : said.c_str());
}

// Waits until a descriptor of fds is readable or the clock reaches wake (NoDeadline: no limit).
// False (with the reason on standard error) when the wait itself fails.
bool waitUntil(pollfd *fds, nfds_t count, Micros wake, Micros now)
{
    timespec timeout {};
    timespec *timeoutPtr = nullptr;
    if (wake != NoDeadline) {
        const Micros wait = std::max<Micros>(0, wake - now);
        timeout.tv_sec = wait / 1'000'000;
        timeout.tv_nsec = (wait % 1'000'000) * 1000;
        timeoutPtr = &timeout;
    }
    if (::ppoll(fds, count, timeoutPtr, nullptr) < 0 && errno != EINTR) {
        error(std::string("poll: ") + std::strerror(errno));
        return false;
    }
    return true;
}

// Serves the line until a stop signal (ExitOk) or a failure of the line (ExitFailure): hands
// what arrives to the engine and lets the engine do what falls due. While nobody holds a
// pseudo-terminal the loop waits for the next open of it instead of the line; where the system
// offers no such watch it looks at the line again after PeerAbsentRetry.
class ServeLoop
{
public:
    ServeLoop(int signalFd, Endpoint &endpoint, const ModuleModel &model, Bus &engine,
              bool realDevice, const bool &lineFailed, std::string silencePath)
        : m_signalFd(signalFd)
        , m_endpoint(endpoint)
        , m_model(model)
        , m_engine(engine)
        , m_realDevice(realDevice)
        , m_lineFailed(lineFailed)
        , m_peerWatch(endpoint.peerWatchFd())
        , m_silencePath(std::move(silencePath))
    { }

    int run()
    {
        for (;;) {
            const Micros now = monotonicMicros();
            const int lineFd = watchedFd(now);
            pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {lineFd, POLLIN, 0}};
            if (!waitUntil(fds, lineFd >= 0 ? 2 : 1, wakeTime(lineFd), now))
                return ExitFailure;
            if ((fds[0].revents & POLLIN) && stopSignalled())
                return ExitOk;
            const Micros at = monotonicMicros();
            if (m_awaitingPeer && fds[1].revents) {
                m_endpoint.clearPeerWatch();
                m_awaitingPeer = false;
            } else if (lineFd >= 0 && fds[1].revents && !readLine(at)) {
                return ExitFailure;
            }
            m_engine.advance(at);
            if (m_lineFailed)
                return ExitFailure;
        }
    }

private:
    // Reads the signals that came: true for a stop; SIGUSR1 reads the silence file again.
    bool stopSignalled()
    {
        signalfd_siginfo info {};
        while (::read(m_signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
            if (info.ssi_signo != SIGUSR1)
                return true;
            applySilence(m_silencePath, m_engine);
        }
        return false;
    }

    // The peer watch while waiting for an open, the line unless it is being left alone, or -1.
    int watchedFd(Micros now) const
    {
        if (m_awaitingPeer)
            return m_peerWatch;
        return now >= m_ignoreLineUntil ? m_endpoint.fd() : -1;
    }

    Micros wakeTime(int lineFd) const
    {
        const Micros wake = m_engine.nextDeadline();
        return lineFd < 0 ? std::min(wake, m_ignoreLineUntil) : wake;
    }

    // Reads what the line holds into the engine. False when a real device is gone.
    bool readLine(Micros now)
    {
        std::uint8_t buffer[512];
        const ssize_t n = ::read(m_endpoint.fd(), buffer, sizeof buffer);
        if (n > 0) {
            m_engine.received(now, buffer, static_cast<std::size_t>(n),
                              m_endpoint.observed(m_model.line()));
            return true;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return true;
        if (m_realDevice) {
            error(m_endpoint.path() + ": the line is gone");
            return false;
        }
        peerLeft(now);
        return true;
    }

    // Nobody has the slave open. Opens before the watch is cleared are covered by the presence
    // check that follows it.
    void peerLeft(Micros now)
    {
        if (m_peerWatch >= 0) {
            m_endpoint.clearPeerWatch();
            m_awaitingPeer = !m_endpoint.peerPresent();
        } else {
            m_ignoreLineUntil = now + PeerAbsentRetry;
        }
    }

    int m_signalFd;
    Endpoint &m_endpoint;
    const ModuleModel &m_model;
    Bus &m_engine;
    bool m_realDevice;
    const bool &m_lineFailed;
    int m_peerWatch;
    bool m_awaitingPeer = false;
    Micros m_ignoreLineUntil = 0;
    std::string m_silencePath;
};

} // namespace

int runSimulator(const Options &o)
{
    const int signalFd = watchStopSignals();
    if (signalFd < 0)
        return ExitFailure;
    std::signal(SIGPIPE, SIG_IGN);

    std::optional<PowerUp> memories = powerUpMemories(o);
    if (!memories)
        return ExitUsage;
    const std::uint32_t seed = o.seed ? *o.seed : std::random_device {}();
    const std::vector<std::unique_ptr<ModuleModel>> models = makeModels(o, *memories, seed);
    std::vector<ModuleModel *> modules;
    for (const auto &m : models)
        modules.push_back(m.get());
    const ModuleModel &first = *models.front();

    std::string why;
    std::unique_ptr<Endpoint> endpoint = o.device.empty()
        ? openPseudoTerminal(o.link.empty() ? defaultLinkPath() : o.link, first.line(), why)
        : openSerialDevice(o.device, first.line(), why);
    if (!endpoint) {
        error(why);
        return ExitUsage;
    }
    std::printf("%s\n", endpoint->path().c_str());
    std::fflush(stdout);

    bool lineFailed = false;
    Bus bus(modules, engineOptions(o, seed), busHooks(o, *endpoint, lineFailed, *memories, models),
            monotonicMicros(), seed ^ 0x5BD1E995u);
    applySilence(o.silencePath, bus);
    const int exitCode
        = ServeLoop(signalFd, *endpoint, first, bus, !o.device.empty(), lineFailed, o.silencePath)
              .run();
    endpoint.reset();
    ::close(signalFd);
    return exitCode;
}

} // namespace tkv::sim
