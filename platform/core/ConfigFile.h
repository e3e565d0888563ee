#pragma once

// The program's small configuration files (the settings file, the port table) are read only
// when they are what they claim to be: a regular file of sane size holding UTF-8 text. A FIFO,
// a device or a folder in their place is never opened, so it can neither block the start nor
// feed it without end; such a file is ignored and named on standard error, and the program
// starts with its defaults.

#include <QString>

namespace tkv {

struct ConfigFileRead
{
    enum Outcome {
        Missing, // nothing at the path (nor behind a dangling link or a folder the user may not
                 // enter)
        Read, // text holds the file's content
        Refused, // reason says why, e.g. "a FIFO, not a regular file"
    };
    Outcome outcome = Missing;
    QString text;
    QString reason;
};

// Reads path (links followed) when it is a regular file of at most maxBytes that the user may
// read, holding no NUL byte and valid UTF-8.
ConfigFileRead readConfigFile(const QString &path, qint64 maxBytes);

// Reads the file name in folder as readConfigFile does, and only when folder is private to this
// user: a real folder (not a link to one) that this user owns and no other user may write to,
// so that nobody else can have put the file there or swapped it (a folder under the shared
// /tmp, see runtimeDirectory in Settings.h). name is opened without following a link. Missing
// when there is no such folder or file, or a folder on the way that the user may not enter;
// Refused, with the reason ("its folder belongs to another user (uid 1000)"), for a folder or
// file that fails the checks.
ConfigFileRead readPrivateFile(const QString &folder, const QString &name, qint64 maxBytes);

// Checks path as readConfigFile does without keeping the text.
ConfigFileRead checkConfigFile(const QString &path, qint64 maxBytes);

// One line on standard error: "<program>: ignored <path>: <reason>; using the defaults".
void reportIgnoredConfigFile(const QString &path, const QString &reason);

} // namespace tkv
