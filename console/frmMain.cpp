#include "frmMain.h"

#include "Catalogue.h"
#include "Codec.h"
#include "ConsoleController.h"
#include "MainLayout.h"
#include "MonitorBox.h"
#include "RegisterMap.h"
#include "RoundIndicator.h"
#include "SaveFile.h"
#include "WindowUnits.h"
#include "frmTrend.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

#include <vector>

namespace {

const QString ConfigSection = QStringLiteral("Config");
const QString ComPortKey = QStringLiteral("ComPort");
const QString BaudrateKey = QStringLiteral("Baudrate");

// The entries of the module's baud-rate list that the guard moves from and to: 43000, which this
// window never sets, and 9600. The list holds the module's rates in index order.
const int UnsupportedRateEntry = int(*tkv::catalogue::rateIndex(tkv::catalogue::GuardedRate));
const int GuardRateEntry = int(*tkv::catalogue::rateIndex(tkv::catalogue::FallbackRate));

// A saved entry index: decimal digits with an optional leading minus sign. Anything else gives
// -1, which selects nothing.
int savedIndex(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : -1;
}

QWidget *createWidget(const ControlSpec &spec, QWidget *parent)
{
    switch (spec.kind) {
    case ControlKind::Label: {
        auto *label = new QLabel(MainLayout::translated(spec.text, spec.name), parent);
        if (spec.centred)
            label->setAlignment(Qt::AlignCenter);
        return label;
    }
    case ControlKind::Frame: {
        auto *frame = new QGroupBox(MainLayout::translated(spec.text, spec.name), parent);
        // The caption sits on the frame's top line, which runs at half the caption's height, so
        // the controls placed near the top lie inside the frame.
        frame->setStyleSheet(QStringLiteral(
            "QGroupBox { border: 1px solid palette(mid); border-radius: 2px;"
            " margin-top: 0.5em; }"
            "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
            " left: 6px; padding: 0 2px; }"));
        return frame;
    }
    case ControlKind::Button:
        return new QPushButton(MainLayout::translated(spec.text, spec.name), parent);
    case ControlKind::TextBox: {
        auto *box = new QLineEdit(spec.text, parent);
        if (spec.centred)
            box->setAlignment(Qt::AlignCenter);
        return box;
    }
    case ControlKind::MonitorBox: {
        auto *box = new MonitorBox(parent);
        box->setText(MainLayout::translated(spec.text, spec.name));
        return box;
    }
    case ControlKind::DropDownList:
    case ControlKind::EditableDropDown: {
        auto *combo = new QComboBox(parent);
        const bool editable = spec.kind == ControlKind::EditableDropDown;
        combo->setEditable(editable);
        if (editable) {
            combo->setInsertPolicy(QComboBox::NoInsert);
            // Typing does not complete: the line keeps exactly the keys typed.
            combo->setCompleter(nullptr);
        }
        combo->addItems(MainLayout::translated(spec.entries, spec.name));
        // No entry is selected until the code selects one.
        combo->setCurrentIndex(-1);
        if (editable)
            combo->setEditText(MainLayout::translated(spec.text, spec.name));
        return combo;
    }
    case ControlKind::RoundIndicator: {
        auto *indicator = new RoundIndicator(parent);
        indicator->setFillColor(spec.fillColor);
        indicator->setBorderColor(spec.borderColor);
        return indicator;
    }
    }
    return nullptr;
}

} // namespace

frmMain::frmMain(tkv::Platform &platform, SerialLibrary &library, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::MSWindowsFixedSizeDialogHint)
    , m_platform(platform)
    , m_link(library, platform.clock, platform.messageBox)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(MainLayout::windowCaption());
    setWindowIcon(QIcon(QStringLiteral(":/tkv40/icon.png")));
    setFont(tkv::simSunFont(MainLayout::WindowFontPoints));

    createControls();
    placeWindow();
    Form_Load();
}

frmMain::~frmMain()
{
    Form_Unload();
}

