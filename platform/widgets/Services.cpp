#include "Services.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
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

void DesktopShell::open(const QString &target)
{
    // Read as the desktop's own "open" would: a full URL stays as it is (characters a URL cannot
    // carry are percent-encoded, not refused), a bare "www." address becomes an http address, an
    // absolute path (or a relative one naming a file in the current folder) a file URL. The URL
    // goes to the desktop's handler as one argument, never through a command interpreter.
    QDesktopServices::openUrl(QUrl::fromUserInput(target, QDir::currentPath()));
}

QString QtFileDialog::saveFileName(QWidget *parent, const QString &caption,
                                   const QString &suggested, const QString &filter)
{
    return QFileDialog::getSaveFileName(parent, caption, suggested, filter);
}

FileDialog &desktopFileDialog()
{
    static QtFileDialog dialog;
    return dialog;
}

} // namespace tkv
