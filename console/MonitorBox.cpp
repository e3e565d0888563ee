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

namespace {

// Log lines share a paragraph of the document, up to this many. Each paragraph costs the
// document a few hundred bytes of its own (its layout among them) whatever its length, a line
// inside one only its characters; and the last paragraph, laid out anew at every append, stays
// short enough to be cheap.
constexpr int LinesPerParagraph = 16;

// text with each line break (CR LF, a lone CR, a lone LF) as a line separator, except that a
// paragraph that already holds LinesPerParagraph lines is ended instead. lines: the line breaks
// the paragraph that text goes into already holds.
QString joinLines(const QString &text, int lines)
{
    QString joined;
    joined.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) {
            joined += c;
            continue;
        }
        if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        if (++lines < LinesPerParagraph) {
            joined += QChar::LineSeparator;
        } else {
            joined += QLatin1Char('\n');
            lines = 0;
        }
    }
    return joined;
}

} // namespace

QString MonitorBox::Text() const
{
    // The document keeps a line break as a paragraph end or as a line separator inside a
    // paragraph; toPlainText() shows both as LF.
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
    cursor.insertText(joinLines(text, int(cursor.block().text().count(QChar::LineSeparator))));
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
    // The first line that starts at or after cutAt: at a paragraph's start or behind a line
    // separator inside one.
    const QTextBlock block = doc->findBlock(cutAt);
    int end = block.position();
    if (end < cutAt) {
        const QString text = block.text();
        const int offset = cutAt - block.position();
        const qsizetype separator = text.at(offset - 1) == QChar::LineSeparator
            ? offset - 1
            : text.indexOf(QChar::LineSeparator, offset);
        if (separator >= 0)
            end = block.position() + int(separator) + 1;
        else
            end = block.next().isValid() ? block.next().position() : cutAt;
    }
    QTextCursor cursor(doc);
    cursor.setPosition(0);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    moveCursor(QTextCursor::End);
    ensureCursorVisible();
}