void frmMain::createControls()
{
    const int dpiX = logicalDpiX();
    const int dpiY = logicalDpiY();
    QMap<QString, QWidget *> containers;
    for (const ControlSpec &spec : MainLayout::controls()) {
        QWidget *container = spec.parent.isEmpty() ? this : containers.value(spec.parent, this);
        QWidget *widget = createWidget(spec, container);
        widget->setObjectName(spec.name);
        widget->setGeometry(tkv::twipsToPixels(spec.left, dpiX), tkv::twipsToPixels(spec.top, dpiY),
                            tkv::twipsToPixels(spec.width, dpiX),
                            tkv::twipsToPixels(spec.height, dpiY));
        // Every control gets its font set, its own or its container's: the frames' style sheet
        // stops the fonts from passing on to the controls inside by themselves.
        widget->setFont(spec.fontPoints > 0 ? tkv::simSunFont(spec.fontPoints, spec.bold)
                                            : container->font());
        if (!spec.toolTip.isEmpty())
            widget->setToolTip(MainLayout::translated(spec.toolTip, spec.name));
        if (spec.hasTextColor) {
            QPalette palette = widget->palette();
            palette.setColor(QPalette::WindowText, tkv::toQColor(spec.textColor));
            widget->setPalette(palette);
        }
        // Hidden controls stay hidden when the window is shown.
        if (!spec.visible)
            widget->setVisible(false);
        if (spec.kind == ControlKind::Frame)
            containers.insert(spec.name, widget);
    }

    txtMonitor = control<MonitorBox>(QStringLiteral("txtMonitor"));
    ComboPort = control<QComboBox>(QStringLiteral("ComboPort"));
    Combt = control<QComboBox>(QStringLiteral("Combt"));
    StopBit = control<QComboBox>(QStringLiteral("StopBit"));
    Parity = control<QComboBox>(QStringLiteral("Parity"));
    bt = control<QComboBox>(QStringLiteral("bt"));
    cmdOpenPort = control<QPushButton>(QStringLiteral("cmdOpenPort"));
    cmdClosePort = control<QPushButton>(QStringLiteral("cmdClosePort"));
    Command1 = control<QPushButton>(QStringLiteral("Command1"));
    just1 = control<QLineEdit>(QStringLiteral("just1"));

    connect(cmdOpenPort, &QPushButton::clicked, this, [this] { cmdOpenPort_Click(); });
    connect(cmdClosePort, &QPushButton::clicked, this, [this] { cmdClosePort_Click(); });
    connect(control<QPushButton>(QStringLiteral("Command23")), &QPushButton::clicked, this,
            [this] { Command23_Click(); });
    connect(control<QPushButton>(QStringLiteral("Command24")), &QPushButton::clicked, this,
            [this] { Command24_Click(); });
    // A selection made in code counts as a change too (a reply or a scan selects entries).
    connect(bt, &QComboBox::currentIndexChanged, this, [this](int) { bt_Guard(); });
    bt->installEventFilter(this);

    // The temperature field and the monitor box have menus of their own (contextMenuFor).
    QWidget *withMenus[] = {control<QLineEdit>(QStringLiteral("CH1")), txtMonitor};
    for (QWidget *box : withMenus) {
        box->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(box, &QWidget::customContextMenuRequested, this,
                [this, box](const QPoint &at) { showContextMenu(box, at); });
    }
}

void frmMain::placeWindow()
{
    const int dpiX = logicalDpiX();
    const int dpiY = logicalDpiY();
    // Border and caption bar, as far as the desktop has told them yet (nothing before the window
    // manager has framed the window, and nothing at all without a window manager).
    const QSize border = frameGeometry().size() - geometry().size();
    QSize client(tkv::twipsToPixels(MainLayout::WindowWidth, dpiX) - border.width(),
                 tkv::twipsToPixels(MainLayout::WindowHeight, dpiY) - border.height());

    // A thick border or a tall caption bar must not cut off the monitor box or the indicators:
    // the client area keeps at least the extent of the visible controls.
    int right = 0;
    int bottom = 0;
    for (const ControlSpec &spec : MainLayout::controls()) {
        if (spec.parent.isEmpty() && spec.visible) {
            right = qMax(right, spec.left + spec.width);
            bottom = qMax(bottom, spec.top + spec.height);
        }
    }
    client = client.expandedTo(
        QSize(tkv::twipsToPixels(right, dpiX), tkv::twipsToPixels(bottom, dpiY)));
    setFixedSize(client);

    if (const QScreen *where = screen()) {
        const QRect available = where->availableGeometry();
        const QSize outer = client + border;
        move(available.x() + (available.width() - outer.width()) / 2,
             available.y() + (available.height() - outer.height()) / 2);
    }
}

