#pragma once

// Synchronous events with several listeners, as the port object, the scan engine and the timers
// raise them: every listener runs, in the order it was attached, before raise() returns.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tkv {

// Keeps one listener attached; it is detached when the Connection is reset, reassigned or
// destroyed. A Connection may outlive its event.
class Connection
{
public:
    Connection() = default;
    explicit Connection(std::shared_ptr<bool> attached)
        : m_attached(std::move(attached))
    { }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    Connection(Connection &&other) noexcept
        : m_attached(std::move(other.m_attached))
    { }
    Connection &operator=(Connection &&other) noexcept
    {
        if (this != &other) {
            disconnect();
            m_attached = std::move(other.m_attached);
        }
        return *this;
    }
    ~Connection() { disconnect(); }

    void disconnect()
    {
        if (m_attached)
            *m_attached = false;
        m_attached.reset();
    }
    bool connected() const { return m_attached && *m_attached; }

private:
    std::shared_ptr<bool> m_attached;
};

template<typename... Args>
class Event
{
public:
    using Handler = std::function<void(Args...)>;

    // The listener stays attached as long as the returned Connection lives.
    [[nodiscard]] Connection connect(Handler handler)
    {
        prune();
        auto slot = std::make_shared<Slot>();
        slot->handler = std::move(handler);
        slot->attached = std::make_shared<bool>(true);
        m_slots.push_back(slot);
        return Connection(slot->attached);
    }

    // Delivers to the listeners attached when the call starts, in the order of attachment; one
    // detached on the way is skipped. A listener may destroy the object that owns this event
    // (the scan's owner releases the engine from within its last event): raise() touches no
    // member once delivery has begun.
    void raise(Args... args) const
    {
        const std::vector<std::shared_ptr<Slot>> snapshot = m_slots;
        for (const auto &slot : snapshot) {
            if (*slot->attached)
                slot->handler(args...);
        }
    }

    std::size_t listenerCount() const
    {
        std::size_t n = 0;
        for (const auto &slot : m_slots)
            n += *slot->attached ? 1 : 0;
        return n;
    }

private:
    struct Slot
    {
        Handler handler;
        std::shared_ptr<bool> attached;
    };

    void prune()
    {
        std::vector<std::shared_ptr<Slot>> kept;
        for (auto &slot : m_slots) {
            if (*slot->attached)
                kept.push_back(slot);
        }
        m_slots.swap(kept);
    }

    std::vector<std::shared_ptr<Slot>> m_slots;
};

} // namespace tkv
