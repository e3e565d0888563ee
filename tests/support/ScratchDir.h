#pragma once

// A scratch folder for the files and links of one test, removed with its contents afterwards.

#include <string>

namespace tkv::test {

class ScratchDir
{
public:
    // A new, empty folder below /tmp named after prefix; path() is "" when it cannot be made.
    explicit ScratchDir(const std::string &prefix = "tkv40-test");
    ~ScratchDir();
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    bool valid() const { return !m_path.empty(); }
    const std::string &path() const { return m_path; }
    // The path of name inside the folder.
    std::string file(const std::string &name) const { return m_path + '/' + name; }

private:
    std::string m_path;
};

} // namespace tkv::test
