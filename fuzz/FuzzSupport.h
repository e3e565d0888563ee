#pragma once

// What every fuzz target shares: the property check that turns a broken promise into a crash
// (which libFuzzer keeps as a finding and the replay reports as a failure), and a reader that
// takes the fuzzer's bytes apart into the values a target drives its code with.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The target's entry point, called once per input by libFuzzer or by the replay.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace tkv::fuzz {

[[noreturn]] inline void propertyFailed(const char *what, const char *file, int line)
{
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
    std::abort();
}

// Consumes an input from its front. Every take succeeds: past the end it gives zeros and empty
// runs, so a short input is still a whole case.
class Reader
{
public:
    Reader(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    { }

    bool empty() const { return m_at >= m_size; }
    std::size_t remaining() const { return m_size - m_at; }

    std::uint8_t byte() { return empty() ? 0 : m_data[m_at++]; }
    std::uint16_t word()
    {
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }
    bool flag() { return byte() & 1; }
    // At most n bytes.
    std::vector<std::uint8_t> bytes(std::size_t n)
    {
        const std::size_t take = n < remaining() ? n : remaining();
        std::vector<std::uint8_t> out(m_data + m_at, m_data + m_at + take);
        m_at += take;
        return out;
    }
    // A run whose length is the next byte.
    std::vector<std::uint8_t> run() { return bytes(byte()); }
    std::string text(std::size_t n)
    {
        const std::vector<std::uint8_t> b = bytes(n);
        return std::string(b.begin(), b.end());
    }
    // Everything not taken yet.
    std::string rest() { return text(remaining()); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

} // namespace tkv::fuzz

// Like assert, but in every build type, and reported as the property it checks.
#define FUZZ_CHECK(condition) \
    ((condition) ? void(0) : ::tkv::fuzz::propertyFailed(#condition, __FILE__, __LINE__))
