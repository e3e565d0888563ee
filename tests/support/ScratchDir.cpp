#include "ScratchDir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tkv::test {

ScratchDir::ScratchDir(const std::string &prefix)
{
    // mkdtemp replaces the six X in place, so the pattern needs a writable buffer.
    const std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()))
        m_path = name.data();
}

ScratchDir::~ScratchDir()
{
    if (m_path.empty())
        return;
    // Leftovers in /tmp are no reason to fail a test that has passed.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

} // namespace tkv::test
