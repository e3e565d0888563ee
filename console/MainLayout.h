#pragma once

// The main window's controls as one table: every control's name, kind, container, position and
// size in twips, its texts, font and initial state. frmMain creates its widgets from it, with the
// texts in the run's language.

#include "RoundIndicator.h"

#include <QString>
#include <QStringList>

#include <vector>

enum class ControlKind {
    Label,
    Frame, // a captioned group box
    Button,
    TextBox, // one line
    MonitorBox, // several lines, vertical scroll bar
    DropDownList, // the text is always one of the entries (or empty)
    EditableDropDown, // the user may also type a text of his own
    RoundIndicator,
};

struct ControlSpec
{
    QString name;
    ControlKind kind;
    QString parent; // the containing frame; empty for the window's client area
    int left, top, width, height; // twips, within the container
    QString text; // caption of a label, frame or button; initial text of a box or editable list
    QStringList entries; // list entries, numbered from 0
    double fontPoints = 0; // 0: the container's font
    bool bold = false;
    bool centred = false;
    bool visible = true;
    QString toolTip;
    tkv::ColorValue textColor = 0; // used when hasTextColor
    bool hasTextColor = false;
    tkv::ColorValue fillColor = 0; // round indicators
    tkv::ColorValue borderColor = 0; // round indicators
};

namespace MainLayout {

// Outer size of the window, border and caption bar included.
constexpr int WindowWidth = 10635;
constexpr int WindowHeight = 9240;
constexpr double WindowFontPoints = 14.25;

// The caption: "TKV40 调试软件 " (in the run's language) and the maker's web address.
QString windowCaption();

// The table holds the Chinese source texts, marked for the translation tools in the context
// "MainLayout"; these give them in the run's language as the control named control shows them
// (the source text itself when no translation is installed or it has none).
QString translated(const QString &source, const QString &control);
QStringList translated(const QStringList &sources, const QString &control);

// The rows in creation order: a frame comes before the controls it holds.
const std::vector<ControlSpec> &controls();

// The row named name, or null.
const ControlSpec *find(const QString &name);

} // namespace MainLayout
