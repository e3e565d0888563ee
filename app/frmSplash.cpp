#include "frmSplash.h"

#include "ModOpenFile.h"
#include "Version.h"
#include "WindowUnits.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace {

// Sizes in twips.
constexpr int SplashWidth = 12015;
constexpr int SplashHeight = 10680;

// The show command of the link: show the browser without making it the active window.
constexpr int ShowNoActivate = 4;

QRect twipsRect(int left, int top, int width, int height, int dpiX, int dpiY)
{
    return QRect(tkv::twipsToPixels(left, dpiX), tkv::twipsToPixels(top, dpiY),
                 tkv::twipsToPixels(width, dpiX), tkv::twipsToPixels(height, dpiY));
}

} // namespace

frmSplash::frmSplash(tkv::Platform &platform, std::function<void()> showMainWindow, QWidget *parent)
    // No border, no caption bar and no taskbar entry.
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
    , Timer1(platform.clock)
    , m_platform(platform)
    , m_showMainWindow(std::move(showMainWindow))
{
    setObjectName(QStringLiteral("frmSplash"));
    Timer1.setInterval(TickInterval);
    Timer1.setEnabled(false);

    const int dpiX = logicalDpiX();
    const int dpiY = logicalDpiY();
    setFixedSize(tkv::twipsToPixels(SplashWidth, dpiX), tkv::twipsToPixels(SplashHeight, dpiY));

    Frame1 = new QGroupBox(QCoreApplication::translate("frmSplash", "版权信息"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twipsRect(0, 9630, 12030, 1005, dpiX, dpiY));
    Frame1->setFont(tkv::simSunFont(9));
    // Clicks and moves over the frame and its labels stay there: only the picture closes the
    // splash.
    Frame1->setAttribute(Qt::WA_NoMousePropagation);
    Frame1->setMouseTracking(true);
    Frame1->installEventFilter(this);

    Label1 = new QLabel(Frame1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twipsRect(135, 270, 7260, 285, dpiX, dpiY));
    Label1->setFont(tkv::simSunFont(9));

    labURL = new QLabel(QString::fromUtf8(tkv::MakerUrl), Frame1);
    labURL->setObjectName(QStringLiteral("labURL"));
    labURL->setFont(tkv::simSunFont(9));
    labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labURL->setCursor(Qt::PointingHandCursor);
    labURL->setMouseTracking(true);
    labURL->installEventFilter(this);
    // Sized to its text, its left edge where the layout puts it.
    labURL->adjustSize();
    labURL->move(tkv::twipsToPixels(5190, dpiX), tkv::twipsToPixels(540, dpiY));

    // The load: the line with the product, the maker and the version.
    Label1->setText(
        QCoreApplication::translate("frmSplash", "TKV40 温度变送模块调试软件 明澜电子科技有限公司")
        + " " + "V" + tkv::ProjectVersion);

    if (const QScreen *where = screen()) {
        const QRect available = where->availableGeometry();
        move(available.x() + (available.width() - width()) / 2,
             available.y() + (available.height() - height()) / 2);
    }
    m_tickConnection = Timer1.Tick.connect([this] { Timer1_Timer(); });
}

void frmSplash::Form_Activate()
{
    Timer1.setEnabled(SplashActive);
}

void frmSplash::Form_Click()
{
    Timer1.setEnabled(false);
    close();
}

void frmSplash::Timer1_Timer()
{
    ++m_tickDepth;
    ++SplashTicks;
    if (SplashTicks == HandOverTick) {
        SplashActive = false;
        if (m_showMainWindow)
            m_showMainWindow();
    } else if (SplashTicks == CloseTick) {
        Timer1.setEnabled(false);
        SplashTicks = 0;
        close();
    }
    --m_tickDepth;
    if (m_tickDepth == 0 && m_deletePending) {
        m_deletePending = false;
        deleteLater();
    }
}

void frmSplash::labURL_Click()
{
    ModOpenFile::ShellOpen(m_platform.shell, labURL->text(), QString(), ShowNoActivate);
}

void frmSplash::labURL_MouseMove()
{
    setLinkColor(qRgb(0, 0, 255));
}

void frmSplash::Frame1_MouseMove()
{
    setLinkColor(qRgb(0, 0, 0));
}

void frmSplash::setLinkColor(QRgb rgb)
{
    QPalette palette = labURL->palette();
    if (palette.color(QPalette::WindowText).rgb() == rgb)
        return;
    palette.setColor(QPalette::WindowText, QColor(rgb));
    labURL->setPalette(palette);
}

void frmSplash::paintEvent(QPaintEvent *)
{
    static const QPixmap picture(QStringLiteral(":/tkv40/splash.jpg"));
    QPainter painter(this);
    painter.drawPixmap(0, 0, picture);
}

void frmSplash::mousePressEvent(QMouseEvent *event)
{
    // Presses that reach the window itself are on the picture: the frame keeps its own.
    m_pressedOnPicture = event->button() == Qt::LeftButton;
    event->accept();
}

void frmSplash::mouseReleaseEvent(QMouseEvent *event)
{
    // A click is a press and a release of the left button on the picture.
    const bool click = m_pressedOnPicture && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint());
    m_pressedOnPicture = false;
    event->accept();
    if (click)
        Form_Click();
}

void frmSplash::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Some desktops never activate a newly shown window (X without a window manager, or focus
    // stealing prevention), so the first showing counts as the first activation; otherwise the
    // splash would never hand over there.
    if (!m_shownOnce) {
        m_shownOnce = true;
        Form_Activate();
    }
}

void frmSplash::closeEvent(QCloseEvent *event)
{
    QWidget::closeEvent(event);
    if (!m_deleteWhenClosed)
        return;
    if (m_tickDepth > 0)
        m_deletePending = true;
    else
        deleteLater();
}

bool frmSplash::event(QEvent *event)
{
    if (event->type() == QEvent::WindowActivate)
        Form_Activate();
    return QWidget::event(event);
}

bool frmSplash::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == labURL) {
        if (event->type() == QEvent::MouseMove) {
            labURL_MouseMove();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton
                && labURL->rect().contains(mouse->position().toPoint()))
                labURL_Click();
        }
    } else if (watched == Frame1 && event->type() == QEvent::MouseMove) {
        // Moves over the labels reach the frame too; only those outside both count.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!Frame1->childAt(mouse->position().toPoint()))
            Frame1_MouseMove();
    }
    return QWidget::eventFilter(watched, event);
}
