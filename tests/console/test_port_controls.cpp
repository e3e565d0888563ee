// The port frame and the saved settings: the load's port list and restored choices, open and
// close with the controls' enabled states, what is saved and when, and the unload.

#include "ConsoleTestSupport.h"
#include "FakeSerialLibrary.h"
#include "MonitorBox.h"
#include "NamedRow.h"
#include "frmMain.h"

#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <optional>

namespace {

// Drives the main window's port frame against a fake serial library and settings stored by the
// test platform. A test first calls load, which adds ports and stored values, builds the window
// and looks up its controls; until then the control pointers are null. It then clicks or changes
// selections and checks the widgets' states, the library's record of ports and calls, and the
// saved values. The settings belong to the fixture's platform and outlive the window, so a second
// window made in the same test reads what the first one saved.
const QString Absent = QStringLiteral("<absent>");

class PortControlsTest : public ::testing::Test
{
protected:
    // Makes the window with these ports present and these stored values (nullopt: never saved).
    void load(std::vector<int> ports, std::optional<QString> comPort = std::nullopt,
              std::optional<QString> baudrate = std::nullopt)
    {
        // Ports and settings have to be in place before the window is made, because its
        // constructor already fills the port list and restores the choices.
        for (int port : ports)
            library.addPort(port);
        // A missing value leaves the key unwritten, which is a different case from storing an
        // empty string.
        if (comPort)
            env.store(QStringLiteral("ComPort"), *comPort);
        if (baudrate)
            env.store(QStringLiteral("Baudrate"), *baudrate);
        window = std::make_unique<frmMain>(env.platform, library);
        portList = window->control<QComboBox>(QStringLiteral("ComboPort"));
        pcRate = window->control<QComboBox>(QStringLiteral("Combt"));
        stopBits = window->control<QComboBox>(QStringLiteral("StopBit"));
        parity = window->control<QComboBox>(QStringLiteral("Parity"));
        openButton = window->control<QPushButton>(QStringLiteral("cmdOpenPort"));
        closeButton = window->control<QPushButton>(QStringLiteral("cmdClosePort"));
        autoFind = window->control<QPushButton>(QStringLiteral("Command1"));
    }

    static QStringList entries(const QComboBox *combo)
    {
        QStringList list;
        for (int i = 0; i < combo->count(); ++i)
            list << combo->itemText(i);
        return list;
    }

    // The enabled states of the port list, the open and the close button.
    void expectClosedState()
    {
        EXPECT_TRUE(portList->isEnabled());
        EXPECT_TRUE(openButton->isEnabled());
        EXPECT_FALSE(closeButton->isEnabled());
    }
    // Rate, stop bits and parity are left out because they stay enabled while the port is open.
    void expectOpenState()
    {
        EXPECT_FALSE(portList->isEnabled());
        EXPECT_FALSE(openButton->isEnabled());
        EXPECT_TRUE(closeButton->isEnabled());
    }
    // Loading opens ports too, to find out which belong in the list. A test therefore compares
    // this count before and after a click instead of expecting zero.
    int opens() const
    {
        int n = 0;
        for (const auto &call : library.calls)
            n += call.routine == "sio_open" ? 1 : 0;
        return n;
    }

