#pragma once

// The temperature trend window: a chart of the readings of one station over the last ten
// minutes, the last hour or all since the window opened, their latest value, minimum, mean and
// maximum, the count of reads without a reply, the read interval, Pause/Resume and "Save CSV…".
// Its TrendSampler reads through the main window's request cycle; closing the window (it deletes
// itself) stops the reads.
//
// Controls, by object name: chart (TrendChart); labLatest, labMinimum, labMean, labMaximum,
// labMissed, labState, labKept (QLabel); labPeriod, cboPeriod, labRange, cboRange; cmdPause,
// cmdSaveCsv (QPushButton).

#include "ConsoleController.h"
#include "ConsoleLink.h"
#include "Services.h"
#include "Timer.h"
#include "TrendPlot.h"
#include "TrendSampler.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QPushButton;
class TrendChart;

class frmTrend : public QWidget
{
public:
    struct Bindings
    {
        ConsoleLink &link;
        ConsoleController &controller;
        tkv::Platform &platform;
        QString station; // the station-address text of the requests: two hex digits
        QString stationShown; // the station as the user typed it in 地址
        std::size_t capacity = TrendSeries::DefaultCapacity;
    };

    // Starts the reads at once. Everything bound must outlive the window.
    explicit frmTrend(const Bindings &bindings, QWidget *parent = nullptr);
    ~frmTrend() override;

    TrendSampler &sampler() { return *m_sampler; }
    TrendPlot::Range range() const;
    // The span the chart shows now.
    TrendPlot::Span span();

    // Asks where to save and writes every reading kept as CSV; a failure is shown in a message.
    void saveCsv();
    // Shows the readings, the statistics and the state as they are now.
    void refresh();

private:
    void createControls();
    void fillPeriods();
    QString periodText(int seconds) const;
    QString stateText() const;

    Bindings m_b;
    std::unique_ptr<TrendSampler> m_sampler;
    tkv::Connection m_changed;
    // The span of the last minutes moves with time also while no reading comes.
    tkv::Timer m_refresh;
    tkv::Connection m_refreshConnection;

    TrendChart *m_chart = nullptr;
    QLabel *m_latest = nullptr;
    QLabel *m_minimum = nullptr;
    QLabel *m_mean = nullptr;
    QLabel *m_maximum = nullptr;
    QLabel *m_missed = nullptr;
    QLabel *m_state = nullptr;
    QLabel *m_kept = nullptr;
    QComboBox *m_period = nullptr;
    QComboBox *m_range = nullptr;
    QPushButton *m_pause = nullptr;
    QPushButton *m_saveCsv = nullptr;
};
