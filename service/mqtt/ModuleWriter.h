#pragma once

// What the MQTT side asks of the service for a set: write one register of one module and read
// it back. The service puts each write between its polls of the module's port and answers when
// the value is read back (or the write failed); the MQTT side publishes the answer.

#include "Catalogue.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tkv::service::mqtt {

struct WriteRequest
{
    QString port; // the port section's name
    int station = 0;
    const catalogue::Register *reg = nullptr; // of the catalogue the MQTT side was given
    std::int32_t raw = 0; // the register's value, checked against the catalogue's range
};

struct WriteOutcome
{
    // What the register holds after the write, as read back; none when nothing was read (the
    // restart, or a failure).
    std::optional<std::int32_t> readBack;
    // Empty when the write went through; otherwise why not, in a few words for the answer:
    // "no reply", "the module refused it (illegal data value)", "the port is busy".
    QString failure;
};

class ModuleWriter
{
public:
    virtual ~ModuleWriter() = default;
    // Queues the write and its read-back and returns at once: it runs on the MQTT side's
    // thread, which must not wait on a serial line. done is called exactly once, from any
    // thread, also when the write is refused at once; it returns at once and may be called
    // after the MQTT side has stopped (it then does nothing).
    virtual void write(const WriteRequest &request, std::function<void(const WriteOutcome &)> done)
        = 0;
};

} // namespace tkv::service::mqtt
