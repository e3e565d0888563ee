// Draws the program's pictures: the splash picture (an 800 x 641 JPEG with the product's name and
// a drawing of the module), the window icon (a 64 x 64 PNG) and the desktop icons drawn the same
// way at the icon theme's sizes. Run by make_images.sh; the pictures it writes are committed, so
// building the program does not need it.
//
// make_images <output folder> [<desktop icon folder>]

#include "WindowUnits.h"

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

// The shadow, then the grey housing.
void drawHousing(QPainter &p, const QRectF &box)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 70));
    p.drawRoundedRect(box.translated(10, 12), 18, 18);
    QLinearGradient body(box.topLeft(), box.topRight());
    body.setColorAt(0, QColor(0xd8, 0xdc, 0xe0));
    body.setColorAt(0.5, QColor(0xf4, 0xf6, 0xf8));
    body.setColorAt(1, QColor(0xb8, 0xbe, 0xc4));
    p.setBrush(body);
    p.setPen(QPen(QColor(0x60, 0x66, 0x6c), 2));
    p.drawRoundedRect(box, 18, 18);
}

// Terminal blocks of blockHeight: four screws at the top, four at the bottom.
void drawTerminalBlocks(QPainter &p, const QRectF &box, qreal blockHeight)
{
    for (int row = 0; row < 2; ++row) {
        const QRectF block(box.left() + 18,
                           row == 0 ? box.top() + 14 : box.bottom() - 14 - blockHeight,
                           box.width() - 36, blockHeight);
        p.setBrush(QColor(0x2e, 0x7d, 0x32));
        p.setPen(QPen(QColor(0x1b, 0x4d, 0x1e), 2));
        p.drawRoundedRect(block, 6, 6);
        for (int i = 0; i < 4; ++i) {
            const qreal cx = block.left() + block.width() * (i + 0.5) / 4;
            const QPointF c(cx, block.center().y());
            p.setBrush(QColor(0xc0, 0xc0, 0xc0));
            p.setPen(QPen(QColor(0x50, 0x50, 0x50), 2));
            p.drawEllipse(c, blockHeight * 0.3, blockHeight * 0.3);
            p.drawLine(c + QPointF(-blockHeight * 0.2, 0), c + QPointF(blockHeight * 0.2, 0));
        }
    }
}

// The blue front label with the product's name and the bus; leaves the pen white.
void drawFrontLabel(QPainter &p, const QRectF &label)
{
    p.setBrush(QColor(0x0d, 0x47, 0xa1));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(label, 8, 8);
    p.setPen(Qt::white);
    p.setFont(tkv::simSunFont(26, true));
    p.drawText(label.adjusted(0, 14, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("TKV40"));
    p.setFont(tkv::simSunFont(11));
    p.drawText(label.adjusted(0, 70, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("温度变送模块"));
    p.drawText(label.adjusted(0, 100, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
               QStringLiteral("RS-485  Modbus RTU"));
}

// The status LED with its glow in the label's lower right corner, and "RUN" at its left.
void drawStatusLed(QPainter &p, const QRectF &label)
{
    const QPointF led(label.right() - 26, label.bottom() - 26);
    QRadialGradient glow(led, 16);
    glow.setColorAt(0, QColor(0x76, 0xff, 0x03));
    glow.setColorAt(1, QColor(0x76, 0xff, 0x03, 0));
    p.setBrush(glow);
    p.drawEllipse(led, 16, 16);
    p.setBrush(QColor(0x64, 0xdd, 0x17));
    p.drawEllipse(led, 6, 6);
    p.setFont(tkv::simSunFont(9));
    p.drawText(QRectF(label.left() + 14, label.bottom() - 40, 120, 28),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("RUN"));
}

// The module seen from the front: a grey housing with a label, a row of screw terminals at the
// top and the bottom, a status LED and the RS-485 marking. Each part is drawn over the one
// before with the pen and brush it leaves.
void drawModule(QPainter &p, const QRectF &box)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    drawHousing(p, box);
    const qreal blockHeight = box.height() * 0.16;
    drawTerminalBlocks(p, box, blockHeight);
    const QRectF label(box.left() + 30, box.top() + blockHeight + 40, box.width() - 60,
                       box.height() - 2 * blockHeight - 80);
    drawFrontLabel(p, label);
    drawStatusLed(p, label);
    p.restore();
}

QImage splashPicture()
{
    QImage image(800, 641, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    QLinearGradient sky(0, 0, 0, 641);
    sky.setColorAt(0, QColor(0x0b, 0x2a, 0x4a));
    sky.setColorAt(1, QColor(0x1f, 0x6f, 0xb2));
    p.fillRect(image.rect(), sky);

    // A faint grid, like a chart recorder's paper.
    p.setPen(QPen(QColor(255, 255, 255, 22), 1));
    for (int x = 0; x < 800; x += 32)
        p.drawLine(x, 0, x, 641);
    for (int y = 0; y < 641; y += 32)
        p.drawLine(0, y, 800, y);

    // A temperature curve across the picture.
    QPainterPath curve;
    curve.moveTo(0, 520);
    curve.cubicTo(180, 430, 300, 560, 460, 470);
    curve.cubicTo(600, 390, 700, 450, 800, 400);
    p.setPen(QPen(QColor(0xff, 0xb3, 0x00), 4));
    p.setBrush(Qt::NoBrush);
    p.drawPath(curve);

    p.setPen(Qt::white);
    p.setFont(tkv::simSunFont(44, true));
    p.drawText(QRect(40, 50, 420, 80), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TKV40"));
    p.setFont(tkv::simSunFont(20));
    p.drawText(QRect(44, 140, 420, 40), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("温度变送模块调试软件"));
    p.setPen(QColor(0xbb, 0xde, 0xfb));
    p.setFont(tkv::simSunFont(12));
    p.drawText(QRect(46, 190, 420, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Temperature transmitter · RS-485 · Modbus RTU"));
    p.drawText(QRect(46, 222, 420, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("V1.0"));

    drawModule(p, QRectF(500, 60, 240, 380));
    return image;
}

// The icon drawn on a 64 x 64 grid, scaled to size x size pixels.
QImage windowIcon(int size = 64)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 64.0, size / 64.0);
    p.setBrush(QColor(0x0d, 0x47, 0xa1));
    p.setPen(QPen(QColor(0x06, 0x2a, 0x60), 2));
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 10, 10);
    // A thermometer: stem and bulb.
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(26, 10, 12, 34), 6, 6);
    p.drawEllipse(QPointF(32, 46), 10, 10);
    p.setBrush(QColor(0xe5, 0x39, 0x35));
    p.drawRect(QRectF(29.5, 22, 5, 24));
    p.drawEllipse(QPointF(32, 46), 7, 7);
    return image;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_images <output folder> [<desktop icon folder>]\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool ok = splashPicture().save(folder + "/splash.jpg", "JPEG", 90)
        && windowIcon().save(folder + "/icon.png", "PNG");
    // The desktop's icon theme at the sizes that menus, docks and software centres ask for.
    if (argc == 3) {
        const QString icons = QString::fromLocal8Bit(argv[2]);
        for (const int size : {16, 24, 32, 48, 64, 128, 256})
            ok = ok
                && windowIcon(size).save(QStringLiteral("%1/tkv40-%2.png").arg(icons).arg(size));
    }
    return ok ? 0 : 1;
}
