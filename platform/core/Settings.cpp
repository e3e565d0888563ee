#include "Settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

namespace tkv {

namespace {

QString settingsKey(const QString &section, const QString &key)
{
    return section + QLatin1Char('/') + key;
}

} // namespace

void IniSettingsStore::save(const QString &appKey, const QString &section, const QString &key,
                            const QString &value)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, appKey, appKey);
    settings.setValue(settingsKey(section, key), value);
    settings.sync();
}

QString IniSettingsStore::read(const QString &appKey, const QString &section, const QString &key,
                               const QString &defaultValue)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, appKey, appKey);
    return settings.value(settingsKey(section, key), defaultValue).toString();
}

QString configDirectory(const QString &appKey)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, appKey, appKey);
    return QFileInfo(settings.fileName()).absolutePath();
}

QString applicationKey()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

} // namespace tkv
