#pragma once

// Where the program keeps what it remembers between runs: the per-user settings store and the
// configuration folder. Qt Core only.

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
class IniSettingsStore final : public SettingsStore
{
public:
    void save(const QString &appKey, const QString &section, const QString &key,
              const QString &value) override;
    QString read(const QString &appKey, const QString &section, const QString &key,
                 const QString &defaultValue) override;
};

// The folder that holds the settings file of appKey (and the port table beside it).
QString configDirectory(const QString &appKey);

// The program's executable name without its extension ("tkv40.exe" gives "tkv40"). Needs a
// Q(Core)Application.
QString applicationKey();

} // namespace tkv