    consoletest::TestPlatform env;
    FakeSerialLibrary library {env.clock};
    std::unique_ptr<frmMain> window;
    // The window owns these controls. After window.reset() the pointers dangle until load runs
    // again, so a test that makes a second window by itself has to look its controls up anew.
    QComboBox *portList = nullptr;
    QComboBox *pcRate = nullptr;
    QComboBox *stopBits = nullptr;
    QComboBox *parity = nullptr;
    QPushButton *openButton = nullptr;
    QPushButton *closeButton = nullptr;
    QPushButton *autoFind = nullptr;
};

// With nothing stored, each of the four lists starts on its first entry.
TEST_F(PortControlsTest, FirstStartWithPorts3And5)
{
    load({3, 5});
    EXPECT_EQ(entries(portList), (QStringList {"COM3", "COM5"}));
    EXPECT_EQ(portList->currentText(), QStringLiteral("COM3"));
    EXPECT_EQ(pcRate->currentText(), QStringLiteral("300"));
    EXPECT_EQ(stopBits->currentText(), QStringLiteral("1"));
    EXPECT_EQ(parity->currentText(), QStringLiteral("None"));
    EXPECT_TRUE(env.messageBox.shown.empty());
    expectClosedState();
    EXPECT_TRUE(autoFind->isEnabled());
    // Loading reads the choices and saves nothing.
    EXPECT_EQ(env.saved("ComPort"), Absent);
    EXPECT_EQ(env.saved("Baudrate"), Absent);
}

// The ports are added out of order, and sorting by text would put COM100 before COM12; the list
// has to follow the numbers.
TEST_F(PortControlsTest, PortListCountsUpFromOneAndNamesEachPortInDecimal)
{
    load({100, 1, 12});
    EXPECT_EQ(entries(portList), (QStringList {"COM1", "COM12", "COM100"}));
}

// A row fills one of the two stored values and leaves the other missing, so it also shows that the
// other list still gets its first entry.
struct StoredRow : tkv::test::NamedRow
{
    std::optional<QString> comPort;
    std::optional<QString> baudrate;
    QString portShown; // "" = nothing selected
    int rateIndex; // -1 = nothing selected
};

// The plain fixture has no parameter of its own; WithParamInterface adds one, so load and the
// control pointers can be reused here.
class StoredSettingsTest
    : public PortControlsTest
    , public ::testing::WithParamInterface<StoredRow>
{
};

// A stored value is an index into the list, not a port number or a rate: with ports 3 and 5, "1"
// selects COM5. Text that is no whole number, or an index outside the list, selects nothing and
// raises no message.
TEST_P(StoredSettingsTest, SelectsWhatTheStoredIndicesName)
{
    const StoredRow &row = GetParam();
    load({3, 5}, row.comPort, row.baudrate);
    ASSERT_TRUE(window);
    EXPECT_TRUE(env.messageBox.shown.empty());
    EXPECT_EQ(portList->currentText(), row.portShown);
    EXPECT_EQ(portList->currentIndex(), row.portShown.isEmpty() ? -1 : portList->currentIndex());
    EXPECT_EQ(pcRate->currentIndex(), row.rateIndex);
    EXPECT_EQ(entries(portList).size(), 2);
}

// The rate list ends at index 11, so 12 is the first one past it. 99999999999 does not fit a
// 32-bit int, whose largest value is 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Rows, StoredSettingsTest,
    ::testing::Values(
        StoredRow {"ComPort1_COM5", QStringLiteral("1"), std::nullopt, "COM5", 0},
        StoredRow {"ComPort0_COM3", QStringLiteral("0"), std::nullopt, "COM3", 0},
        StoredRow {"ComPort2_none", QStringLiteral("2"), std::nullopt, "", 0},
        StoredRow {"ComPortMinus1_none", QStringLiteral("-1"), std::nullopt, "", 0},
        StoredRow {"ComPortNotANumber_none", QStringLiteral("COM5"), std::nullopt, "", 0},
        StoredRow {"ComPortEmpty_none", QStringLiteral(""), std::nullopt, "", 0},
        StoredRow {"ComPortHuge_none", QStringLiteral("99999999999"), std::nullopt, "", 0},
        StoredRow {"Baudrate11_115200", std::nullopt, QStringLiteral("11"), "COM3", 11},
        StoredRow {"Baudrate8_43000", std::nullopt, QStringLiteral("8"), "COM3", 8},
        StoredRow {"BaudrateMinus1_none", std::nullopt, QStringLiteral("-1"), "COM3", -1},
        StoredRow {"Baudrate12_none", std::nullopt, QStringLiteral("12"), "COM3", -1},
        StoredRow {"BaudrateNotANumber_none", std::nullopt, QStringLiteral("9600baud"), "COM3", -1},
        StoredRow {"Baudrate5Point0_none", std::nullopt, QStringLiteral("5.0"), "COM3", -1}),
    [](const ::testing::TestParamInfo<StoredRow> &row) { return row.param.name; });

