#pragma once

// What the window tests share: a platform on virtual time with recording services, settings in
// an INI store under a temporary XDG_CONFIG_HOME (one application key per test, so tests never
// see each other's values), and a helper that runs the deletions of closed windows.

#include "Recorders.h"
#include "Services.h"
#include "VirtualClock.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <memory>

namespace consoletest {

// The settings folder of the test run, made once before the first settings access.
inline const QTemporaryDir &configHome()
{
    static const QTemporaryDir dir = [] {
        QTemporaryDir made;
        qputenv("XDG_CONFIG_HOME", made.path().toLocal8Bit());
        return made;
    }();
    return dir;
}

inline QString freshAppKey()
{
    static int n = 0;
    return QStringLiteral("tkv40-test-%1").arg(++n);
}

struct TestPlatform
{
    TestPlatform()
        : appKey((configHome(), freshAppKey()))
    { }

    tkv::VirtualClock clock;
    RecordingMessageBox messageBox;
    tkv::IniSettingsStore settings;
    RecordingShell shell;
    RecordingFileDialog fileDialog;
    QString appKey;
    tkv::Platform platform {clock, messageBox, settings, shell, appKey, fileDialog};

    QString saved(const QString &key)
    {
        return settings.read(appKey, QStringLiteral("Config"), key, QStringLiteral("<absent>"));
    }
    void store(const QString &key, const QString &value)
    {
        settings.save(appKey, QStringLiteral("Config"), key, value);
    }
};

// Windows closed with Qt::WA_DeleteOnClose go at the next deferred-delete pass.
inline void runDeletions()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace consoletest
