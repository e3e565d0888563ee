#include "MonitorBox.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

MonitorBox::MonitorBox(QWidget *parent)
    : QPlainTextEdit(parent)
{
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The log is never undone, and an undo history would keep every line ever trimmed.
    document()->setUndoRedoEnabled(false);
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

void MonitorBox::appendLine(const QString &line)
{
    appendText(line + QStringLiteral("\r\n"));
    trim();
}

void MonitorBox::trim()
{
    QTextDocument *doc = document();
    // characterCount() counts each line break as one character, plus one for the end.
    const int count = doc->characterCount() - 1;
    if (count <= m_limit)
        return;
    const int keep = m_limit - m_limit / 8;
    const int cutAt = count - keep;
    const QTextBlock block = doc->findBlock(cutAt);
    int end = block.position();
    if (end < cutAt)
        end = block.next().isValid() ? block.next().position() : cutAt;
    QTextCursor cursor(doc);
    cursor.setPosition(0);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}