void frmMain::Form_Load()
{
    // Monitoring on, the scan object and the port object made, the poll handed over and the
    // request cycle attached as Timer1's first listener.
    m_link.load();

    StopBit->setCurrentIndex(0);
    Parity->setCurrentIndex(0);
    SetButtonState();

    std::vector<std::int32_t> ports;
    const std::int32_t n = oComm()->GetComPortList(ports);
    if (n <= 0) {
        m_platform.messageBox.show(QCoreApplication::translate("frmMain", "未发现串口!"),
                                   tkv::MessageIcon::Information,
                                   QCoreApplication::translate("frmMain", "警告"));
    } else {
        ComboPort->clear();
        for (std::int32_t i = 0; i < n; ++i)
            ComboPort->addItem(QStringLiteral("COM") + QString::number(ports[std::size_t(i)]));
        const int s = savedIndex(
            m_platform.settings.read(m_platform.appKey, ConfigSection, ComPortKey, "0"));
        ComboPort->setCurrentIndex(s >= 0 && s < ComboPort->count() ? s : -1);
    }

    const int b
        = savedIndex(m_platform.settings.read(m_platform.appKey, ConfigSection, BaudrateKey, "0"));
    Combt->setCurrentIndex(b >= 0 && b < Combt->count() ? b : -1);

    // The request buttons, the decoding of replies, the monitor log and the auto-find's controls.
    m_console = std::make_unique<ConsoleController>(
        ConsoleController::Bindings {*this, m_platform.messageBox, m_link});
}

void frmMain::Form_Unload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    // The trend reads through the controller and the link: it goes first.
    delete m_trend;
    m_console.reset();
    m_link.unload();
}

void frmMain::SetButtonState()
{
    const bool open = oComm() && oComm()->PortOpen();
    ComboPort->setEnabled(!open);
    cmdOpenPort->setEnabled(!open);
    cmdClosePort->setEnabled(open);
}

void frmMain::cmdOpenPort_Click()
{
    cComm *port = oComm().get();
    if (!port || ComboPort->currentText().isEmpty())
        return;
    // Without a rate (a saved "Baudrate" of -1 selects none) there is nothing to open with.
    if (Combt->currentIndex() < 0)
        return;

    const std::int32_t number = ComboPort->currentText().mid(3).toInt();
    const std::int32_t rate = Combt->currentText().toInt();
    // A failed open leaves the port closed; the controls below show that, no message is given.
    port->OpenComm(number, rate, StopBit->currentIndex(), Parity->currentIndex());
    SetButtonState();

    m_platform.settings.save(m_platform.appKey, ConfigSection, ComPortKey,
                             QString::number(ComboPort->currentIndex()));
    m_platform.settings.save(m_platform.appKey, ConfigSection, BaudrateKey,
                             QString::number(Combt->currentIndex()));
    Command1->setEnabled(false);
}

void frmMain::cmdClosePort_Click()
{
    if (!oComm())
        return;
    oComm()->CloseComm();
    SetButtonState();
    Command1->setEnabled(true);
}

void frmMain::Command23_Click()
{
    txtMonitor->setText(QStringLiteral(" "));
}

void frmMain::Command24_Click()
{
    just1->setText(QStringLiteral("0"));
}

QMenu *frmMain::contextMenuFor(QWidget *control)
{
    QMenu *menu = nullptr;
    if (control == txtMonitor) {
        menu = txtMonitor->createStandardContextMenu();
        menu->addSeparator();
        QAction *save = menu->addAction(QCoreApplication::translate("frmMain", "保存记录…"));
        save->setObjectName(QStringLiteral("actSaveLog"));
        connect(save, &QAction::triggered, this, [this] { saveLog(); });
        QAction *clear = menu->addAction(QCoreApplication::translate("frmMain", "清除"));
        clear->setObjectName(QStringLiteral("actClear"));
        connect(clear, &QAction::triggered, this, [this] { Command23_Click(); });
    } else if (auto *field = qobject_cast<QLineEdit *>(control);
               field && field->objectName() == QLatin1String("CH1")) {
        menu = field->createStandardContextMenu();
    } else {
        return nullptr;
    }
    menu->addSeparator();
    QAction *trend = menu->addAction(QCoreApplication::translate("frmMain", "温度曲线…"));
    trend->setObjectName(QStringLiteral("actTrend"));
    connect(trend, &QAction::triggered, this, [this] { openTrend(); });
    return menu;
}

