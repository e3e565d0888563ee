/*
 * Shows the temperature trend of one station in a window of its own: a chart, the statistics of
 * the span shown, and controls for the interval, the range, pausing and saving. The sampler owns
 * the readings and the sampling state; the widgets keep no copy and are rewritten from it by
 * refresh(). That runs on the sampler's Changed signal, on a one-second tick and on a change of
 * range. User actions go the other way, straight to the sampler, and show up at the next refresh.
 * The controls must exist before the sampler is made and connected, since refresh() writes to
 * them.
 */
#include "frmTrend.h"

#include "RegisterMap.h"
#include "SaveFile.h"
#include "TrendChart.h"
#include "WindowUnits.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

// The font of the main window's frames.
constexpr double FontPoints = 10.5;
// The span shown is computed from the current time, so it has to be redrawn even while no reading
// arrives, for example during a pause.
constexpr int RefreshMs = 1000;

QString degrees(const QString &number)
{
    return number + QStringLiteral(" °C");
}

// The tenths count only for a reading with a value; the other two statuses give a word in place of
// a number.
QString readingText(const TrendReading &reading)
{
    switch (reading.status) {
    case TrendReading::Status::Value:
        return degrees(RegisterMap::tenthsText(float(reading.tenths)));
    case TrendReading::Status::SensorFault:
        return QCoreApplication::translate("frmTrend", "错误");
    case TrendReading::Status::NoReply:
        // Leaving the switch instead of returning here gives the function a result on every path.
        break;
    }
    return QCoreApplication::translate("frmTrend", "无应答");
}

// The label starts without text. Its parent owns it, and the object name lets findChild locate it.
QLabel *label(QWidget *parent, const char *name)
{
    auto *made = new QLabel(parent);
    made->setObjectName(QString::fromLatin1(name));
    return made;
}

} // namespace