TEST_F(PortControlsTest, NoPortsShowsTheWarningAndTheWindowOpensAllTheSame)
{
    load({}, QStringLiteral("0"), QStringLiteral("5"));
    ASSERT_EQ(env.messageBox.shown.size(), 1u);
    EXPECT_EQ(env.messageBox.shown[0].text, QStringLiteral("未发现串口!"));
    EXPECT_EQ(env.messageBox.shown[0].icon, tkv::MessageIcon::Information);
    EXPECT_EQ(env.messageBox.shown[0].title, QStringLiteral("警告"));
    EXPECT_EQ(portList->count(), 0);
    EXPECT_EQ(pcRate->currentText(), QStringLiteral("9600")) << "the rate is restored anyway";

    const int before = opens();
    openButton->click();
    EXPECT_EQ(opens(), before) << "with no port selected the open does nothing";
    // The value put there before the load is unchanged. The empty list's own index is -1, so a
    // save would have replaced it.
    EXPECT_EQ(env.saved("ComPort"), QStringLiteral("0")) << "nothing saved either";
    EXPECT_TRUE(autoFind->isEnabled());
}

// The indices chosen stand for COM5, 9600, two stop bits and even parity.
TEST_F(PortControlsTest, OpenUsesTheChosenSettingsAndSavesBothChoices)
{
    load({3, 5});
    portList->setCurrentIndex(1);
    pcRate->setCurrentIndex(5);
    stopBits->setCurrentIndex(1);
    parity->setCurrentIndex(2);
    openButton->click();

    EXPECT_TRUE(library.isOpen(5));
    EXPECT_TRUE(window->oComm()->PortOpen());
    EXPECT_EQ(window->oComm()->Port(), 5);
    EXPECT_EQ(library.baudRate(5), 9600);
    expectOpenState();
    EXPECT_TRUE(pcRate->isEnabled() && stopBits->isEnabled() && parity->isEnabled());
    EXPECT_FALSE(autoFind->isEnabled());
    // The list index is saved, not the port number: COM5 is entry 1 here.
    EXPECT_EQ(env.saved("ComPort"), QStringLiteral("1"));
    EXPECT_EQ(env.saved("Baudrate"), QStringLiteral("5"));
    EXPECT_TRUE(window->timerPCComm().Enabled()) << "the open port is polled";

    closeButton->click();
    EXPECT_FALSE(library.isOpen(5));
    expectClosedState();
    EXPECT_TRUE(autoFind->isEnabled());

    // The next start brings both choices back.
    window.reset();
    // Built on the same platform, whose store still holds "1" and "5" from the click on the open
    // button.
    window = std::make_unique<frmMain>(env.platform, library);
    EXPECT_EQ(window->control<QComboBox>("ComboPort")->currentText(), QStringLiteral("COM5"));
    EXPECT_EQ(window->control<QComboBox>("Combt")->currentText(), QStringLiteral("9600"));
}

// Numbers of two and three digits show that the whole number is read, not just its last digit.
TEST_F(PortControlsTest, PortNumberIsTheWholeNumberAfterCom)
{
    for (int port : {12, 100}) {
        SCOPED_TRACE(port);
        library.calls.clear();
        load({port});
        openButton->click();
        EXPECT_TRUE(library.isOpen(port));
        EXPECT_EQ(window->oComm()->Port(), port);
        closeButton->click();
        window.reset();
        // Taken out so that the next round's list holds a single port, which is then the selected
        // one.
        library.removePort(port);
    }
}

// The choices are saved although the port does not open, and the find button goes off as it does
// after a successful open.
TEST_F(PortControlsTest, OpenWith43000FailsQuietlyAndStillSaves)
{
    load({3, 5});
    pcRate->setCurrentIndex(8);
    openButton->click();
    EXPECT_FALSE(library.isOpen(3));
    EXPECT_FALSE(window->oComm()->PortOpen());
    expectClosedState();
    EXPECT_TRUE(env.messageBox.shown.empty());
    EXPECT_EQ(env.saved("Baudrate"), QStringLiteral("8"));
    EXPECT_EQ(env.saved("ComPort"), QStringLiteral("0"));
    EXPECT_FALSE(autoFind->isEnabled());
}

