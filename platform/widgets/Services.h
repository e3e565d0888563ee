#pragma once

// The window services the program takes from its desktop, each behind an interface so that
// tests can put a recording stand-in in its place.

#include "Clock.h"
#include "Settings.h"

#include <QString>

class QWidget;

namespace tkv {

enum class MessageIcon { None, Information };

// A modal message box with an OK button; the call returns when the user has closed it.
class MessageBox
{
public:
    virtual ~MessageBox() = default;
    // An empty title shows the application's title.
    virtual void show(const QString &text, MessageIcon icon, const QString &title = QString()) = 0;
};

// The application's title is QGuiApplication::applicationDisplayName(): the name the program
// gave itself, or the executable's name while it has given none. Needs a QApplication.
class QtMessageBox final : public MessageBox
{
public:
    void show(const QString &text, MessageIcon icon, const QString &title) override;
};

// The desktop's "open" of a web address or document. Returns without waiting for the opened
// program; failures are not reported.
class Shell
{
public:
    virtual ~Shell() = default;
    virtual void open(const QString &target) = 0;
};

// Opens the text as a URL with the user's default handler. The text is read as a user's entry:
// a full URL is kept character for character (what a URL cannot carry raw is percent-encoded),
// "www.example.com" becomes "http://www.example.com", a file's path a file URL. The text is never
// handed to a command interpreter, so no character in it can change what runs.
class DesktopShell final : public Shell
{
public:
    void open(const QString &target) override;
};

// The desktop's dialog that asks where to save a file.
class FileDialog
{
public:
    virtual ~FileDialog() = default;
    // The path the user chose, or an empty text when the dialog was cancelled. suggested: the
    // path the dialog starts with; filter: the file types offered, as Qt writes them
    // ("Text (*.txt)"). Modal: returns when the user has closed the dialog.
    virtual QString saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                                 const QString &filter)
        = 0;
};

// Qt's own save dialog, which asks before it overwrites a file. Needs a QApplication.
class QtFileDialog final : public FileDialog
{
public:
    QString saveFileName(QWidget *parent, const QString &caption, const QString &suggested,
                         const QString &filter) override;
};

// The one Qt file dialog of the program, for the platforms that name no other.
FileDialog &desktopFileDialog();

// What the windows and objects of the program need from the platform, handed in at creation.
struct Platform
{
    Clock &clock;
    MessageBox &messageBox;
    SettingsStore &settings;
    Shell &shell;
    QString appKey;
    FileDialog &fileDialog = desktopFileDialog();
};

} // namespace tkv
