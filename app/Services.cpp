#include "Services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSettings>
#include <QUrl>

namespace tkv {

// The application's title is the toolkit's display name, which falls back to the application
// name (the executable's) while the program has set none.
void QtMessageBox::show(const QString &text, MessageIcon icon, const QString &title)
{
    QMessageBox box(
        icon == MessageIcon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
        title.isEmpty() ? QGuiApplication::applicationDisplayName() : title, text, QMessageBox::Ok);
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
    // Read as the desktop's own "open" would: a full URL stays as it is (characters a URL cannot
    // carry are percent-encoded, not refused), a bare "www." address becomes an http address, an
    // absolute path (or a relative one naming a file in the current folder) a file URL. The URL
    // goes to the desktop's handler as one argument, never through a command interpreter.
    QDesktopServices::openUrl(QUrl::fromUserInput(target, QDir::currentPath()));
}

} // namespace tkv