TEST_F(PortControlsTest, OpenOfAPortThatIsTakenFailsQuietly)
{
    load({3, 5});
    // Set after the load: a port that fails to open while loading would not be in the list at all.
    library.failWith(3, "sio_open", -3);
    openButton->click();
    EXPECT_FALSE(library.isOpen(3));
    expectClosedState();
    EXPECT_TRUE(env.messageBox.shown.empty());
    EXPECT_EQ(env.saved("Baudrate"), QStringLiteral("0"));
    EXPECT_FALSE(autoFind->isEnabled());
}

TEST_F(PortControlsTest, OpenWithoutARateOpensNoPort)
{
    load({3, 5}, std::nullopt, QStringLiteral("-1"));
    ASSERT_EQ(pcRate->currentIndex(), -1);
    const int before = opens();
    openButton->click();
    // An unchanged count shows that no open was tried, as opposed to one that was tried and
    // failed.
    EXPECT_EQ(opens(), before);
    EXPECT_FALSE(library.isOpen(3));
    expectClosedState();
}

// Covers both ways a window ends, closing and destruction; neither may write the changed
// selections.
TEST_F(PortControlsTest, ChoicesAreSavedOnlyByTheOpenButton)
{
    load({3, 5});
    portList->setCurrentIndex(1);
    pcRate->setCurrentIndex(7);
    window->close();
    window.reset();
    EXPECT_EQ(env.saved("ComPort"), Absent);
    EXPECT_EQ(env.saved("Baudrate"), Absent);
}

// Entry 5 is 9600 and entry 6 is 19200. The change reaches the library only once the port has been
// closed and opened again.
TEST_F(PortControlsTest, LineSettingsChosenWhileOpenApplyAtTheNextOpen)
{
    load({3});
    pcRate->setCurrentIndex(5);
    openButton->click();
    ASSERT_EQ(library.baudRate(3), 9600);
    pcRate->setCurrentIndex(6);
    EXPECT_EQ(library.baudRate(3), 9600);
    closeButton->click();
    openButton->click();
    EXPECT_EQ(library.baudRate(3), 19200);
}

TEST_F(PortControlsTest, ClosingTheWindowClosesThePortAndReleasesBothObjects)
{
    load({3});
    pcRate->setCurrentIndex(5);
    openButton->click();
    ASSERT_TRUE(library.isOpen(3));
    window->show();
    window->close();
    EXPECT_FALSE(library.isOpen(3));
    // The fixture still owns the closed window, so its accessors can be called, but both objects
    // are gone and must not be dereferenced.
    EXPECT_FALSE(window->oComm());
    EXPECT_FALSE(window->oAC());
    EXPECT_FALSE(window->timerPCComm().Enabled()) << "the poll stops with the port object";
}

TEST_F(PortControlsTest, TheLibrarysNoticesAboutNetworkPortsAreMonitorLines)
{
    load({3});
    pcRate->setCurrentIndex(5);
    openButton->click();
    ASSERT_TRUE(library.isOpen(3));
    library.notify(3, PortNotice::LineSettingsFixed);
    library.notify(3, PortNotice::ConnectFailed);
    // Port 7 is not in the list, yet its notice is shown: the number in the line comes from the
    // notice, not from the open port.
    library.notify(7, PortNotice::ConnectionLost);
    // Only the end is compared, since the monitor already holds its start-up lines.
    EXPECT_TRUE(window->txtMonitor->Text().endsWith(
        QStringLiteral("网络端口: 波特率等串口参数由设备服务器决定\r\n"
                       "网络端口连接失败: COM-3\r\n"
                       "网络端口连接断开: COM-7\r\n")))
        << window->txtMonitor->Text().toStdString();
    // The window stops listening when it closes.
    window->close();
    library.notify(3, PortNotice::ConnectionLost);
}

} // namespace
