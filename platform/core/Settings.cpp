/*
 * Stores settings in one INI file per application key and works out the folders and names
 * involved. Each read or save first asks whether the file is usable; if it is not, a map in memory
 * takes its place. The verdict is kept for the life of the store, so a file repaired meanwhile is
 * not picked up by the same store.
 */
#include "Settings.h"

#include "ConfigFile.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace tkv {

namespace {

QString settingsKey(const QString &section, const QString &key)
{
    return section + QLatin1Char('/') + key;
}

} // namespace

bool IniSettingsStore::fileUsable(const QString &appKey)
{
    const auto known = m_usable.constFind(appKey);
    if (known != m_usable.constEnd())
        return *known;
    const QString path = settingsFilePath(appKey);
    const ConfigFileRead check = checkConfigFile(path, MaxFileBytes);
    // A missing file counts as usable, so that the first save can create it.
    const bool usable = check.outcome != ConfigFileRead::Refused;
    if (!usable)
        reportIgnoredConfigFile(path, check.reason);
    m_usable.insert(appKey, usable);
    return usable;
}

void IniSettingsStore::save(const QString &appKey, const QString &section, const QString &key,
                            const QString &value)
{
    // Must come before the QSettings object, which would already open the file.
    if (!fileUsable(appKey)) {
        m_memory.insert(appKey + QLatin1Char('/') + settingsKey(section, key), value);
        return;
    }
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, appKey, appKey);
    settings.setValue(settingsKey(section, key), value);
    // Writes the change out now and takes in what other processes have saved.
    settings.sync();
}

QString IniSettingsStore::read(const QString &appKey, const QString &section, const QString &key,
                               const QString &defaultValue)
{
    if (!fileUsable(appKey))
        return m_memory.value(appKey + QLatin1Char('/') + settingsKey(section, key), defaultValue);
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, appKey, appKey);
    return settings.value(settingsKey(section, key), defaultValue).toString();
}

QString configDirectory(const QString &appKey)
{
    // The toolkit reads a settings file as soon as an object for it exists (a FIFO there would
    // block): the folder is taken from an object for a name of its own in the same folder,
    // whose file does not exist.
    const QSettings probe(QSettings::IniFormat, QSettings::UserScope, appKey,
                          QStringLiteral(".tkv40-folder-probe"));
    // Drops the probe's file name and keeps its folder.
    return QFileInfo(probe.fileName()).absolutePath();
}

QString runtimeDirectory(const QString &appKey)
{
#ifdef Q_OS_UNIX
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset, empty or relative value falls through to the folder under /tmp.
    if (runtime.startsWith(QLatin1Char('/')))
        return runtime + QLatin1Char('/') + appKey;
    return QStringLiteral("/tmp/%1-%2").arg(appKey).arg(::geteuid());
#else
    Q_UNUSED(appKey);
    return QString();
#endif
}

QString settingsFilePath(const QString &appKey)
{
    return configDirectory(appKey) + QLatin1Char('/') + appKey + QStringLiteral(".ini");
}

QString applicationKey()
{
    // Only the last suffix goes: "tool-1.2" gives "tool-1".
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

} // namespace tkv
