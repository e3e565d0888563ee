#pragma once

// The monitor box: a multi-line text box with a vertical scroll bar whose text keeps its line
// ends as CR LF, as the log lines are written.

#include <QPlainTextEdit>

class MonitorBox : public QPlainTextEdit
{
public:
    explicit MonitorBox(QWidget *parent = nullptr);

    // The whole text; every line break in it reads as CR LF.
    QString Text() const;
    // Replaces the whole text; CR LF, a lone CR and a lone LF each make one line break.
    void setText(const QString &text);
    // Adds text at the end, puts the caret behind it and scrolls it into view.
    void appendText(const QString &text);
};