void frmMain::showContextMenu(QWidget *control, const QPoint &at)
{
    const std::unique_ptr<QMenu> menu(contextMenuFor(control));
    if (menu)
        menu->exec(control->mapToGlobal(at));
}

void frmMain::openTrend()
{
    if (m_trend) {
        m_trend->show();
        m_trend->raise();
        m_trend->activateWindow();
        return;
    }
    if (!m_console)
        return;
    const QString typed = control<QLineEdit>(QStringLiteral("Slaveaddr"))->text();
    const RegisterMap::Converted<QString> station = RegisterMap::stationAddressText(typed);
    if (!station.value) {
        m_platform.messageBox.show(station.error, tkv::MessageIcon::Information);
        return;
    }
    m_trend = new frmTrend({m_link, *m_console, m_platform, *station.value, typed.trimmed()}, this);
    m_trend->setAttribute(Qt::WA_DeleteOnClose);
    m_trend->show();
}

frmTrend *frmMain::trend() const
{
    return m_trend;
}

void frmMain::saveLog()
{
    const QString suggested = QDir::home().filePath(
        QStringLiteral("tkv40-log-%1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path = m_platform.fileDialog.saveFileName(
        this, QCoreApplication::translate("frmMain", "保存记录"), suggested,
        QCoreApplication::translate("frmMain", "文本文件 (*.txt)"));
    if (path.isEmpty())
        return;
    const QString error = tkv::saveFile(path, txtMonitor->Text().toUtf8());
    if (!error.isEmpty())
        m_platform.messageBox.show(
            QCoreApplication::translate("frmMain", "无法保存 %1：%2").arg(path, error),
            tkv::MessageIcon::Information);
}

void frmMain::bt_Guard()
{
    // Selecting the 9600 entry is itself a change and runs the guard again, which then stops.
    if (bt->currentIndex() == UnsupportedRateEntry)
        bt->setCurrentIndex(GuardRateEntry);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // The unload asks nothing and cannot be refused.
    Form_Unload();
    event->accept();
}

void frmMain::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    placeWindow();
}

bool frmMain::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // The window manager frames the window after it is shown: place it once more when the
    // border is first known, so that the outer size and the centring include it.
    if (!m_placedWithFrame && isVisible()
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize
            || event->type() == QEvent::WindowActivate)
        && frameGeometry().size() != geometry().size()) {
        m_placedWithFrame = true;
        placeWindow();
    }
    return handled;
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == bt && event->type() == QEvent::FocusOut)
        bt_Guard();
    return QWidget::eventFilter(watched, event);
}

void frmMain::SendCommand(const QString &text)
{
    m_link.SendCommand(text);
}

void frmMain::AppendMonitor(const QString &line)
{
    if (m_console)
        m_console->AppendMonitor(line);
}

void frmMain::oComm_OnComm()
{
    m_link.oComm_OnComm();
}

void frmMain::Timer1_Timer()
{
    m_link.Timer1_Timer();
}

void frmMain::ParseReply()
{
    m_link.ParseReply();
}

void frmMain::byte_to_Integer(float &Nums, std::uint8_t a, std::uint8_t B)
{
    RegisterMap::byte_to_Integer(Nums, a, B);
}

std::vector<std::int32_t> frmMain::initArr_Long(const std::string &sArr) const
{
    return ::initArr_Long(sArr);
}

void frmMain::Command1_Click()
{
    if (m_console)
        m_console->Command1_Click();
}

void frmMain::oAC_StartDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate)
{
    m_link.oAC_StartDetect(CurCommPort, CurBaudrate);
}

void frmMain::oAC_EndDetect(std::int32_t CurCommPort, std::int32_t CurBaudrate, bool isOK)
{
    m_link.oAC_EndDetect(CurCommPort, CurBaudrate, isOK);
}

void frmMain::oAC_RecvData(ByteArray &outData, bool &isContinue)
{
    m_link.oAC_RecvData(outData, isContinue);
}

void frmMain::oAC_AllOK()
{
    m_link.oAC_AllOK();
}
