#pragma once

// The system's files as the diagnosis reads them: every path is taken below a root folder, ""
// for the running system, so that a test can hand in a tree of its own. Nothing here blocks or
// fails loudly: a file that is missing, vanishes while it is read or may not be read by this
// user reads as empty.

#include <QString>
#include <QStringList>

namespace tkv::client {

class SystemFiles
{
public:
    explicit SystemFiles(QString root = {})
        : m_root(std::move(root))
    { }
    // The path of an absolute system path inside the root.
    QString at(const QString &systemPath) const { return m_root + systemPath; }
    // The canonical system path (links resolved, inside the root), or "" when absent.
    QString canonical(const QString &systemPath) const;
    // The first 4096 bytes of the file, trimmed.
    QString readTrimmed(const QString &systemPath) const;
    // The first maxBytes bytes of the file as they are.
    QByteArray read(const QString &systemPath, qint64 maxBytes = 4096) const;
    QStringList entries(const QString &systemDir) const;
    // The text of a symbolic link, or "".
    QString linkText(const QString &systemPath) const;
    // True when anything is there (a link is followed).
    bool exists(const QString &systemPath) const;

private:
    QString m_root;
};

} // namespace tkv::client
