#pragma once

// Where the program keeps what it remembers between runs: the per-user settings store and the
// configuration folder. Qt Core only.

#include <QMap>
#include <QString>

namespace tkv {

// The per-user settings store: text values by application key, section and key.
class SettingsStore
{
public:
    virtual ~SettingsStore() = default;
    virtual void save(const QString &appKey, const QString &section, const QString &key,
                      const QString &value)
        = 0;
    // defaultValue when the key was never saved.
    virtual QString read(const QString &appKey, const QString &section, const QString &key,
                         const QString &defaultValue)
        = 0;
};

// An INI file per application key in the user's configuration directory:
// $XDG_CONFIG_HOME/<appKey>/<appKey>.ini on Linux (~/.config when the variable is unset). The
// toolkit reads the variable once per process, at the first settings access.
// The file is used only when it is missing or a regular file of at most 64 KiB of UTF-8 text
// that the user may read (checked at the first access of each application key). Anything else
// there (a FIFO, a device, a folder, an unreadable or binary file) is named once on standard
// error and left alone: reads give their defaults and saves are kept in memory for the run.
class IniSettingsStore final : public SettingsStore
{
public:
    static constexpr qint64 MaxFileBytes = 64 * 1024;

    void save(const QString &appKey, const QString &section, const QString &key,
              const QString &value) override;
    QString read(const QString &appKey, const QString &section, const QString &key,
                 const QString &defaultValue) override;

private:
    bool fileUsable(const QString &appKey);

    QMap<QString, bool> m_usable;
    // Saves while the file is not usable, by application key, section and key.
    QMap<QString, QString> m_memory;
};

// The settings file of appKey, found without reading it.
QString settingsFilePath(const QString &appKey);

// The folder that holds the settings file of appKey (and the port table beside it).
QString configDirectory(const QString &appKey);

// The folder of this user's files for the running session (the runtime table of
// scripts/run.sh): $XDG_RUNTIME_DIR/<appKey> when that variable holds an absolute path, else
// /tmp/<appKey>-<uid>. The latter lies in a folder every user may write to: read from it only
// through readPrivateFile (ConfigFile.h). Empty on systems without user ids.
QString runtimeDirectory(const QString &appKey);

// The program's executable name without its extension ("tkv40.exe" gives "tkv40"). Needs a
// Q(Core)Application.
QString applicationKey();

} // namespace tkv
