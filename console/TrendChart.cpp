/*
 * Paints the span last given to showSpan. Each paint asks the series for its lines thinned to the
 * plot width, derives the value axis from the lowest and highest point among them, and maps
 * milliseconds and degrees to pixels with two local functions. No points are kept between paints,
 * so a reading added to the series shows at the next repaint, which showSpan requests. Grid and
 * labels go down first, then the frame, and the curve last so that it lies on top.
 */
#include "TrendChart.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Room around the plot area, in multiples of the font's height where text goes there.
constexpr int Gap = 6;
// A point is marked by a dot while the points lie at least this many pixels apart.
constexpr double DotSpacing = 8;

const QColor LineColour(0x1f, 0x5f, 0xbf);
const QColor GridColour(0xdd, 0xdd, 0xdd);

// The text of a value tick: no more decimals than the step has.
QString valueText(double value, double step)
{
    // A step of 0.5 or 0.2 gives 1 decimal and 0.05 gives 2; the 1e-9 keeps rounding error in
    // log10(0.1) from adding another.
    const int decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step) - 1e-9));
    // -0 reads as 0.
    return QLocale().toString(std::abs(value) < step / 2 ? 0.0 : value, 'f', decimals);
}

} // namespace

TrendChart::TrendChart(QWidget *parent)
    : QWidget(parent)
{
    // Qt fills the widget with the Base colour before paintEvent, which therefore clears nothing
    // itself.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

void TrendChart::showSpan(const TrendSeries &series, TrendPlot::Span span,
                          const QDateTime &openedAt)
{
    m_series = &series;
    m_span = span;
    m_openedAt = openedAt;
    update();
}

QSize TrendChart::minimumSizeHint() const
{
    return {480, 240};
}

QRect TrendChart::plotArea() const
{
    const QFontMetrics metrics(font());
    // Wide enough for the widest value label of a module's range, "-3276.8".
    const int left = metrics.horizontalAdvance(QStringLiteral("-3276.8")) + 2 * Gap;
    // Room for the unit above the top value label, which is centred on the top line.
    const int top = metrics.height() * 3 / 2 + Gap;
    const int bottom = metrics.height() + 2 * Gap;
    // Time labels are centred on their ticks, so one on the right edge needs half its width beyond
    // the area.
    const int right = metrics.horizontalAdvance(QStringLiteral("00:00:00")) / 2 + Gap;
    return QRect(QPoint(left, top), QPoint(width() - 1 - right, height() - 1 - bottom));
}

void TrendChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect area = plotArea();
    // In a very small widget the margins cross and the size falls to zero or below; only the
    // background shows then.
    if (area.width() < 2 || area.height() < 2)
        return;
    const QFontMetrics metrics(font());
    const QColor text = palette().color(QPalette::Text);

    const std::vector<TrendLine> lines = m_series
        ? m_series->lines(m_span.fromMs, m_span.toMs, area.width())
        : std::vector<TrendLine>();
    int low = 0;
    int high = 0;
    bool any = false;
    for (const TrendLine &line : lines) {
        for (const TrendPoint &point : line) {
            low = any ? std::min(low, point.tenths) : point.tenths;
            high = any ? std::max(high, point.tenths) : point.tenths;
            any = true;
        }
    }
    // Without a temperature the axis runs from 20 to 30 °C: the span of 10 gives a step of 2 and 5
    // steps.
    const TrendPlot::ValueAxis axis = TrendPlot::valueAxis(any ? low : 200, any ? high : 300);
    // At least 1, because x divides by it.
    const double length = double(std::max<std::int64_t>(m_span.toMs - m_span.fromMs, 1));
    auto x = [&](std::int64_t ms) {
        return area.left() + (ms - m_span.fromMs) * area.width() / length;
    };
    // Pixel rows grow downwards, so degrees are subtracted from the bottom; valueAxis widens
    // narrow spans to a degree, which keeps the divisor above zero.
    auto y = [&](double degrees) {
        return area.bottom() - (degrees - axis.low) * area.height() / (axis.high - axis.low);
    };

    // Grid and value labels.
    painter.setPen(GridColour);
    // Rounded, since a quotient such as 4.9999999 would lose the top line if truncated; 5 steps
    // draw 6 lines.
    const int valueSteps = int(std::lround((axis.high - axis.low) / axis.step));
    for (int i = 0; i <= valueSteps; ++i) {
        const double value = axis.low + i * axis.step;
        const double at = y(value);
        painter.setPen(GridColour);
        painter.drawLine(QPointF(area.left(), at), QPointF(area.right(), at));
        painter.setPen(text);
        const QString label = valueText(value, axis.step);
        painter.drawText(
            QRectF(0, at - metrics.height() / 2.0, area.left() - Gap, metrics.height()),
            Qt::AlignRight | Qt::AlignVCenter, label);
    }
    // The unit above the value labels.
    painter.drawText(QRect(0, 0, area.left() - Gap, area.top() - metrics.height() / 2 - 2),
                     Qt::AlignRight | Qt::AlignBottom, QStringLiteral("°C"));

    // Grid and time labels.
    const TrendPlot::TimeTicks ticks = TrendPlot::timeTicks(
        m_span, m_openedAt,
        std::max(2,
                 area.width()
                     / (metrics.horizontalAdvance(QStringLiteral("00-00 00:00")) + 3 * Gap)));
    for (const std::int64_t at : ticks.atMs) {
        const double px = x(at);
        painter.setPen(GridColour);
        painter.drawLine(QPointF(px, area.top()), QPointF(px, area.bottom()));
        painter.setPen(text);
        const QString label = TrendPlot::timeLabel(at, ticks.stepMs, m_openedAt);
        const int w = metrics.horizontalAdvance(label);
        painter.drawText(
            QRectF(px - w / 2.0 - Gap, area.bottom() + Gap, w + 2 * Gap, metrics.height()),
            Qt::AlignCenter, label);
    }

    painter.setPen(palette().color(QPalette::Mid));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(area);

    // Also reached when readings exist but none in the span holds a temperature.
    if (!any) {
        painter.setPen(text);
        painter.drawText(area, Qt::AlignCenter,
                         QCoreApplication::translate("TrendChart", "尚无读数"));
        return;
    }

    // Three pixels of slack let dots and line ends on the border show whole.
    painter.setClipRect(area.adjusted(-3, -3, 3, 3));
    for (const TrendLine &line : lines) {
        QPainterPath path;
        for (std::size_t i = 0; i < line.size(); ++i) {
            const QPointF point(x(line[i].atMs), y(line[i].tenths / 10.0));
            if (i == 0)
                path.moveTo(point);
            else
                path.lineTo(point);
        }
        painter.setPen(QPen(LineColour, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        // A lone point has no line to show it; sparse points are marked each.
        const bool sparse = line.size() < 2
            || (x(line.back().atMs) - x(line.front().atMs)) / double(line.size() - 1) >= DotSpacing;
        // Eleven points over 80 pixels lie 8 apart and get dots, twelve do not. The size test
        // comes first, so a lone point never reaches the division by size minus one.
        if (sparse) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(LineColour);
            for (const TrendPoint &point : line)
                painter.drawEllipse(QPointF(x(point.atMs), y(point.tenths / 10.0)), 3, 3);
        }
    }
}
