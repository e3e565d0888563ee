// The virtual module's state file: a text the parser accepts holds only settings inside the
// catalogue's ranges, and it formats to a text that parses back to the same memory and formats
// to itself again; the saved text of any memory parses back to that memory; a refused text says
// why on one line.

#include "FuzzSupport.h"
#include "SimRanges.h"
#include "StateFile.h"

using tkv::fuzz::Reader;
namespace sim = tkv::sim;

namespace {

void checkRoundTrip(const sim::ModuleSettings &settings)
{
    const std::string text = sim::formatState(settings);
    const sim::StateLoad again = sim::parseState(text);
    FUZZ_CHECK(again.error.empty() && again.settings && *again.settings == settings);
    FUZZ_CHECK(sim::formatState(*again.settings) == text);
}

void checkText(const std::string &text)
{
    const sim::StateLoad load = sim::parseState(text);
    FUZZ_CHECK(load.settings.has_value() == load.error.empty());
    if (!load.settings) {
        FUZZ_CHECK(load.error.find('\n') == std::string::npos);
        return;
    }
    FUZZ_CHECK(tkv::fuzz::settingsInRange(*load.settings));
    checkRoundTrip(*load.settings);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    Reader in(data, size);
    const std::uint8_t control = in.byte();
    if (control & 1) {
        // A memory from the input, saved, and its text changed by the rest of the input: a
        // line replaced, or the input's bytes put in at some place.
        const sim::ModuleSettings settings = tkv::fuzz::settingsOf(in);
        checkRoundTrip(settings);
        std::string text = sim::formatState(settings);
        const std::size_t at = in.word() % (text.size() + 1);
        const std::size_t cut
            = (control & 2) ? std::min<std::size_t>(in.byte(), text.size() - at) : 0;
        text.replace(at, cut, in.rest());
        checkText(text);
        return 0;
    }
    checkText(in.rest());
    return 0;
}
