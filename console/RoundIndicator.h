#pragma once

// The round indicator of the main window: a filled circle whose fill colour the console sets to
// show a state of the module (its LED, its automatic sending).

#include <QColor>
#include <QWidget>

#include <cstdint>

namespace tkv {

// Colour values as the window's controls keep them: a 24-bit colour with red in the low byte
// (0x0000FF is pure red, 0xFF0000 pure blue), or, with the top bit set, a system colour whose
// index is in the low byte (SystemColor | 5 is the window background, SystemColor | 18 the
// button text).
using ColorValue = std::uint32_t;
constexpr ColorValue SystemColor = 0x80000000u;
constexpr ColorValue SysWindowBackground = SystemColor | 5u;
constexpr ColorValue SysButtonText = SystemColor | 18u;

// The colour a value stands for on this desktop. Only the low 24 bits of a plain value count,
// so a value such as 510 (0x1FE) is red 0xFE, green 0x01.
QColor toQColor(ColorValue value);

} // namespace tkv

class RoundIndicator : public QWidget
{
public:
    explicit RoundIndicator(QWidget *parent = nullptr);

    // The value last set, unchanged (also a system colour); repaints when it changes.
    tkv::ColorValue FillColor() const { return m_fill; }
    void setFillColor(tkv::ColorValue value);

    tkv::ColorValue BorderColor() const { return m_border; }
    void setBorderColor(tkv::ColorValue value);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    tkv::ColorValue m_fill = tkv::SysButtonText;
    tkv::ColorValue m_border = tkv::SysWindowBackground;
};
