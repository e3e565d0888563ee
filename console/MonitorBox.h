#pragma once

// The monitor box: a multi-line text box with a vertical scroll bar whose text keeps its line
// ends as CR LF, as the log lines are written.

#include <QPlainTextEdit>

class MonitorBox : public QPlainTextEdit
{
public:
    // The box keeps at most this many characters (about 1 MB of log) unless told otherwise.
    static constexpr int DefaultLimit = 1'000'000;

    explicit MonitorBox(QWidget *parent = nullptr);

    // The whole text; every line break in it reads as CR LF.
    QString Text() const;
    // Replaces the whole text; CR LF, a lone CR and a lone LF each make one line break.
    void setText(const QString &text);
    // Adds text at the end, puts the caret behind it and scrolls it into view. Its line breaks
    // (CR LF, a lone CR, a lone LF) become line breaks of the box, kept in the document as line
    // separators inside paragraphs of up to 16 lines, which cost far less memory than a
    // paragraph per line.
    void appendText(const QString &text);

    // Appends line and CR LF and scrolls to the end. When the box then holds more than the
    // limit, whole lines are dropped at its top until it holds at most seven eighths of the
    // limit, so trimming runs seldom and a day of traffic stays bounded. Line breaks count as
    // one character.
    void appendLine(const QString &line);
    void setLimit(int maxChars) { m_limit = maxChars; }
    int limit() const { return m_limit; }

private:
    void trim();

    int m_limit = DefaultLimit;
};
