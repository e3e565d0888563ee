// The main window: every control against the layout tables (written out here on their own, not
// taken from the window's table), the window's own settings, and the behaviours that send
// nothing: CLR, Reset and the guard on the module's baud-rate list.

#include "ConsoleTestSupport.h"
#include "FakeSerialLibrary.h"
#include "MonitorBox.h"
#include "NamedRow.h"
#include "RoundIndicator.h"
#include "WindowUnits.h"
#include "frmMain.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <set>

namespace {

// Builds a main window on a test platform and a fake serial library, then compares it with a table
// of controls written out by hand. The table is used in both directions: one test walks its rows
// and looks the controls up in the window, another walks the window's widgets and looks them up in
// the table. Further window tests click buttons or change selections and read the result back from
// the widgets. googletest makes a new fixture for each test, so no window is shared between them.
// The last tests drive the monitor box alone, against fixed rows and a simple model of its
// trimming.
struct Expected
{
    const char *name;
    // "list" and "combo" are both a QComboBox; "combo" demands an editable one and "list" one that
    // is not.
    const char *kind; // label, frame, button, text, monitor, list, combo, round
    const char *parent; // "" for the window
    // Relative to the parent, as QWidget::geometry() is, so a control inside a frame counts from
    // the frame's corner.
    int left, top, width, height; // twips
    const char *text; // caption or text; for lists the entries, separated by '|'
    // CH1 has 0 and sits in Frame3, so it must show 10.5; Command38 has 0 and sits in the window,
    // so it must show the window's 14.25.
    double points; // 0: the container's font
    // Compared for each row, so an empty string demands that the control has no tool tip.
    const char *toolTip;
};

// The position of a rate matters as much as its text: tests select by index, where 0 is 300, 5 is
// 9600, 8 is 43000 and 11 is 115200.
const char *const Rates = "300|600|1200|2400|4800|9600|19200|38400|43000|56000|57600|115200";

// Every control of the window, as the layout tables give it.
const Expected Controls[] = {
    {"Label5", "label", "", 225, 120, 10200, 615, "TKV40调试软件", 27.75, ""},
    {"Frame1", "frame", "", 240, 840, 3810, 1095, "通迅口", 9, ""},
    {"Frame15", "frame", "", 4320, 1080, 975, 810, "地址", 10.5, ""},
    {"Command38", "button", "", 5400, 1320, 1335, 615, "重启模块", 0, ""},
    {"Frame3", "frame", "", 240, 2160, 3135, 930, "实时温度(℃)", 10.5, ""},
    {"Frame4", "frame", "", 6960, 2160, 3135, 855, "自动发送功能", 10.5, ""},
    {"Frame7", "frame", "", 3600, 2175, 3135, 855, "波特率", 10.5, ""},
    {"autosenden", "round", "", 10200, 2520, 375, 375, "", 0, ""},
    {"Frame5", "frame", "", 240, 3240, 3135, 855, "站地址设置", 10.5, ""},
    {"Frame24", "frame", "", 3600, 3240, 3135, 855, "停止位", 10.5, ""},
    {"Frame12", "frame", "", 6960, 3240, 3135, 855, "自动发送协议", 10.5, ""},
    {"Frame8", "frame", "", 240, 4320, 3135, 855, "温度更新时间(秒）", 10.5, ""},
    {"Frame23", "frame", "", 3600, 4320, 3135, 885, "校验", 10.5, ""},
    {"Frame13", "frame", "", 6960, 4320, 3135, 855, "自动发送时间间隔（S）", 10.5, ""},
    {"Frame2", "frame", "", 240, 5400, 3135, 810, "偏移值设置", 10.5, "(-12.8-12.7)"},
    {"Frame9", "frame", "", 3600, 5400, 3135, 855, "LED灯设置", 10.5, ""},
    {"LEDEN", "round", "", 6840, 5640, 375, 375, "", 0, ""},
    {"Frame11", "frame", "", 240, 6360, 3135, 885, "ID", 10.5, ""},
    {"Frame6", "frame", "", 3600, 6360, 3135, 855, "通信LED闪模式设置", 10.5, ""},
    {"Command23", "button", "", 9360, 7320, 825, 330, "CLR", 0, ""},
    {"txtMonitor", "monitor", "", 240, 7395, 10290, 1605,
     "本软件不支持43000波特率\r\n自动查找功能只能接一个设备\r\n", 9, ""},
    // The port frame.
    // Filled at load from the ports that open: 3 and 5 in these tests.
    {"ComboPort", "list", "Frame1", 120, 240, 975, 300, "COM3|COM5", 9, ""},
    {"Combt", "list", "Frame1", 1200, 240, 1215, 330, Rates, 10.5, "不支持43000"},
    {"StopBit", "list", "Frame1", 2520, 240, 1215, 330, "1|2", 10.5, "PC端停止位不支持1.5位"},
    {"Parity", "list", "Frame1", 2520, 600, 1215, 330, "None|Odd|Even", 10.5, "校验"},
    {"cmdClosePort", "button", "Frame1", 480, 600, 555, 345, "关闭", 9, ""},
    {"cmdOpenPort", "button", "Frame1", 1440, 585, 585, 345, "打开", 9, ""},
    {"Command1", "button", "Frame1", 4200, 225, 1335, 735, "自动查找", 0, "请先关闭串口"},
    {"Slaveaddr", "text", "Frame15", 105, 315, 735, 375, "0", 0,
     "需要配置的设备的站地址，广播请用0"},
    // The parameter frames.
    {"CH1", "text", "Frame3", 105, 315, 1695, 375, "", 0, ""},
    {"Command8", "button", "Frame3", 2025, 315, 855, 375, "读取", 0, ""},
    {"Command21", "button", "Frame5", 120, 360, 855, 375, "设置", 0, ""},
    {"fhGPRSaddr", "text", "Frame5", 1080, 360, 855, 375, "", 0, ""},
    {"Command20", "button", "Frame5", 2160, 360, 855, 375, "读取", 0, ""},
    {"Command16", "button", "Frame8", 120, 360, 855, 375, "设置", 0, ""},
    {"zhsj", "text", "Frame8", 1080, 360, 975, 375, "", 0, ""},
    {"Command12", "button", "Frame8", 2160, 360, 855, 375, "读取", 0, ""},
    {"Command24", "button", "Frame2", 2340, 0, 780, 330, "Reset", 9, ""},
    {"Command3", "button", "Frame2", 120, 360, 855, 375, "设置", 0, ""},
    {"just1", "text", "Frame2", 1080, 360, 855, 375, "", 0, "设置范围为(-12.8~12.7)"},
    {"Command2", "button", "Frame2", 2160, 360, 855, 375, "读取", 0, ""},
    {"random_ID", "text", "Frame11", 105, 315, 1695, 375, "", 0, "随机ID，会重复"},
    {"Command29", "button", "Frame11", 2025, 315, 855, 375, "读取", 0, ""},
    {"Command6", "button", "Frame7", 120, 360, 735, 375, "设置", 0, ""},
    {"bt", "list", "Frame7", 960, 360, 1215, 330, Rates, 10.5, "不支持43000"},
    {"Command7", "button", "Frame7", 2280, 360, 735, 375, "读取", 0, ""},
    {"Command64", "button", "Frame24", 120, 360, 735, 375, "设置", 0, ""},
    {"usart_stop", "list", "Frame24", 960, 360, 1215, 330, "1.0|1.5|2.0", 10.5,
     "PC端不支持1.5，可使用2.0停止位测试,修改后需要重启"},
    {"Command65", "button", "Frame24", 2280, 360, 735, 375, "读取", 0, ""},
    {"Command60", "button", "Frame23", 120, 360, 735, 375, "设置", 0, ""},
    {"usart_PS", "list", "Frame23", 960, 360, 1215, 330, "NONE|ODD|EVEN", 10.5, "修改后需要重启"},
    {"Command55", "button", "Frame23", 2280, 360, 735, 375, "读取", 0, ""},
    {"Command13", "button", "Frame9", 120, 360, 855, 375, "打开", 0, ""},
    {"Command14", "button", "Frame9", 1080, 360, 855, 375, "关闭", 0, ""},
    {"Command15", "button", "Frame9", 2040, 360, 855, 375, "读取", 0, ""},
    {"LEDMS", "combo", "Frame6", 120, 360, 975, 300, "关闭|模式1|模式2", 9,
     "模式1为收到数据就闪，模式2为收到正确数据才闪"},
    {"Command10", "button", "Frame6", 1200, 360, 855, 375, "设置", 0, ""},
    {"Command11", "button", "Frame6", 2160, 360, 855, 375, "读取", 0, ""},
    {"Command32", "button", "Frame4", 120, 360, 855, 375, "打开", 0, ""},
    {"Command31", "button", "Frame4", 1080, 360, 855, 375, "关闭", 0, ""},
    {"Command30", "button", "Frame4", 2040, 360, 855, 375, "读取", 0, ""},
    {"Command25", "button", "Frame12", 120, 360, 735, 375, "设置", 0, ""},
    {"protocol", "combo", "Frame12", 960, 360, 1215, 330, "协议1|协议2", 10.5, "不支持43000"},
    {"Command28", "button", "Frame12", 2280, 360, 735, 375, "读取", 0, ""},
    {"Command27", "button", "Frame13", 120, 360, 855, 375, "设置", 0, ""},
    {"SNEDTIME", "text", "Frame13", 1080, 360, 975, 375, "", 0, ""},
    {"Command26", "button", "Frame13", 2160, 360, 855, 375, "读取", 0, ""},
};

// Text boxes with centred text.
const std::set<std::string> Centred
    = {"Label5", "Slaveaddr", "CH1", "fhGPRSaddr", "zhsj", "just1", "random_ID", "SNEDTIME"};

// Gives the entries in list order, so a comparison with the split table text checks order as well
// as content.
QStringList entriesOf(const QComboBox *combo)
{
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i)
        entries << combo->itemText(i);
    return entries;
}

