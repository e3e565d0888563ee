#pragma once

// Several virtual modules on one line: each with its own memory, ID, timing and state (its own
// WireEngine), every one hearing what the PC sends. What they send at the same time overlaps on
// the wire as on a real two-wire line: bytes that coincide come out mixed, each bit on which
// the senders differ taken at random (reproducibly, from the seed), and bits on which they
// agree as they are, so identical replies (every module's copy of a broadcast write) come out
// intact. The modules do not hear one another: none of their replies is a request to anybody.
// With one module every byte passes as that module's engine sends it.

#include "WireEngine.h"

#include <memory>
#include <set>
#include <vector>

namespace tkv::sim {

class Bus
{
public:
    struct Hooks
    {
        // Puts bytes on the line now. Required.
        std::function<void(const ByteArray &)> write;
        // A module restarted onto line. Optional.
        std::function<void(const RunningLine &)> lineChanged;
        // The memory of module index changed. Optional.
        std::function<void(std::size_t index)> settingsChanged;
        // As WireEngine's; on a bus each note starts with "station N: ". Optional.
        std::function<void(const char *, const ByteArray &, const std::string &)> log;
    };

    // One engine per model, each with options and its own seed derived from options.seed (the
    // first module's is options.seed itself) and its temperature's centre at its model's
    // temperature. The models must outlive the bus. mixSeed drives the overlap's bits.
    Bus(const std::vector<ModuleModel *> &models, const EngineOptions &options, Hooks hooks,
        Micros now, std::uint32_t mixSeed);

    // As WireEngine's, for every module.
    void received(Micros now, const std::uint8_t *data, std::size_t size,
                  const ObservedLine &observed);
    void advance(Micros now);
    Micros nextDeadline() const;

    std::size_t size() const { return m_engines.size(); }

    // Makes the modules at the given stations silent (nothing sent, as the silent fault) and
    // every other module answer; the stations are the modules' own at this moment.
    void setSilentStations(const std::set<std::uint16_t> &stations);

    // The bytes on the line when the modules send sent[i] at once: position by position, bits
    // on which the senders agree as they are and the others from dice; past the end of the
    // shorter ones, what the longer ones send.
    static ByteArray overlap(const std::vector<ByteArray> &sent, std::mt19937 &dice);

private:
    // Puts what the engines sent in one step on the line.
    void flush();

    std::vector<ModuleModel *> m_models;
    std::vector<std::unique_ptr<WireEngine>> m_engines;
    std::vector<ByteArray> m_sent; // per engine, in the current step
    Hooks m_hooks;
    std::mt19937 m_dice;
};

} // namespace tkv::sim