// The order matters: createControls() runs while m_sampler is still null, then the sampler is
// made, then the signals are connected. The closing refresh() fills the labels at once instead of
// after the first tick.
frmTrend::frmTrend(const Bindings &bindings, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_b(bindings)
    , m_refresh(bindings.platform.clock)
{
    setObjectName(QStringLiteral("frmTrend"));
    setWindowTitle(
        QCoreApplication::translate("frmTrend", "温度曲线 - 站地址 %1").arg(m_b.stationShown));
    setFont(tkv::simSunFont(FontPoints));
    createControls();

    // The readings carry only milliseconds since the opening, so the time passed here is what the
    // chart and the CSV later turn them into clock times with.
    m_sampler
        = std::make_unique<TrendSampler>(m_b.link, m_b.controller, m_b.platform.clock, m_b.station,
                                         QDateTime::currentDateTime(), m_b.capacity);
    m_changed = m_sampler->Changed.connect([this] { refresh(); });
    m_refreshConnection = m_refresh.Tick.connect([this] { refresh(); });
    m_refresh.setInterval(RefreshMs);
    m_refresh.setEnabled(true);
    refresh();
}

// Changed belongs to the sampler, so its connection is cut while the sampler still exists. The
// sampler then goes before the base class deletes the child widgets that refresh() writes to.
frmTrend::~frmTrend()
{
    m_changed.disconnect();
    m_refreshConnection.disconnect();
    m_sampler.reset();
}

void frmTrend::createControls()
{
    m_chart = new TrendChart(this);
    m_chart->setObjectName(QStringLiteral("chart"));
    m_chart->setMinimumSize(720, 320);
    m_chart->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_latest = label(this, "labLatest");
    m_minimum = label(this, "labMinimum");
    m_mean = label(this, "labMean");
    m_maximum = label(this, "labMaximum");
    m_missed = label(this, "labMissed");
    m_state = label(this, "labState");
    m_kept = label(this, "labKept");

    QLabel *periodCaption = label(this, "labPeriod");
    periodCaption->setText(QCoreApplication::translate("frmTrend", "间隔:"));
    m_period = new QComboBox(this);
    m_period->setObjectName(QStringLiteral("cboPeriod"));
    // Stays disabled until refresh() finds the sampling period known; until then the list holds a
    // provisional selection.
    m_period->setEnabled(false);
    // The module's own update time joins the entries once it is read: the list grows with them.
    m_period->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    periodCaption->setBuddy(m_period);
    fillPeriods();

    QLabel *rangeCaption = label(this, "labRange");
    rangeCaption->setText(QCoreApplication::translate("frmTrend", "显示:"));
    m_range = new QComboBox(this);
    m_range->setObjectName(QStringLiteral("cboRange"));
    // range() maps these entries by position, so their order must match its cases.
    m_range->addItems({QCoreApplication::translate("frmTrend", "最近 10 分钟"),
                       QCoreApplication::translate("frmTrend", "最近 1 小时"),
                       QCoreApplication::translate("frmTrend", "全部")});
    m_range->setCurrentIndex(0);
    rangeCaption->setBuddy(m_range);
    // The view is what a user changes most, and the interval list waits for the update time.
    m_range->setFocus();

    m_pause = new QPushButton(QCoreApplication::translate("frmTrend", "暂停"), this);
    m_pause->setObjectName(QStringLiteral("cmdPause"));
    m_saveCsv = new QPushButton(QCoreApplication::translate("frmTrend", "保存CSV…"), this);
    m_saveCsv->setObjectName(QStringLiteral("cmdSaveCsv"));

    auto *stats = new QHBoxLayout;
    stats->setSpacing(24);
    for (QLabel *l : {m_latest, m_minimum, m_mean, m_maximum, m_missed})
        stats->addWidget(l);
    stats->addStretch(1);

    auto *controls = new QHBoxLayout;
    controls->addWidget(periodCaption);
    controls->addWidget(m_period);
    controls->addSpacing(24);
    controls->addWidget(rangeCaption);
    controls->addWidget(m_range);
    controls->addStretch(1);
    controls->addWidget(m_pause);
    controls->addWidget(m_saveCsv);

    auto *status = new QHBoxLayout;
    status->addWidget(m_state);
    status->addStretch(1);
    status->addWidget(m_kept);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_chart, 1);
    layout->addLayout(stats);
    layout->addLayout(controls);
    layout->addLayout(status);

    // Every control gets the window's font: the chart's labels and the lists' entries too.
    for (QWidget *w : findChildren<QWidget *>())
        w->setFont(font());

    // activated fires only for a choice by the user. currentIndexChanged would also fire while
    // fillPeriods() clears and refills the list, and would set the sampler to whatever entry is
    // first. The seconds come from the item data, as the text is translated.
    connect(m_period, &QComboBox::activated, this,
            [this](int index) { m_sampler->setPeriodS(m_period->itemData(index).toInt()); });
    connect(m_range, &QComboBox::currentIndexChanged, this, [this] { refresh(); });
    connect(m_pause, &QPushButton::clicked, this,
            [this] { m_sampler->setPaused(!m_sampler->paused()); });
    connect(m_saveCsv, &QPushButton::clicked, this, [this] { saveCsv(); });
}

QString frmTrend::periodText(int seconds) const
{
    return QCoreApplication::translate("frmTrend", "%1 秒").arg(seconds);
}

// Rebuilds the list and selects the sampler's period. If that is, say, 7 s and not among the usual
// periods, it is added and sorted into place, so findData() below always finds an entry.
void frmTrend::fillPeriods()
{
    std::vector<int> periods(std::begin(TrendSampler::Periods), std::end(TrendSampler::Periods));
    // The first call comes from createControls(), before there is a sampler.
    const int current = m_sampler ? m_sampler->periodS() : TrendSampler::MinimumPeriodS;
    // The module's own update time is offered beside the usual ones.
    if (std::find(periods.begin(), periods.end(), current) == periods.end()) {
        periods.push_back(current);
        std::sort(periods.begin(), periods.end());
    }
    m_period->clear();
    for (const int seconds : periods)
        m_period->addItem(periodText(seconds), seconds);
    m_period->setCurrentIndex(m_period->findData(current));
}

// Index 0 and no selection (-1) both give the last ten minutes.
TrendPlot::Range frmTrend::range() const
{
    switch (m_range->currentIndex()) {
    case 1:
        return TrendPlot::Range::LastHour;
    case 2:
        return TrendPlot::Range::All;
    default:
        return TrendPlot::Range::LastTenMinutes;
    }
}

TrendPlot::Span frmTrend::span()
{
    return TrendPlot::spanOf(range(), m_sampler->nowMs());
}