// The members are destroyed in reverse order: the window goes first, then the library and the
// platform it was built with. The library takes the platform's clock, so env has to be declared
// before it.
class MainWindowTest : public ::testing::Test
{
protected:
    // The ports are added before the window is made, because the window fills its port list while
    // loading.
    MainWindowTest()
    {
        library.addPort(3);
        library.addPort(5);
        window = std::make_unique<frmMain>(env.platform, library);
    }

    // A missing control or one of another type is recorded as a failure and comes back as null.
    // The check is an EXPECT because googletest's fatal ASSERT macros work only in functions
    // returning void. A caller that goes on to use the pointer has to reckon with null.
    template<typename T>
    T *get(const char *name) const
    {
        T *found = window->control<T>(QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // A twip is 1/1440 inch, so at 96 dpi 15 twips make one pixel and a left of 240 becomes 16.
    // Position and size are converted separately, each with the resolution of its own axis; a
    // width taken as the difference of two converted edges could come out one pixel different.
    QRect twipsRect(int left, int top, int width, int height) const
    {
        const int dx = window->logicalDpiX();
        const int dy = window->logicalDpiY();
        return QRect(tkv::twipsToPixels(left, dx), tkv::twipsToPixels(top, dy),
                     tkv::twipsToPixels(width, dx), tkv::twipsToPixels(height, dy));
    }

    consoletest::TestPlatform env;
    FakeSerialLibrary library {env.clock};
    std::unique_ptr<frmMain> window;
};

// Each row is looked up by name, checked for what its kind requires, and then for the font, tool
// tip and alignment that apply to all kinds.
TEST_F(MainWindowTest, EveryControlAsTheLayoutGivesIt)
{
    for (const Expected &row : Controls) {
        // Adds the control's name to any failure message below, which would otherwise not tell
        // which row it came from.
        SCOPED_TRACE(row.name);
        QWidget *w = get<QWidget>(row.name);
        // The lookup has already recorded the failure; skipping the row lets the remaining ones
        // still be checked.
        if (!w)
            continue;
        // The table holds plain char strings, with Chinese captions among them, so they are
        // decoded as UTF-8 before comparing.
        const QString kind = QString::fromUtf8(row.kind);
        const QString text = QString::fromUtf8(row.text);

        const QString parent = QString::fromUtf8(row.parent);
        ASSERT_NE(w->parentWidget(), nullptr);
        EXPECT_EQ(w->parentWidget()->objectName(),
                  parent.isEmpty() ? QStringLiteral("frmMain") : parent);
        EXPECT_EQ(w->geometry(), twipsRect(row.left, row.top, row.width, row.height));

        if (kind == "label") {
            // The type checks are fatal because the line after each one dereferences the result of
            // the same cast.
            ASSERT_TRUE(qobject_cast<QLabel *>(w));
            EXPECT_EQ(qobject_cast<QLabel *>(w)->text(), text);
        } else if (kind == "frame") {
            ASSERT_TRUE(qobject_cast<QGroupBox *>(w));
            EXPECT_EQ(qobject_cast<QGroupBox *>(w)->title(), text);
        } else if (kind == "button") {
            ASSERT_TRUE(qobject_cast<QPushButton *>(w));
            EXPECT_EQ(qobject_cast<QPushButton *>(w)->text(), text);
        } else if (kind == "text") {
            ASSERT_TRUE(qobject_cast<QLineEdit *>(w));
            EXPECT_EQ(qobject_cast<QLineEdit *>(w)->text(), text);
        } else if (kind == "monitor") {
            // dynamic_cast works on any polymorphic class, whereas qobject_cast needs the Q_OBJECT
            // macro in the class it casts to.
            auto *box = dynamic_cast<MonitorBox *>(w);
            ASSERT_TRUE(box);
            EXPECT_EQ(box->Text(), text);
            EXPECT_EQ(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        } else if (kind == "list" || kind == "combo") {
            auto *combo = qobject_cast<QComboBox *>(w);
            ASSERT_TRUE(combo);
            EXPECT_EQ(combo->isEditable(), kind == "combo");
            // Splitting an empty string gives a list with one empty entry, not an empty list, so
            // an empty table text is handled apart.
            EXPECT_EQ(entriesOf(combo), text.isEmpty() ? QStringList() : text.split('|'));
        } else if (kind == "round") {
            ASSERT_TRUE(dynamic_cast<RoundIndicator *>(w));
        } else {
            // Catches a misspelt kind in the table, which would otherwise pass with its text and
            // type unchecked.
            ADD_FAILURE() << "unknown kind in the expected table";
        }

        // A row with 0 is held against the font of the actual parent widget, so it proves that the
        // size is inherited without repeating the number.
        const double points = row.points > 0 ? row.points : w->parentWidget()->font().pointSizeF();
        EXPECT_DOUBLE_EQ(w->font().pointSizeF(), points);
        // families() gives the requested names, not the font that was found, so this holds on a
        // machine without SimSun. value(0) yields an empty string for an empty list instead of
        // failing.
        EXPECT_EQ(w->font().families().value(0), QStringLiteral("SimSun"));
        EXPECT_EQ(w->toolTip(), QString::fromUtf8(row.toolTip));

        // The check works both ways: a text box or label added to the table but not to this set
        // must not be centred. Only the horizontal bit is masked out, so vertical alignment plays
        // no part.
        const bool centred = Centred.count(row.name) > 0;
        if (auto *box = qobject_cast<QLineEdit *>(w)) {
            EXPECT_EQ(bool(box->alignment() & Qt::AlignHCenter), centred);
        }
        if (auto *label = qobject_cast<QLabel *>(w)) {
            EXPECT_EQ(bool(label->alignment() & Qt::AlignHCenter), centred);
        }
    }
}

// The reverse of the row-by-row test: it starts from the widgets, so a control added to the window
// without a row in the table is found here.
TEST_F(MainWindowTest, NoControlBeyondTheTables)
{
    std::set<QString> expected;
    for (const Expected &row : Controls)
        expected.insert(QString::fromUtf8(row.name));
    int named = 0;
    for (QWidget *w : window->findChildren<QWidget *>()) {
        // findChildren also returns widgets that Qt makes for itself, such as scroll bars and
        // viewports, so only the kinds in the table are kept. An editable combo box such as LEDMS
        // owns an internal QLineEdit, which is left out by looking at its parent.
        const bool ours = qobject_cast<QLabel *>(w) || qobject_cast<QGroupBox *>(w)
            || qobject_cast<QPushButton *>(w) || qobject_cast<QComboBox *>(w)
            || dynamic_cast<RoundIndicator *>(w) || dynamic_cast<MonitorBox *>(w)
            || (qobject_cast<QLineEdit *>(w) && !qobject_cast<QComboBox *>(w->parentWidget()));
        if (!ours)
            continue;
        ++named;
        EXPECT_TRUE(expected.count(w->objectName())) << w->objectName().toStdString();
    }
    // The set lookup alone would accept two widgets with the same name; the count does not. It
    // also fails when a row has no widget.
    EXPECT_EQ(named, int(std::size(Controls)));
}

TEST_F(MainWindowTest, TheWindowItself)
{
    EXPECT_EQ(window->objectName(), QStringLiteral("frmMain"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("TKV40 调试软件 http://www.example.com/tkv40"));
    // Controls directly in the window with 0 points in the table, such as Command38, take this
    // size.
    EXPECT_DOUBLE_EQ(window->font().pointSizeF(), 14.25);
    EXPECT_EQ(window->font().families().value(0), QStringLiteral("SimSun"));
    EXPECT_FALSE(window->windowIcon().isNull());

    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    // Equal minimum and maximum sizes leave the user no size to drag to.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";

    // The frame's geometry and the place on the screen are read only after the window is shown and
    // the pending events have been handled.
    window->show();
    QCoreApplication::processEvents();
    // Without a window manager's border the client area is the whole outer size.
    const QRect outer = window->frameGeometry();
    // At 96 dpi this is 709 by 616 pixels, from 10635 / 15 and 9240 / 15.
    EXPECT_EQ(outer.size(), twipsRect(0, 0, 10635, 9240).size());
    const QRect screen = window->screen()->availableGeometry();
    // One pixel of tolerance, since QRect::center() works in whole numbers and halving an odd span
    // drops the remainder.
    EXPECT_LE(std::abs(outer.center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(outer.center().y() - screen.center().y()), 1);
}

// Reads the timers and objects straight after construction, then shows the window for the checks
// that depend on visibility.
TEST_F(MainWindowTest, InitialStates)
{
    EXPECT_EQ(window->Timer1().Interval(), 300);
    EXPECT_FALSE(window->Timer1().Enabled());
    EXPECT_EQ(window->timerPCComm().Interval(), 50) << "the port object's poll";
    EXPECT_FALSE(window->timerPCComm().Enabled()) << "no port open yet";
    EXPECT_TRUE(window->AllowMonitor());
    EXPECT_EQ(window->ReqKind(), 0);
    ASSERT_TRUE(window->oComm());
    ASSERT_TRUE(window->oAC());
    // The public pointer and the lookup by name must lead to the same widget, as tests use both.
    EXPECT_EQ(window->txtMonitor, get<MonitorBox>("txtMonitor"));

    // isVisible() is false for any child of a window that is not shown, so without this call the
    // check on Command1 would prove nothing. Command8 is the counter-check that children do become
    // visible.
    window->show();
    // Its left of 4200 lies beyond the 3810 wide Frame1, but isVisible() tells nothing about
    // clipping; the button itself has to be hidden.
    EXPECT_FALSE(get<QPushButton>("Command1")->isVisible()) << "the scan has no button on screen";
    EXPECT_TRUE(get<QPushButton>("Command8")->isVisible());

    auto *title = get<QLabel>("Label5");
    EXPECT_TRUE(title->font().bold());
    EXPECT_EQ(title->palette().color(QPalette::WindowText), QColor(0, 0, 255));

    // The indicators hand back the number they were given. A system colour is therefore compared
    // as its constant, not as the colour it resolves to.
    EXPECT_EQ(get<RoundIndicator>("autosenden")->FillColor(), 0x404040u);
    EXPECT_EQ(get<RoundIndicator>("autosenden")->BorderColor(), tkv::SysWindowBackground);
    EXPECT_EQ(get<RoundIndicator>("LEDEN")->FillColor(), tkv::SysButtonText);
    EXPECT_EQ(get<RoundIndicator>("LEDEN")->BorderColor(), tkv::SysWindowBackground);

    // Lists start with nothing selected unless the load selects an entry.
    for (const char *name : {"bt", "usart_stop", "usart_PS"})
        EXPECT_EQ(get<QComboBox>(name)->currentIndex(), -1) << name;
    for (const char *name : {"LEDMS", "protocol"}) {
        EXPECT_EQ(get<QComboBox>(name)->currentIndex(), -1) << name;
        // With index -1 the text of an editable combo box comes from its edit field, so the prompt
        // can show without being an entry of the list.
        EXPECT_EQ(get<QComboBox>(name)->currentText(), QStringLiteral("请选择")) << name;
    }
}

// Colours are numbers with red in the lowest byte, then green, then blue: 255 is pure red and
// 0xFF0000 pure blue. 510 is 0x1FE, so red is 0xFE and green 0x01. System colour constants are
// looked up in the palette instead.
TEST(RoundIndicatorTest, FillColourIsKeptAndShownWithRedInTheLowByte)
{
    RoundIndicator indicator;
    indicator.resize(25, 25);
    indicator.setFillColor(255);
    EXPECT_EQ(indicator.FillColor(), 255u);
    EXPECT_EQ(tkv::toQColor(255), QColor(255, 0, 0));
    EXPECT_EQ(tkv::toQColor(0xFF0000), QColor(0, 0, 255));
    EXPECT_EQ(tkv::toQColor(510), QColor(0xFE, 0x01, 0)) << "only the low 24 bits count";
    EXPECT_EQ(tkv::toQColor(tkv::SysButtonText), QPalette().color(QPalette::ButtonText));

    // The painted centre shows the fill colour.
    indicator.setFillColor(0x00FF00);
    // grab() renders the widget without showing it. In 25 by 25 pixels, numbered from 0 to 24, the
    // middle one is (12, 12).
    const QImage picture = indicator.grab().toImage();
    EXPECT_EQ(picture.pixelColor(12, 12), QColor(0, 255, 0));
}

// Clearing leaves a single space without a line end, so whatever is appended next continues on
// that same first line.
TEST_F(MainWindowTest, ClearMonitorLeavesOneSpace)
{
    window->txtMonitor->appendText(QStringLiteral("发送: \r\n01 03 00 00 00 01 84 0A\r\n"));
    get<QPushButton>("Command23")->click();
    EXPECT_EQ(window->txtMonitor->Text(), QStringLiteral(" "));
    // The next line follows the space.
    window->txtMonitor->appendText(QStringLiteral("接收: \r\n"));
    EXPECT_EQ(window->txtMonitor->Text(), QStringLiteral(" 接收: \r\n"));
}

TEST_F(MainWindowTest, ResetOffsetWritesZeroAndSendsNothing)
{
    library.addPort(7);
    auto *offset = get<QLineEdit>("just1");
    // The starting texts cover an empty field, one already at zero, a decimal number and something
    // that is no number; the click must give the same result for each.
    for (const char *before : {"", "0", "5.5", "abc"}) {
        SCOPED_TRACE(before);
        offset->setText(QString::fromUtf8(before));
        get<QPushButton>("Command24")->click();
        EXPECT_EQ(offset->text(), QStringLiteral("0"));
    }
    for (int port : {3, 5})
        EXPECT_TRUE(library.writes(port).empty());
}

// Two ways lead to the guard: a changed selection, and the loss of focus for a selection that
// changed with signals blocked. In both cases entry 8, 43000, gives way to entry 5, 9600.
TEST_F(MainWindowTest, ModuleBaudListNeverRestsOn43000)
{
    auto *bt = get<QComboBox>("bt");
    struct Row
    {
        const char *how;
        // The index that is set, followed by the index the list must show once setCurrentIndex
        // returns.
        int chosen;
        int shown;
    };
    // The rows share one list and run in order. The second selects 9600 when the guard has just
    // put the list there, so it also covers choosing the entry already shown.
    for (const Row &row :
         {Row {"43000 chosen", 8, 5}, Row {"9600 chosen", 5, 5}, Row {"56000 chosen", 9, 9},
          Row {"300 chosen", 0, 0}, Row {"115200 chosen", 11, 11}}) {
        SCOPED_TRACE(row.how);
        bt->setCurrentIndex(row.chosen);
        EXPECT_EQ(bt->currentIndex(), row.shown);
    }
    EXPECT_EQ(bt->currentText(), QStringLiteral("115200"));

    // Entry 8 put there without a change notice is caught when the list loses the focus.
    bt->blockSignals(true);
    bt->setCurrentIndex(8);
    bt->blockSignals(false);
    // The window is not shown and its list has no real focus to lose, so the event is made by
    // hand. sendEvent delivers it before returning, so the result can be read at once.
    QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(bt, &focusOut);
    EXPECT_EQ(bt->currentText(), QStringLiteral("9600"));

    // The PC's list has no such guard.
    auto *pcRate = get<QComboBox>("Combt");
    pcRate->setCurrentIndex(8);
    EXPECT_EQ(pcRate->currentText(), QStringLiteral("43000"));
}

} // namespace

namespace {

// The base supplies the name that labels the row in the test output. As an aggregate's base it is
// initialised first, which is why each row starts with it.
struct MonitorRow : tkv::test::NamedRow
{
    const char *set; // the text given to setText
    const char *appended; // then appended
    const char *reads; // what Text() gives back
};

class MonitorBoxTest : public ::testing::TestWithParam<MonitorRow>
{
};

// Whatever mix of line ends goes in, Text() gives CR LF: "a\nb" reads back as "a\r\nb". Setting
// and appending run in one test, so a row also shows how the two texts join.
TEST_P(MonitorBoxTest, TextKeepsLineEndsAsCrLf)
{
    const MonitorRow &row = GetParam();
    MonitorBox box;
    box.setText(QString::fromUtf8(row.set));
    box.appendText(QString::fromUtf8(row.appended));
    EXPECT_EQ(box.Text(), QString::fromUtf8(row.reads));
    // The caret stands behind the last character.
    EXPECT_EQ(box.textCursor().position(), box.document()->characterCount() - 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MonitorBoxTest,
    ::testing::Values(MonitorRow {"TwoCrLfLines", "a\r\nb\r\n", "", "a\r\nb\r\n"},
                      MonitorRow {"SpaceThenLine", " ", "发送: \r\n01 03\r\n",
                                  " 发送: \r\n01 03\r\n"},
                      MonitorRow {"EmptyThenLine", "", "x\r\n", "x\r\n"},
                      MonitorRow {"LoneLfReadsAsCrLf", "a\nb", "", "a\r\nb"},
                      MonitorRow {"AppendWithoutLineEnd", "a\r\n", "b", "a\r\nb"}),
    [](const ::testing::TestParamInfo<MonitorRow> &row) { return row.param.name; });

// The box past its bound against a plain model of its rule on the text: lines appended with
// CR LF; once the box holds more than the limit, whole lines are dropped from the top until at
// most seven eighths of the limit remain. Line breaks count as one character. Checked after
// many appends, so that cuts fall at every place of the document's paragraphs.
TEST(MonitorBoxBoundTest, TrimsWholeLinesAsThePlainRuleDoes)
{
    // Small enough for the 3000 lines to cause many cuts. Once the hex number has three digits,
    // three lines take 5 + 16 + 16 = 37 characters with their breaks.
    constexpr int Limit = 2000;
    MonitorBox box;
    box.setText(QString());
    box.setLimit(Limit);
    QStringList model;
    int chars = 0;
    for (int i = 0; i < 3000; ++i) {
        // Short and long lines alternate, so the number of lines dropped differs from cut to cut.
        const QString line = i % 3 == 0 ? QStringLiteral("发送: ")
                                        : QStringLiteral("01 03 02 00 %1").arg(i, 0, 16);
        box.appendLine(line);
        model.append(line);
        chars += int(line.size()) + 1;
        if (chars > Limit) {
            // The target after a cut is 2000 - 250 = 1750. At 2010 characters cutAt is 260, and
            // lines go until at least 260 characters are gone; the last goes whole, so a little
            // less than 1750 may remain.
            const int cutAt = chars - (Limit - Limit / 8);
            int removed = 0;
            // The model cannot run empty here: cutAt is 1750 less than the sum of all its lines,
            // so the loop ends with lines left.
            while (removed < cutAt) {
                removed += int(model.front().size()) + 1;
                model.removeFirst();
            }
            chars -= removed;
        }
        // Comparing the whole text after each append would be slow, so it is done at every seventh
        // line and for the last nine.
        if (i % 7 == 0 || i > 2990) {
            ASSERT_EQ(box.Text(), model.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"))
                << "after line " << i;
            // A break is one character in the document but two in Text(), so the running count is
            // held against the document.
            ASSERT_EQ(box.document()->characterCount() - 1, chars) << "after line " << i;
        }
    }
    EXPECT_EQ(box.textCursor().position(), box.document()->characterCount() - 1);
}

// Past its bound the box holds tens of thousands of log lines. Each paragraph of the document
// costs some hundreds of bytes of its own, a line inside a paragraph only its characters: the
// lines share paragraphs, so the box's memory is mostly its text.
TEST(MonitorBoxBoundTest, KeepsItsLinesInFewParagraphs)
{
    MonitorBox box;
    box.setText(QString());
    // 3200 lines of 20 characters and a break make 67200 characters. All the breaks are expected
    // back below, so the box's own limit must leave room for that many.
    for (int i = 0; i < 3200; ++i)
        box.appendLine(QStringLiteral("01 03 02 00 FA 38 07"));
    // At most 201 paragraphs, which is 16 lines or more to a paragraph on average, with one to
    // spare for the last.
    EXPECT_LE(box.document()->blockCount(), 3200 / 16 + 1);
    EXPECT_EQ(box.Text().count(QStringLiteral("\r\n")), 3200);
}

TEST(MonitorBoxScrollTest, AppendingScrollsToTheEnd)
{
    MonitorBox box;
    box.resize(300, 80);
    box.show();
    for (int i = 0; i < 200; ++i)
        box.appendText(QStringLiteral("line %1\r\n").arg(i));
    QCoreApplication::processEvents();
    // Without a scroll range the next check would compare 0 with 0 and pass for nothing.
    EXPECT_GT(box.verticalScrollBar()->maximum(), 0);
    EXPECT_EQ(box.verticalScrollBar()->value(), box.verticalScrollBar()->maximum());
}

} // namespace
