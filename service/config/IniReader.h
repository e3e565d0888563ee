#pragma once

// The INI form of the service's configuration, read strictly so that every fault has its line:
// "[section]" lines, "key = value" lines inside a section, blank lines and whole-line comments
// starting with '#' or ';'. A value is the rest of the line, trimmed: there are no comments at
// the end of a line (a '#' may be part of a path). A key given twice in a section, a section
// given twice, a line of neither form, or a key before any section is a fault.

#include <QString>

#include <optional>
#include <vector>

namespace tkv::service {

struct IniEntry
{
    QString key;
    QString value;
    int line = 0;
};

struct IniSection
{
    QString name; // between the brackets: "http", "port.bus1"
    int line = 0;
    std::vector<IniEntry> entries; // in the file's order, each key once
};

struct IniFault
{
    int line = 0;
    QString reason;
};

// The sections of text in order, or the first fault.
struct IniRead
{
    std::vector<IniSection> sections;
    std::optional<IniFault> fault;
};
IniRead readIni(const QString &text);

} // namespace tkv::service