// A pause, whatever its cause, hides the period. While reading, the text has three stages: the
// update time still being read, the period alone, or the period with a note that the module's
// update time could not be read.
QString frmTrend::stateText() const
{
    switch (m_sampler->state()) {
    case TrendSampler::State::PausedByUser:
        return QCoreApplication::translate("frmTrend", "已暂停");
    case TrendSampler::State::PortClosed:
        return QCoreApplication::translate("frmTrend", "已暂停：串口未打开");
    case TrendSampler::State::Scanning:
        return QCoreApplication::translate("frmTrend", "已暂停：正在自动查找");
    case TrendSampler::State::Reading:
        break;
    }
    if (!m_sampler->periodKnown())
        return QCoreApplication::translate("frmTrend", "正在读取更新时间…");
    const QString every
        = QCoreApplication::translate("frmTrend", "每 %1 秒读取一次").arg(m_sampler->periodS());
    if (!m_sampler->moduleUpdateTime())
        return every + QCoreApplication::translate("frmTrend", "（未读到模块的更新时间）");
    return every;
}

void frmTrend::refresh()
{
    if (!m_sampler)
        return;
    const TrendSeries &series = m_sampler->series();
    const TrendPlot::Span shown = span();
    m_chart->showSpan(series, shown, m_sampler->openedAt());

    // Uses the same span as the chart, so the figures describe the line on view. The latest
    // reading may be a fault while minimum, mean and maximum still have values.
    const TrendStatistics stats = series.statistics(shown.fromMs, shown.toMs);
    const QString none = QStringLiteral("—");
    auto value = [&](int tenths) { return degrees(RegisterMap::tenthsText(float(tenths))); };
    m_latest->setText(QCoreApplication::translate("frmTrend", "最新: %1")
                          .arg(stats.latest ? readingText(*stats.latest) : none));
    m_minimum->setText(QCoreApplication::translate("frmTrend", "最小: %1")
                           .arg(stats.values ? value(stats.minimum) : none));
    // The mean is in tenths: 253 and 254 average 253.5, shown as 25.35 with the locale's decimal
    // separator.
    m_mean->setText(
        QCoreApplication::translate("frmTrend", "平均: %1")
            .arg(stats.values ? degrees(QLocale().toString(stats.mean / 10, 'f', 2)) : none));
    m_maximum->setText(QCoreApplication::translate("frmTrend", "最大: %1")
                           .arg(stats.values ? value(stats.maximum) : none));
    const QLocale locale;
    // These counts cover every read since the opening, not the span shown, and include readings
    // already dropped.
    m_missed->setText(QCoreApplication::translate("frmTrend", "无应答: %1 / %2 次")
                          .arg(locale.toString(qulonglong(series.withoutReply())),
                               locale.toString(qulonglong(series.reads()))));
    m_state->setText(stateText());
    const QString cap = locale.toString(qulonglong(series.capacity()));
    m_kept->setText(series.dropped()
                        ? QCoreApplication::translate("frmTrend", "只保留最近的 %1 个读数").arg(cap)
                        : QCoreApplication::translate("frmTrend", "最多保留 %1 个读数").arg(cap));

    m_pause->setText(m_sampler->paused() ? QCoreApplication::translate("frmTrend", "继续")
                                         : QCoreApplication::translate("frmTrend", "暂停"));
    // The enabled flag makes this run once. Later refreshes leave the list alone, so it is not
    // rebuilt under a user who has it open.
    if (m_sampler->periodKnown() && !m_period->isEnabled()) {
        fillPeriods();
        m_period->setEnabled(true);
    }
}

// Writes all readings kept, whatever range the chart shows.
void frmTrend::saveCsv()
{
    const QString suggested = QDir::home().filePath(
        QStringLiteral("tkv40-trend-%1.csv")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    const QString path = m_b.platform.fileDialog.saveFileName(
        this, QCoreApplication::translate("frmTrend", "保存CSV"), suggested,
        QCoreApplication::translate("frmTrend", "CSV 文件 (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    const QString error = tkv::saveFile(path, m_sampler->series().csv(m_sampler->openedAt()));
    // Passing both values to one arg() call fills them in a single pass, so a "%2" within the path
    // is left as it is.
    if (!error.isEmpty())
        m_b.platform.messageBox.show(
            QCoreApplication::translate("frmTrend", "无法保存 %1：%2").arg(path, error),
            tkv::MessageIcon::Information);
}
