#include "RoundIndicator.h"

#include <QPainter>
#include <QPalette>

namespace tkv {

QColor toQColor(ColorValue value)
{
    if (value & SystemColor) {
        const QPalette palette;
        switch (value & 0xFFu) {
        case 5:
            return palette.color(QPalette::Window);
        case 8:
            return palette.color(QPalette::WindowText);
        case 15:
            return palette.color(QPalette::Button);
        case 18:
            return palette.color(QPalette::ButtonText);
        default:
            return palette.color(QPalette::WindowText);
        }
    }
    // Red sits in the low byte, blue in the third.
    return QColor(int(value & 0xFFu), int((value >> 8) & 0xFFu), int((value >> 16) & 0xFFu));
}

} // namespace tkv

RoundIndicator::RoundIndicator(QWidget *parent)
    : QWidget(parent)
{ }

void RoundIndicator::setFillColor(tkv::ColorValue value)
{
    if (value == m_fill)
        return;
    m_fill = value;
    update();
}

void RoundIndicator::setBorderColor(tkv::ColorValue value)
{
    if (value == m_border)
        return;
    m_border = value;
    update();
}

void RoundIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tkv::toQColor(m_border), 1));
    painter.setBrush(tkv::toQColor(m_fill));
    // The circle fills the smaller side, inset by half the pen so the outline is not clipped.
    const qreal side = qMin(width(), height()) - 1.0;
    painter.drawEllipse(QRectF(0.5, 0.5, side, side));
}
