#include "MonitorBox.h"

#include <QScrollBar>
#include <QTextCursor>

MonitorBox::MonitorBox(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
}

QString MonitorBox::Text() const
{
    // The document keeps a line break as one paragraph end, shown by toPlainText() as LF.
    QString text = toPlainText();
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

void MonitorBox::setText(const QString &text)
{
    setPlainText(text);
}

void MonitorBox::appendText(const QString &text)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text);
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
    // Making the caret visible can leave the last line partly below the edge: show the very end.
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}
