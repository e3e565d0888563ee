#include "Services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>

namespace tkv {

void QtMessageBox::show(const QString &text, MessageIcon icon, const QString &title)
{
    QMessageBox box(icon == MessageIcon::Information ? QMessageBox::Information
                                                     : QMessageBox::NoIcon,
                    title.isEmpty() ? QCoreApplication::applicationName() : title, text,
                    QMessageBox::Ok);
    box.exec();
}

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

void DesktopShell::open(const QString &target)
{
    QDesktopServices::openUrl(QUrl(target, QUrl::StrictMode));
}

} // namespace tkv
