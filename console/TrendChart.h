#pragma once

// The trend window's chart: the time axis below, the value axis in °C on the left, a grid at
// their ticks and the readings of the span shown joined by lines, drawn with QPainter. It only
// draws: the series thins its readings to the chart's width, TrendPlot places the ticks.

#include "TrendPlot.h"
#include "TrendSeries.h"

#include <QDateTime>
#include <QWidget>

class TrendChart : public QWidget
{
public:
    explicit TrendChart(QWidget *parent = nullptr);

    // Shows series over span from now on; series must outlive the chart or be replaced.
    void showSpan(const TrendSeries &series, TrendPlot::Span span, const QDateTime &openedAt);

    // The plot area inside the axes' labels, in the chart's pixels.
    QRect plotArea() const;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const TrendSeries *m_series = nullptr;
    TrendPlot::Span m_span {0, 1};
    QDateTime m_openedAt;
};
