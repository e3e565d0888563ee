#include "PlatformStart.h"

#include "OneLine.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace tkv {

namespace {

// Qt's options, without their leading dash, as QCoreApplication, QGuiApplication, QApplication
// and the X11 platform plugin of Qt 6.4 take them out of argv.
const char *const QtValueOptions[]
    = {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
       "qwindowtitle", "qwindowicon", "session", "qmljsdebugger", "style", "stylesheet",
       // The X11 platform's.
       "display", "name", "title", "geometry", "icon", "visual"};
const char *const QtFlagOptions[] = {"reverse", "testability", "widgetcount", "nograb", "dograb"};
const char *const QtJoinedOptions[] = {"style=", "stylesheet=", "qmljsdebugger="};

// word without its one or two leading dashes; nullptr for a word that is no option.
const char *optionName(const char *word)
{
    if (word == nullptr || word[0] != '-')
        return nullptr;
    return word[1] == '-' ? word + 2 : word + 1;
}

bool isOneOf(const char *name, const char *const *first, const char *const *last)
{
    return std::any_of(first, last, [name](const char *o) { return std::strcmp(name, o) == 0; });
}

bool takesValue(const char *name)
{
    return isOneOf(name, std::begin(QtValueOptions), std::end(QtValueOptions));
}

bool isQtWord(const char *name)
{
    if (isOneOf(name, std::begin(QtFlagOptions), std::end(QtFlagOptions)))
        return true;
    return std::any_of(
        std::begin(QtJoinedOptions), std::end(QtJoinedOptions),
        [name](const char *o) { return std::strncmp(name, o, std::strlen(o)) == 0; });
}

QString variableNotSet(const char *variable)
{
    return QStringLiteral("%1 is not set").arg(QLatin1String(variable));
}

} // namespace

QStringList argumentsWithoutQtOptions(int argc, const char *const *argv)
{
    QStringList words;
    if (argc > 0)
        words << QString::fromLocal8Bit(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const char *name = optionName(argv[i]);
        if (name && takesValue(name) && i + 1 < argc) {
            ++i;
            continue;
        }
        if (name && isQtWord(name))
            continue;
        words << QString::fromLocal8Bit(argv[i]);
    }
    return words;
}

QString missingDisplay(int argc, const char *const *argv, const QProcessEnvironment &environment)
{
    QString platform;
    bool displayOption = false;
    for (int i = 1; i + 1 < argc; ++i) {
        const char *name = optionName(argv[i]);
        if (!name || !takesValue(name))
            continue;
        // Qt takes the word after a value option as its value, whatever it looks like.
        ++i;
        if (std::strcmp(name, "platform") == 0)
            platform = QString::fromLocal8Bit(argv[i]);
        else if (std::strcmp(name, "display") == 0)
            displayOption = true;
    }
    if (platform.isEmpty())
        platform = environment.value(QStringLiteral("QT_QPA_PLATFORM"));

    const bool x11 = displayOption || !environment.value(QStringLiteral("DISPLAY")).isEmpty();
    const bool wayland = !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    const QStringList plugins = platform.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    if (plugins.isEmpty())
        return x11 || wayland ? QString() : variableNotSet("DISPLAY");
    // Qt tries the plugins in order and takes the first that starts: one that can is enough.
    QString firstMissing;
    for (const QString &entry : plugins) {
        const QString plugin = entry.section(QLatin1Char(':'), 0, 0).trimmed();
        QString missing;
        if (plugin == QLatin1String("xcb") && !x11)
            missing = variableNotSet("DISPLAY");
        else if (plugin.startsWith(QLatin1String("wayland")) && !wayland)
            missing = variableNotSet("WAYLAND_DISPLAY");
        if (missing.isEmpty())
            return {};
        if (firstMissing.isEmpty())
            firstMissing = missing;
    }
    return firstMissing;
}

QString noDisplayMessage(const QString &reason)
{
    return QStringLiteral("no display to show the window on (%1); tkv40ctl works without one")
        .arg(reason);
}

namespace {

struct HeldMessage
{
    QtMsgType type;
    QByteArray file;
    int line;
    QByteArray function;
    QByteArray category;
    QString text;
};

struct GuardState
{
    QMutex mutex;
    QtMessageHandler previous = nullptr;
    QList<HeldMessage> held;
    const char *program = "";
    int exitCode = 1;
};

// Never destroyed: a message from another thread that found the handler just before the guard
// ended still lands somewhere.
GuardState &guardState()
{
    static GuardState *const state = new GuardState;
    return *state;
}

QByteArray copied(const char *text)
{
    return text ? QByteArray(text) : QByteArray();
}

// What Qt said about its platform before it gave up: the first warning of its platform
// categories ("could not connect to display :7"), else the first line of the fatal message.
QString platformReason(const QList<HeldMessage> &held, const QString &fatal)
{
    for (const HeldMessage &m : held) {
        if (m.category.startsWith("qt.qpa") && (m.type == QtWarningMsg || m.type == QtCriticalMsg))
            return m.text;
    }
    return fatal.section(QLatin1Char('\n'), 0, 0);
}

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    GuardState &guard = guardState();
    QMutexLocker lock(&guard.mutex);
    if (type != QtFatalMsg) {
        guard.held.append({type, copied(context.file), context.line, copied(context.function),
                           copied(context.category), text});
        return;
    }
    const QString line = QLatin1String(guard.program) + QStringLiteral(": ")
        + noDisplayMessage(oneLine(platformReason(guard.held, text))) + QLatin1Char('\n');
    std::fputs(line.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
    // Qt would abort after the handler returns; nothing of the program has started yet.
    std::_Exit(guard.exitCode);
}

} // namespace

PlatformStartGuard::PlatformStartGuard(const char *program, int exitCode)
{
    GuardState &guard = guardState();
    QMutexLocker lock(&guard.mutex);
    guard.program = program;
    guard.exitCode = exitCode;
    guard.held.clear();
    guard.previous = qInstallMessageHandler(holdMessage);
}

PlatformStartGuard::~PlatformStartGuard()
{
    GuardState &guard = guardState();
    QtMessageHandler previous = nullptr;
    QList<HeldMessage> held;
    {
        QMutexLocker lock(&guard.mutex);
        previous = guard.previous;
        qInstallMessageHandler(previous);
        held.swap(guard.held);
    }
    for (const HeldMessage &m : held) {
        const QMessageLogContext context(m.file.isNull() ? nullptr : m.file.constData(), m.line,
                                         m.function.isNull() ? nullptr : m.function.constData(),
                                         m.category.isNull() ? nullptr : m.category.constData());
        previous(m.type, context, m.text);
    }
}

} // namespace tkv
