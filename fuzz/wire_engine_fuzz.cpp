// The virtual module's timing on the wire, driven through clock steps of the input's choosing:
// nothing is left due once the engine has advanced to a moment, time never has to go back for
// it, the module's memory stays inside its documented ranges whatever it accepts, and bytes
// leave no faster than the module's rate allows.

#include "FuzzSupport.h"
#include "SimRanges.h"
#include "WireEngine.h"

#include <cmath>

using tkv::fuzz::Reader;
namespace sim = tkv::sim;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    sim::ModuleModel model(tkv::fuzz::settingsOf(in), in.word());
    sim::EngineOptions options;
    const std::uint8_t faults = in.byte();
    options.turnaround = sim::Micros(in.byte()) * 100;
    options.faults.dropFraction = (faults & 1) ? in.byte() / 255.0 : 0.0;
    options.faults.corruptFraction = (faults & 2) ? in.byte() / 255.0 : 0.0;
    options.faults.extraDelay = (faults & 4) ? sim::Micros(in.byte()) * 1000 : 0;
    options.faults.echoRequest = faults & 8;
    options.faults.silent = (faults & 0x30) == 0x30;
    options.wander = faults & 0x40;
    options.seed = in.word();

    sim::Micros now = sim::Micros(in.word()) * 1000;
    // The moment of the last write on the present line; none yet after a restart.
    sim::Micros lastWrite = -1;
    sim::WireEngine::Hooks hooks;
    hooks.write = [&](const ByteArray &bytes) {
        FUZZ_CHECK(!options.faults.silent && !bytes.empty());
        // No faster than the rate: the bytes due since the last write, one character time
        // each (less a microsecond of rounding), and one more for a frame that starts now. An
        // echo goes back at once and is left out.
        if (lastWrite >= 0 && !options.faults.echoRequest) {
            const double character = model.line().settings().characterMicros() - 1.0;
            FUZZ_CHECK(double(bytes.size()) <= double(now - lastWrite) / character + 1.0);
        }
        lastWrite = now;
    };
    hooks.lineChanged = [&](const sim::RunningLine &) { lastWrite = -1; };
    hooks.settingsChanged = [&](const sim::ModuleSettings &settings) {
        FUZZ_CHECK(tkv::fuzz::settingsInRange(settings));
    };
    sim::WireEngine engine(model, options, hooks, now);

    while (!in.empty()) {
        const std::uint8_t step = in.byte();
        const sim::Micros deadline = engine.nextDeadline();
        if ((step & 0xC0) == 0xC0) {
            // Straight to the next thing the engine has to do, when it has one.
            if (deadline != sim::NoDeadline)
                now = std::max(now, deadline);
        } else {
            // A pause of any length, from microseconds to seconds.
            const sim::Micros scale = (step & 0x80) ? 10'000 : (step & 0x40) ? 100 : 1;
            now += sim::Micros(step & 0x3F) * scale;
        }
        if (step & 1) {
            const ByteArray frame
                = tkv::fuzz::requestOf(in, static_cast<std::uint8_t>(model.line().address));
            const sim::ObservedLine observed = tkv::fuzz::observedOf(in, model.line());
            // The bytes arrive in pieces of the input's choosing, all at one moment or spread.
            std::size_t at = 0;
            while (at < frame.size()) {
                const std::size_t piece = 1 + in.byte() % 8;
                const std::size_t n = std::min(piece, frame.size() - at);
                engine.received(now, frame.data() + at, n, observed);
                at += n;
                if (in.flag())
                    now += sim::Micros(in.byte()) * 10;
            }
        }
        engine.advance(now);
        // Nothing left due: the engine has done everything whose time has come.
        FUZZ_CHECK(engine.nextDeadline() > now);
        FUZZ_CHECK(tkv::fuzz::settingsInRange(model.stored()));
    }
    // Run on until nothing but the periodic work is left, then check the same again.
    for (int i = 0; i < 64; ++i) {
        const sim::Micros deadline = engine.nextDeadline();
        if (deadline == sim::NoDeadline)
            break;
        now = std::max(now, deadline);
        engine.advance(now);
        FUZZ_CHECK(engine.nextDeadline() > now);
    }
    return 0;
}
