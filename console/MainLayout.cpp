/*
 * Describes the main window as a flat table of rows and turns the rows' texts into the run's
 * language on request. buildTable makes each row with row() or indicator(), and centred, tip and
 * list add what a row needs beyond that. controls() builds the table on its first call and keeps
 * it, and find() searches it by name. The table holds the source texts only, so it does not depend
 * on the language or on when it is built; translated() looks a text up when a control is to show
 * it.
 */
#include "MainLayout.h"

#include "Catalogue.h"
#include "Version.h"

#include <QCoreApplication>

namespace {

using K = ControlKind;

// The module's rates, entry i for baud index i.
QStringList baudEntries()
{
    // Combt and bt both take this list, so an entry number means the same rate in both.
    QStringList entries;
    for (int rate : tkv::catalogue::moduleRates())
        entries.push_back(QString::number(rate));
    return entries;
}

ControlSpec row(const char *name, K kind, const char *parent, int left, int top, int width,
                int height, const char *text = "", double fontPoints = 0)
{
    // ControlSpec gives the kind and the four measures no initial value, so they must be set here.
    // Fields that row() does not take keep their defaults: visible, not bold, not centred, no
    // entries, no tool tip.
    ControlSpec spec;
    spec.name = QString::fromUtf8(name);
    spec.kind = kind;
    spec.parent = QString::fromUtf8(parent);
    spec.left = left;
    spec.top = top;
    spec.width = width;
    spec.height = height;
    // The bytes are read as UTF-8, and translated() turns the text back into UTF-8 for its lookup,
    // so both must stay the same encoding or no translation is found.
    spec.text = QString::fromUtf8(text);
    spec.fontPoints = fontPoints;
    return spec;
}

// This helper and the next two take a row by value and return it changed, so they can be nested
// around row() in one expression. Each sets a field of its own, so the order of nesting does not
// matter.
ControlSpec centred(ControlSpec spec)
{
    spec.centred = true;
    return spec;
}

ControlSpec tip(ControlSpec spec, const char *toolTip)
{
    spec.toolTip = QString::fromUtf8(toolTip);
    return spec;
}

ControlSpec list(ControlSpec spec, QStringList entries)
{
    spec.entries = std::move(entries);
    return spec;
}

ControlSpec indicator(const char *name, int left, int top, tkv::ColorValue fill)
{
    // The parent is empty, so left and top count from the window's client area. At 1440 twips to
    // the inch, 375 twips are 25 pixels at 96 dpi.
    ControlSpec spec = row(name, K::RoundIndicator, "", left, top, 375, 375);
    spec.borderColor = tkv::SysWindowBackground;
    spec.fillColor = fill;
    return spec;
}

std::vector<ControlSpec> buildTable()
{
    // The order of the rows matters twice: a frame must stand before the rows that name it as
    // their parent, and where controls overlap the later row lies on top.
    std::vector<ControlSpec> t;

    ControlSpec title = centred(row("Label5", K::Label, "", 225, 120, 10200, 615,
                                    QT_TRANSLATE_NOOP("MainLayout", "TKV40调试软件"), 27.75));
    title.bold = true;
    title.textColor = 0xFF0000; // blue: red sits in the low byte
    // The flag is needed because a textColor of 0 is black as well as the default, so the value
    // alone cannot tell whether a colour was chosen.
    title.hasTextColor = true;
    t.push_back(title);

    // The PC's serial port.
    t.push_back(row("Frame1", K::Frame, "", 240, 840, 3810, 1095,
                    QT_TRANSLATE_NOOP("MainLayout", "通迅口"), 9));
    // Positions inside a frame count from the frame: 120 and 240 here, with Frame1 at 240 and 840,
    // put the list at 360 and 1080 in the window. The table gives this list no entries.
    t.push_back(row("ComboPort", K::DropDownList, "Frame1", 120, 240, 975, 300, "", 9));
    t.push_back(tip(list(row("Combt", K::DropDownList, "Frame1", 1200, 240, 1215, 330, "", 10.5),
                         baudEntries()),
                    QT_TRANSLATE_NOOP("MainLayout", "不支持43000")));
    // The entry numbers differ from those of usart_stop, which has 1.5 in between: entry 1 is "2"
    // here and "1.5" there, so a number must not be carried from one list to the other.
    t.push_back(tip(
        list(row("StopBit", K::DropDownList, "Frame1", 2520, 240, 1215, 330, "", 10.5), {"1", "2"}),
        QT_TRANSLATE_NOOP("MainLayout", "PC端停止位不支持1.5位")));
    // The order is that of usart_PS, but the spelling is not ("Odd" here, "ODD" there), so the two
    // lists agree by entry number and not by text.
    t.push_back(tip(list(row("Parity", K::DropDownList, "Frame1", 2520, 600, 1215, 330, "", 10.5),
                         {"None", "Odd", "Even"}),
                    QT_TRANSLATE_NOOP("MainLayout", "校验")));
    t.push_back(row("cmdClosePort", K::Button, "Frame1", 480, 600, 555, 345,
                    QT_TRANSLATE_NOOP("MainLayout", "关闭"), 9));
    t.push_back(row("cmdOpenPort", K::Button, "Frame1", 1440, 585, 585, 345,
                    QT_TRANSLATE_NOOP("MainLayout", "打开"), 9));
    // Laid out beyond the frame's right edge and hidden: the scan has no button on screen.
    ControlSpec autoFind = tip(row("Command1", K::Button, "Frame1", 4200, 225, 1335, 735,
                                   QT_TRANSLATE_NOOP("MainLayout", "自动查找")),
                               QT_TRANSLATE_NOOP("MainLayout", "请先关闭串口"));
    // The row stays in the table, so find("Command1") still returns it.
    autoFind.visible = false;
    t.push_back(autoFind);

    t.push_back(row("Frame15", K::Frame, "", 4320, 1080, 975, 810,
                    QT_TRANSLATE_NOOP("MainLayout", "地址"), 10.5));
    // The box starts with 0, which its tool tip gives as the address for a broadcast.
    t.push_back(tip(centred(row("Slaveaddr", K::TextBox, "Frame15", 105, 315, 735, 375, "0")),
                    QT_TRANSLATE_NOOP("MainLayout", "需要配置的设备的站地址，广播请用0")));

    t.push_back(row("Command38", K::Button, "", 5400, 1320, 1335, 615,
                    QT_TRANSLATE_NOOP("MainLayout", "重启模块")));

    // From here the frames stand in three columns at 240, 3600 and 6960. Each frame is 3135 wide,
    // which leaves 225 twips between columns, so a wider frame needs its neighbours moved too.
    t.push_back(row("Frame3", K::Frame, "", 240, 2160, 3135, 930,
                    QT_TRANSLATE_NOOP("MainLayout", "实时温度(℃)"), 10.5));
    t.push_back(centred(row("CH1", K::TextBox, "Frame3", 105, 315, 1695, 375)));
    // No font size is given, so the button follows its container, here the 10.5 points of Frame3.
    t.push_back(row("Command8", K::Button, "Frame3", 2025, 315, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    t.push_back(row("Frame4", K::Frame, "", 6960, 2160, 3135, 855,
                    QT_TRANSLATE_NOOP("MainLayout", "自动发送功能"), 10.5));
    t.push_back(row("Command32", K::Button, "Frame4", 120, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "打开")));
    t.push_back(row("Command31", K::Button, "Frame4", 1080, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "关闭")));
    t.push_back(row("Command30", K::Button, "Frame4", 2040, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    t.push_back(row("Frame7", K::Frame, "", 3600, 2175, 3135, 855,
                    QT_TRANSLATE_NOOP("MainLayout", "波特率"), 10.5));
    t.push_back(row("Command6", K::Button, "Frame7", 120, 360, 735, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "设置")));
    t.push_back(tip(
        list(row("bt", K::DropDownList, "Frame7", 960, 360, 1215, 330, "", 10.5), baudEntries()),
        QT_TRANSLATE_NOOP("MainLayout", "不支持43000")));
    t.push_back(row("Command7", K::Button, "Frame7", 2280, 360, 735, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    // Frame4 ends at 6960 + 3135 = 10095, and this stands 105 twips to its right. It is a child of
    // the window and not of the frame, so moving the frame does not move it.
    t.push_back(indicator("autosenden", 10200, 2520, 0x404040));

    t.push_back(row("Frame5", K::Frame, "", 240, 3240, 3135, 855,
                    QT_TRANSLATE_NOOP("MainLayout", "站地址设置"), 10.5));
    t.push_back(row("Command21", K::Button, "Frame5", 120, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "设置")));
    t.push_back(centred(row("fhGPRSaddr", K::TextBox, "Frame5", 1080, 360, 855, 375)));
    t.push_back(row("Command20", K::Button, "Frame5", 2160, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    t.push_back(row("Frame24", K::Frame, "", 3600, 3240, 3135, 855,
                    QT_TRANSLATE_NOOP("MainLayout", "停止位"), 10.5));
    t.push_back(row("Command64", K::Button, "Frame24", 120, 360, 735, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "设置")));
    t.push_back(
        tip(list(row("usart_stop", K::DropDownList, "Frame24", 960, 360, 1215, 330, "", 10.5),
                 {"1.0", "1.5", "2.0"}),
            QT_TRANSLATE_NOOP("MainLayout", "PC端不支持1.5，可使用2.0停止位测试,修改后需要重启")));
    t.push_back(row("Command65", K::Button, "Frame24", 2280, 360, 735, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    t.push_back(row("Frame12", K::Frame, "", 6960, 3240, 3135, 855,
                    QT_TRANSLATE_NOOP("MainLayout", "自动发送协议"), 10.5));
    t.push_back(row("Command25", K::Button, "Frame12", 120, 360, 735, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "设置")));
    // The first text is none of the entries, which a DropDownList does not allow, hence the
    // editable kind. The entries are translated, so their numbers hold in both languages and their
    // texts do not. Entry 0 is protocol 1, so the number is one less than the protocol's.
    t.push_back(tip(
        list(row("protocol", K::EditableDropDown, "Frame12", 960, 360, 1215, 330,
                 QT_TRANSLATE_NOOP("MainLayout", "请选择"), 10.5),
             {QT_TRANSLATE_NOOP("MainLayout", "协议1"), QT_TRANSLATE_NOOP("MainLayout", "协议2")}),
        QT_TRANSLATE_NOOP("MainLayout", "不支持43000")));
    t.push_back(row("Command28", K::Button, "Frame12", 2280, 360, 735, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    t.push_back(row("Frame8", K::Frame, "", 240, 4320, 3135, 855,
                    QT_TRANSLATE_NOOP("MainLayout", "温度更新时间(秒）"), 10.5));
    t.push_back(row("Command16", K::Button, "Frame8", 120, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "设置")));
    t.push_back(centred(row("zhsj", K::TextBox, "Frame8", 1080, 360, 975, 375)));
    t.push_back(row("Command12", K::Button, "Frame8", 2160, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    t.push_back(row("Frame23", K::Frame, "", 3600, 4320, 3135, 885,
                    QT_TRANSLATE_NOOP("MainLayout", "校验"), 10.5));
    t.push_back(row("Command60", K::Button, "Frame23", 120, 360, 735, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "设置")));
    t.push_back(tip(list(row("usart_PS", K::DropDownList, "Frame23", 960, 360, 1215, 330, "", 10.5),
                         {"NONE", "ODD", "EVEN"}),
                    QT_TRANSLATE_NOOP("MainLayout", "修改后需要重启")));
    t.push_back(row("Command55", K::Button, "Frame23", 2280, 360, 735, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    t.push_back(row("Frame13", K::Frame, "", 6960, 4320, 3135, 855,
                    QT_TRANSLATE_NOOP("MainLayout", "自动发送时间间隔（S）"), 10.5));
    t.push_back(row("Command27", K::Button, "Frame13", 120, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "设置")));
    t.push_back(centred(row("SNEDTIME", K::TextBox, "Frame13", 1080, 360, 975, 375)));
    t.push_back(row("Command26", K::Button, "Frame13", 2160, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    // In tenths the range is -128 to 127, that of a signed byte. The tool tips only tell it:
    // nothing in the row limits what can be typed.
    t.push_back(tip(row("Frame2", K::Frame, "", 240, 5400, 3135, 810,
                        QT_TRANSLATE_NOOP("MainLayout", "偏移值设置"), 10.5),
                    QT_TRANSLATE_NOOP("MainLayout", "(-12.8-12.7)")));
    t.push_back(row("Command3", K::Button, "Frame2", 120, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "设置")));
    t.push_back(tip(centred(row("just1", K::TextBox, "Frame2", 1080, 360, 855, 375)),
                    QT_TRANSLATE_NOOP("MainLayout", "设置范围为(-12.8~12.7)")));
    // The top at 360 leaves 30 twips below the button on the caption line, which ends at 330.
    // Raising this one would make them overlap.
    t.push_back(row("Command2", K::Button, "Frame2", 2160, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));
    // On the frame's top edge, at its right; created after the frame's other controls so that it
    // lies over the caption line.
    t.push_back(row("Command24", K::Button, "Frame2", 2340, 0, 780, 330,
                    QT_TRANSLATE_NOOP("MainLayout", "Reset"), 9));

    t.push_back(row("Frame9", K::Frame, "", 3600, 5400, 3135, 855,
                    QT_TRANSLATE_NOOP("MainLayout", "LED灯设置"), 10.5));
    t.push_back(row("Command13", K::Button, "Frame9", 120, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "打开")));
    t.push_back(row("Command14", K::Button, "Frame9", 1080, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "关闭")));
    t.push_back(row("Command15", K::Button, "Frame9", 2040, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    // Placed like autosenden, 105 twips to the right of its neighbour: Frame9 ends at 3600 + 3135
    // = 6735. It too must be moved by hand with the frame.
    t.push_back(indicator("LEDEN", 6840, 5640, tkv::SysButtonText));

    t.push_back(row("Frame11", K::Frame, "", 240, 6360, 3135, 885,
                    QT_TRANSLATE_NOOP("MainLayout", "ID"), 10.5));
    t.push_back(tip(centred(row("random_ID", K::TextBox, "Frame11", 105, 315, 1695, 375)),
                    QT_TRANSLATE_NOOP("MainLayout", "随机ID，会重复")));
    t.push_back(row("Command29", K::Button, "Frame11", 2025, 315, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    t.push_back(row("Frame6", K::Frame, "", 3600, 6360, 3135, 855,
                    QT_TRANSLATE_NOOP("MainLayout", "通信LED闪模式设置"), 10.5));
    // Entry 0 is off, so the entry number equals the mode's number, unlike in protocol. The user
    // can also type here, so the text may match no entry at all.
    t.push_back(
        tip(list(row("LEDMS", K::EditableDropDown, "Frame6", 120, 360, 975, 300,
                     QT_TRANSLATE_NOOP("MainLayout", "请选择"), 9),
                 {QT_TRANSLATE_NOOP("MainLayout", "关闭"), QT_TRANSLATE_NOOP("MainLayout", "模式1"),
                  QT_TRANSLATE_NOOP("MainLayout", "模式2")}),
            QT_TRANSLATE_NOOP("MainLayout", "模式1为收到数据就闪，模式2为收到正确数据才闪")));
    t.push_back(row("Command10", K::Button, "Frame6", 1200, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "设置")));
    t.push_back(row("Command11", K::Button, "Frame6", 2160, 360, 855, 375,
                    QT_TRANSLATE_NOOP("MainLayout", "读取")));

    // The text ends with a line break so that the first line appended starts on a line of its own;
    // a translation has to keep that break.
    t.push_back(row("txtMonitor", K::MonitorBox, "", 240, 7395, 10290, 1605,
                    QT_TRANSLATE_NOOP("MainLayout",
                                      "本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n"),
                    9));
    // After the monitor box, so the button stays clickable where it covers the box's top edge.
    t.push_back(row("Command23", K::Button, "", 9360, 7320, 825, 330,
                    QT_TRANSLATE_NOOP("MainLayout", "CLR")));
    return t;
}

// Texts that read differently in English on one control than on the others, marked with that
// control's name: the port is opened and closed, the LED and the automatic sending are switched
// on and off.
[[maybe_unused]] constexpr struct
{
    // QT_TRANSLATE_NOOP3 expands to a brace pair of text and comment, so the fields must stay in
    // this order. No code reads the array: it is there for the translation tools to find. The
    // control must be spelled as in its row, since translated() passes that name to the lookup,
    // and a renamed control would fall back to the unmarked text.
    const char *source;
    const char *control;
} ByControl[] = {
    QT_TRANSLATE_NOOP3("MainLayout", "打开", "cmdOpenPort"),
    QT_TRANSLATE_NOOP3("MainLayout", "关闭", "cmdClosePort"),
};

} // namespace

namespace MainLayout {

QString windowCaption()
{
    // The space at the end of the text separates it from the address, so a translation needs one
    // as well. The address is joined on afterwards and is the same in every language.
    return QCoreApplication::translate("MainLayout", "TKV40 调试软件 ")
        + QString::fromUtf8(tkv::MakerUrl);
}

QString translated(const QString &source, const QString &control)
{
    // Rows without a text, such as the indicators, skip the lookup.
    if (source.isEmpty())
        return source;
    // A translation marked with the control's name goes first; the translator falls back to the
    // unmarked one.
    const QByteArray name = control.toUtf8();
    // With "打开", cmdOpenPort gets the translation marked for it, while Command32 has no marked one
    // and gets the general one. A null pointer asks for the unmarked text directly. The name is
    // held in a variable because the call reads its bytes through a bare pointer.
    return QCoreApplication::translate("MainLayout", source.toUtf8().constData(),
                                       name.isEmpty() ? nullptr : name.constData());
}

QStringList translated(const QStringList &sources, const QString &control)
{
    // Order and count are kept, so entry i of the result is still entry i of the table, also when
    // two entries translate alike.
    QStringList texts;
    for (const QString &source : sources)
        texts.push_back(translated(source, control));
    return texts;
}

const std::vector<ControlSpec> &controls()
{
    // Built once and constant afterwards, so references to it and pointers from find() stay valid
    // until the program ends.
    static const std::vector<ControlSpec> table = buildTable();
    return table;
}

const ControlSpec *find(const QString &name)
{
    // The comparison is case-sensitive and the first match wins, so a second row with the same
    // name could not be reached from here.
    for (const ControlSpec &spec : controls()) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

} // namespace MainLayout
