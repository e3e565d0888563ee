#pragma once

// The service's MQTT side: every module's state, availability and Home Assistant discovery
// document on a broker, retained, and sets from the broker handed to the service's writer.
//
// Topics (MqttNames.h), per module <name> = <service>_<port>_<station>:
//   tkv40/<name>/state          the readings as JSON (Documents.h), retained
//   tkv40/<name>/availability   online or offline, retained
//   tkv40/<name>/set            a JSON object of keys and values to write (SetRequest.h)
//   tkv40/<name>/set/result     the answer to each set: each write's read-back, or the refusal
//   homeassistant/device/tkv40_<name>/config   the discovery document, retained
// and tkv40/service/<service>/availability, online while connected and offline as the broker's
// last will. All at QoS 1.
//
// Threading: one thread of its own drives libmosquitto through its socket (poll() on the socket
// and on an eventfd that wakes it; mosquitto_loop_read, _write and _misc). Not libmosquitto's
// own loop thread, whose reconnect waits are not jittered and which keeps every message
// published while the broker is away; not Qt's event loop either, which the service's threads
// need nowhere else and whose queued calls have no bound. The polling threads reach the MQTT
// side only through the store's listeners, which mark what changed (a few bits per module) and
// wake the thread: nothing on them waits on the broker. The thread takes the latest of what was
// marked from the store when the broker can take more, so that what waits is bounded by the
// modules configured, however long the broker is away, and retained messages make the latest
// enough. At most MaxInFlight messages wait for the broker's acknowledgement; the rest stays
// marked until they are acknowledged.
//
// A broker that goes away or refuses the connection is tried again after Backoff's waits; once
// back, the service's availability, and every module's discovery document, availability and
// state are published again. Home Assistant's "online" on homeassistant/status does the same
// after a random wait of up to a second. The connection asks the broker (MQTT 5's maximum packet
// size) to send nothing larger than MaxIncomingPacket bytes; a set beyond MaxSetPayload is
// answered with a refusal, a flood of sets beyond MaxWaitingWrites writes waiting is refused
// with the reason, and answers that find no room are dropped and counted.

#include "Catalogue.h"
#include "ModuleWriter.h"
#include "ServiceStore.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tkv::service::mqtt {

struct MqttSettings
{
    QString host;
    int port = 1883;
    QString username; // empty: none
    QString passwordFile; // empty: no password
    QString caFile; // set: TLS, the broker's certificate checked against this CA
    QString serviceName; // the service's name as configured
    QString version; // the tool's, for the discovery documents' origin
    int keepAliveSeconds = 30;
    int reconnectFirstMs = 1000;
    int reconnectLongestMs = 60'000;
    // A broker that takes the connection but does not answer it within this time is left.
    int connectTimeoutMs = 10'000;
    // Receives the side's log lines ("MQTT: connected to …"); called from the MQTT thread, so it
    // must be safe to call from any thread.
    std::function<void(const QString &)> log;
};

// The MQTT side's view of a configured port.
struct MqttPort
{
    QString name; // the port section's name
    std::vector<QString> keys; // the keys it polls, for the state and the discovery
    bool allowLineChanges = false; // station, baud, stop_bits, parity and restart may be set
};

struct ModuleRef
{
    QString port;
    int station = 0;
};

struct MqttStatus
{
    bool connected = false;
    quint64 connects = 0; // successful connections since start
    quint64 setsRefused = 0;
    quint64 answersDropped = 0; // answers that found no room (a flood of sets)
};

class MqttBridge
{
public:
    static constexpr int MaxWaitingWrites = 16;
    static constexpr int MaxWaitingAnswers = 64;
    static constexpr int MaxInFlight = 32;
    static constexpr int MaxIncomingPacket = 16 * 1024;

    // store, writer and catalogue must outlive the bridge.
    MqttBridge(ServiceStore &store, ModuleWriter &writer, const catalogue::Catalogue &catalogue,
               MqttSettings settings);
    ~MqttBridge();
    MqttBridge(const MqttBridge &) = delete;
    MqttBridge &operator=(const MqttBridge &) = delete;

    // Reads the password file, sets libmosquitto up and starts the thread, which connects and
    // goes on connecting; the modules the store holds on the given ports are published. Empty
    // when started; otherwise the reason, and nothing runs.
    QString start(const std::vector<MqttPort> &ports);
    // The ports as configured now (after a reload, once the store holds the new modules): the
    // modules the side does not publish yet are added; a port whose keys changed has its
    // modules' discovery documents published again.
    void configure(const std::vector<MqttPort> &ports);
    // Modules that left the configuration: their discovery documents, states and
    // availabilities are removed from the broker (empty retained messages), now or once it is
    // back. Home Assistant then removes the devices.
    void removeModules(const std::vector<ModuleRef> &modules);
    // Publishes the service's availability as offline, disconnects and ends the thread; waits
    // for the broker's acknowledgement at most 2 s. Called by the destructor too.
    void stop();

    MqttStatus status() const;
    // The modules published now (those of configured ports that the store held or polling
    // reported), by port and station.
    std::vector<ModuleRef> modules() const;

private:
    struct Shared;
    class Loop;

    ServiceStore &m_store;
    ModuleWriter &m_writer;
    const catalogue::Catalogue &m_catalogue;
    MqttSettings m_settings;
    std::shared_ptr<Shared> m_shared;
    std::unique_ptr<Loop> m_loop;
    std::thread m_thread;
    ServiceStore::Subscription m_subscription = 0;
};

} // namespace tkv::service::mqtt
