#pragma once

// The device console: the main window with the port controls, one frame per module parameter
// and the monitor box. Its load has the link create the port object and the scan object and
// restores the saved port and baud-rate choices; its unload closes the port and releases both.

#include "ConsoleLink.h"
#include "Services.h"
#include "Timer.h"
#include "cAutoComm.h"
#include "cComm.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QMenu;
class QPushButton;
class MonitorBox;
class frmTrend;
class SerialLibrary;
class ConsoleController;

class frmMain : public QWidget
{
public:
    // Builds every control and runs the load (the message box about missing ports, if any, is
    // shown before the window is). platform and library must outlive the window.
    frmMain(tkv::Platform &platform, SerialLibrary &library, QWidget *parent = nullptr);
    // Runs the unload if the window was not closed.
    ~frmMain() override;

    // Enables the port list and the open button while the port is closed, the close button
    // while it is open. Runs at load, after every open and after every close.
    void SetButtonState();

    // The control named name of the given type, or null.
    template<typename T>
    T *control(const QString &name) const
    {
        return findChild<T *>(name);
    }

    // The link's state under the names the window's code uses; the link owns it.
    ConsoleLink &link() { return m_link; }
    std::unique_ptr<cComm> &oComm() { return m_link.oComm(); }
    std::unique_ptr<cAutoComm> &oAC() { return m_link.oAC(); }
    // The 300 ms reply timer; disabled until a frame end restarts it.
    tkv::Timer &Timer1() { return m_link.Timer1(); }
    // The port object's 50 ms poll, handed to it at load.
    tkv::Timer &timerPCComm() { return m_link.timerPCComm(); }
    bool &AllowMonitor() { return m_link.AllowMonitor(); }
    std::int32_t &ReqKind() { return m_link.ReqKind(); }
    MonitorBox *txtMonitor = nullptr;

    tkv::Platform &platform() const { return m_platform; }

    // Handlers, public so that the window's tests and its controller can run them as a click
    // would.
    void cmdOpenPort_Click();
    void cmdClosePort_Click();
    void Command23_Click(); // CLR: the monitor box keeps a single space
    void Command24_Click(); // Reset: the offset field becomes "0"; nothing is sent

    // The context menu of the temperature field CH1 or of the monitor box, which the caller
    // owns: the control's standard actions (in the run's language), then for the monitor box
    // "保存记录…" (actSaveLog) and "清除" (actClear), and for both "温度曲线…" (actTrend).
    // Null for any other control.
    QMenu *contextMenuFor(QWidget *control);
    // Opens the trend window for the station in Slaveaddr, or brings the open one to the front.
    // A station address that is not valid is shown as a click shows it, and nothing opens.
    void openTrend();
    // The trend window while it is open, or null.
    frmTrend *trend() const;
    // Asks where to save and writes the monitor box's text, its lines ended by CR LF, as UTF-8.
    void saveLog();

    // The request-reply cycle and the scan's events, run by the link, and the register map and
    // the auto-find, run by the console controller that the load creates and the unload
    // releases; each forwards and does nothing before the load or after the unload.
    void SendCommand(const QString &text);
    void AppendMonitor(const QString &line);
    void oComm_OnComm();
    void Timer1_Timer();
    void ParseReply();
    void byte_to_Integer(float &Nums, std::uint8_t a, std::uint8_t B);
    // A comma list of decimal numbers as 32-bit values, one element per part, by the codec's
    // rule: parts are not trimmed, and a part that is not a number gives 0.
    std::vector<std::int32_t> initArr_Long(const std::string &sArr) const;
    void Command1_Click();
    void oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate);
    void oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK);
    void oAC_RecvData(ByteArray &outData, bool &isContinue);
    void oAC_AllOK();
    ConsoleController *console() const { return m_console.get(); }

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void createControls();
    void Form_Load();
    void Form_Unload();
    // Keeps the module's baud-rate list off the 43000 entry: it selects the 9600 entry instead.
    // Runs at every selection change of bt and when bt loses the input focus.
    void bt_Guard();
    // Sets the outer size from the layout once the desktop's border is known, and centres the
    // window on its screen.
    void placeWindow();
    void showContextMenu(QWidget *control, const QPoint &at);

    tkv::Platform &m_platform;
    ConsoleLink m_link;
    bool m_unloaded = false;
    bool m_placedWithFrame = false;
    std::unique_ptr<ConsoleController> m_console;
    QPointer<frmTrend> m_trend;

    QComboBox *ComboPort = nullptr;
    QComboBox *Combt = nullptr;
    QComboBox *StopBit = nullptr;
    QComboBox *Parity = nullptr;
    QComboBox *bt = nullptr;
    QPushButton *cmdOpenPort = nullptr;
    QPushButton *cmdClosePort = nullptr;
    QPushButton *Command1 = nullptr;
    QLineEdit *just1 = nullptr;
};
