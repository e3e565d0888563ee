/*
 * Lays a calibration record out on one page with QPainter and writes that page as a PDF. writePdf
 * prepares the file and the PDF writer and calls draw, which hands a running y from block to
 * block: the upper blocks draw at the y they are given and return the y for the next one.
 * Signatures and footer are placed from the bottom of the page instead, and the remarks frame
 * takes what room is left between. Pen and font are state shared through the painter, so a block
 * sets its own before it draws.
 */
#include "Certificate.h"

#include "CalibrationRecord.h"
#include "ModuleLine.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <vector>

namespace tkv::certificate {

namespace {

using calibration::CalibrationRecord;
using calibration::hundredthsText;
using calibration::PointRecord;
using calibration::tenthsText;

constexpr double Margin = 56; // points: about 20 mm
const QColor Ink(0x20, 0x20, 0x20);
const QColor Muted(0x60, 0x60, 0x60);
const QColor Shade(0xE8, 0xEC, 0xF0);
const QColor Rule(0x90, 0x98, 0xA0);

QFont font(double points, bool bold = false, bool mono = false)
{
    QFont f(mono ? QStringLiteral("DejaVu Sans Mono") : QStringLiteral("DejaVu Sans"));
    // The hint steers Qt's choice of a substitute where the DejaVu family is not installed, so
    // that the hash still gets a fixed-width face.
    f.setStyleHint(mono ? QFont::Monospace : QFont::SansSerif);
    f.setPointSizeF(points);
    f.setBold(bold);
    // No ligatures: the PDF's text then reads back letter for letter ("fi", not one glyph).
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// A time with an offset is converted, so 10:00:00+02:00 shows as 08:00:00 UTC. Text that Qt cannot
// read as an ISO time is shown as the record has it.
QString timeText(const QString &iso)
{
    const QDateTime t = QDateTime::fromString(iso, Qt::ISODate);
    if (!t.isValid())
        return iso;
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + " UTC";
}

QString idText(std::uint16_t id)
{
    // toUpper acts on the padded digits alone and leaves the x of the prefix small: 26 gives
    // "0x001A (26)".
    return "0x" + QString::number(id, 16).rightJustified(4, '0').toUpper() + " ("
        + QString::number(id) + ")";
}

// Draws text in rect, cut with an ellipsis where it is too long for it.
void fitText(QPainter &p, const QRectF &rect, int flags, const QString &text)
{
    // The width is measured in the painter's current font, so the caller must set the font before
    // this call.
    const QString shown = QFontMetricsF(p.font()).elidedText(text, Qt::ElideRight, rect.width());
    p.drawText(rect, flags, shown);
}

// The top of the page: the title and what it is for, the time and the page on the right.
double drawHeading(QPainter &p, const QRectF &area, const CalibrationRecord &r)
{
    double y = area.top();
    p.setPen(Ink);
    p.setFont(font(20, true));
    p.drawText(QRectF(area.left(), y, area.width(), 28), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Calibration certificate"));
    p.setFont(font(9));
    p.setPen(Muted);
    p.drawText(QRectF(area.left(), y, area.width(), 14), Qt::AlignRight | Qt::AlignTop,
               timeText(r.time));
    p.drawText(QRectF(area.left(), y + 14, area.width(), 14), Qt::AlignRight | Qt::AlignTop,
               QStringLiteral("Page 1 of 1"));
    // The title (28 points high) and the two lines at the right (14 each) share one band, so a
    // single step of 30 clears them all.
    y += 30;
    p.setFont(font(11));
    p.drawText(QRectF(area.left(), y, area.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("TKV40 temperature transmitter, RS-485 Modbus RTU"));
    y += 24;
    p.setPen(QPen(Ink, 1.2));
    p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    return y + 16;
}

double drawSectionTitle(QPainter &p, const QRectF &area, double y, const QString &title)
{
    p.setPen(Ink);
    p.setFont(font(11, true));
    p.drawText(QRectF(area.left(), y, area.width(), 16), Qt::AlignLeft | Qt::AlignVCenter, title);
    // drawRemarks ignores this result and counts on the same 20 points, so the two must change
    // together.
    return y + 20;
}

// Rows of a name and its value, the names in a column of their own.
double drawFields(QPainter &p, const QRectF &area, double y,
                  const std::vector<std::pair<QString, QString>> &fields)
{
    constexpr double RowHeight = 16;
    constexpr double NameWidth = 150;
    for (const auto &[name, value] : fields) {
        p.setPen(Muted);
        p.setFont(font(9.5));
        p.drawText(QRectF(area.left() + 8, y, NameWidth, RowHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, name);
        p.setPen(Ink);
        p.setFont(font(9.5, true));
        // Only the value is shortened: the names are fixed texts from draw, while a value such as
        // the operator's name comes from the record and may be longer than the row.
        fitText(p, QRectF(area.left() + 8 + NameWidth, y, area.width() - NameWidth - 8, RowHeight),
                Qt::AlignLeft | Qt::AlignVCenter, value);
        y += RowHeight;
    }
    return y + 10;
}

// The points: the reference, the as-found and as-left readings and their errors, in a grid
// whose heading groups each reading with its error.
double drawPoints(QPainter &p, const QRectF &area, double y, const CalibrationRecord &r)
{
    // Shares of the area's width. They add up to 1 (0.10 + 5 × 0.18), so the last column ends at
    // the frame. The headings and each row's cells follow the same order of six columns.
    const std::vector<double> widths {0.10, 0.18, 0.18, 0.18, 0.18, 0.18};
    const QStringList heads {"Point", "Reference", "Reading", "Error", "Reading", "Error"};
    constexpr double GroupHeight = 16;
    constexpr double HeadHeight = 28;
    constexpr double RowHeight = 18;
    constexpr double Pad = 8;
    const auto left = [&](std::size_t column) {
        double x = area.left();
        for (std::size_t i = 0; i < column; ++i)
            x += widths[i] * area.width();
        return x;
    };
    const auto cell = [&](std::size_t column, double top, double height) {
        return QRectF(left(column), top, widths[column] * area.width(), height);
    };
    const double top = y;
    p.fillRect(QRectF(area.left(), y, area.width(), GroupHeight + HeadHeight), Shade);
    p.setPen(Ink);
    p.setFont(font(9, true));
    // Draws a name over two columns, starting with first. The span is twice the width of first,
    // which is right only while both columns are equally wide. y is captured by reference, so the
    // groups must be drawn before y moves on to the headings. The pen goes back to Ink for the
    // next name.
    const auto group = [&](std::size_t first, const QString &name) {
        const QRectF span(left(first), y, widths[first] * area.width() * 2, GroupHeight);
        p.drawText(span.adjusted(0, 2, 0, 0), Qt::AlignHCenter | Qt::AlignVCenter, name);
        p.setPen(QPen(Rule, 0.5));
        p.drawLine(QPointF(span.left() + Pad, span.bottom()),
                   QPointF(span.right() - Pad, span.bottom()));
        p.setPen(Ink);
    };
    group(2, QStringLiteral("As found"));
    group(4, QStringLiteral("As left"));
    y += GroupHeight;
    for (std::size_t c = 0; c < widths.size(); ++c) {
        // Name and unit share this box and both sit at its bottom. The name's copy ends 11 points
        // higher, which leaves the line below it to the unit.
        const QRectF box = cell(c, y, HeadHeight).adjusted(4, 2, -Pad, -3);
        p.setFont(font(9, true));
        p.drawText(box.adjusted(0, 0, 0, -11), Qt::AlignRight | Qt::AlignBottom,
                   heads[qsizetype(c)]);
        p.setFont(font(7.5));
        p.drawText(box, Qt::AlignRight | Qt::AlignBottom, c == 0 ? QString() : "°C");
    }
    y += HeadHeight;
    const double bodyTop = y;
    // Set by the first row that carries an asterisk, so that the footnote appears only when the
    // table refers to it.
    bool derived = false;
    for (std::size_t i = 0; i < r.points.size(); ++i) {
        const PointRecord &point = r.points[i];
        const QStringList cells {
            QString::number(i + 1),    hundredthsText(point.reference),
            tenthsText(point.asFound), hundredthsText(point.asFoundError(), true),
            tenthsText(point.asLeft),  hundredthsText(point.asLeftError(), true)};
        p.setPen(Ink);
        p.setFont(font(9.5));
        for (std::size_t c = 0; c < std::size_t(cells.size()); ++c)
            p.drawText(cell(c, y, RowHeight).adjusted(4, 0, -Pad, 0),
                       Qt::AlignRight | Qt::AlignVCenter, cells[qsizetype(c)]);
        if (!point.asFoundMeasured) {
            // The mark sits in the cell's margin, so the digits stay in their column.
            derived = true;
            p.drawText(cell(2, y, RowHeight).adjusted(0, 0, -1, 0),
                       Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("*"));
        }
        y += RowHeight;
        // The last row gets no line of its own, since the frame closes it.
        if (i + 1 < r.points.size()) {
            p.setPen(QPen(Rule, 0.4));
            p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        }
    }
    // The frame comes after the rows because its height is known only now. Drawn last, it also
    // lies over the shading and the thin lines between the rows.
    p.setPen(QPen(Ink, 0.8));
    p.drawRect(QRectF(area.left(), top, area.width(), y - top));
    p.drawLine(QPointF(area.left(), bodyTop), QPointF(area.right(), bodyTop));
    y += 8;
    p.setPen(Muted);
    p.setFont(font(8));
    QString notes = "Error = reading − reference. A reading is taken once 5 readings in a row, "
                    "one update time apart, lie within 0.1 °C.";
    if (derived)
        notes += "\n* Taken on the new offset: the as-found reading is the steady reading less "
                 "the change of offset.";
    const QRectF noteRect(area.left(), y, area.width(), 40);
    // Measured with the same rectangle, flags and font as the drawing below, so the next block
    // moves down by the height the notes really take, with or without the footnote.
    const QRectF used = p.boundingRect(noteRect, Qt::AlignLeft | Qt::TextWordWrap, notes);
    p.drawText(noteRect, Qt::AlignLeft | Qt::TextWordWrap, notes);
    return y + used.height() + 16;
}

// An empty frame for the laboratory's remarks, down to bottom, at most 90 points high; none
// where less than 30 are left (a table of many points).
void drawRemarks(QPainter &p, const QRectF &area, double y, double bottom)
{
    // The 20 points are the section title's. With y at 600 and bottom at 706, 86 points remain and
    // are used; with y at 660 only 26 remain, and neither title nor frame is drawn. A table that
    // runs past bottom gives a negative height and ends the same way.
    const double height = std::min(90.0, bottom - y - 20);
    if (height < 30)
        return;
    drawSectionTitle(p, area, y, QStringLiteral("Remarks"));
    p.setPen(QPen(Rule, 0.6));
    p.drawRect(QRectF(area.left(), y + 20, area.width(), height));
}

double drawHash(QPainter &p, const QRectF &area, double y, const QString &sha256)
{
    p.setPen(Muted);
    p.setFont(font(9));
    p.drawText(QRectF(area.left() + 8, y, area.width(), 14), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("SHA-256 of the JSON record (its canonical text):"));
    y += 16;
    p.setPen(Ink);
    p.setFont(font(9, false, true));
    // The hash is drawn whole, never shortened, as a cut one could not be compared. Its 64 digits
    // take about 350 points at this size, and an A4 page offers 475 here.
    p.drawText(QRectF(area.left() + 8, y, area.width() - 8, 14), Qt::AlignLeft | Qt::AlignVCenter,
               sha256);
    return y + 26;
}

// The lines to sign, at the foot of the page.
void drawSignatures(QPainter &p, const QRectF &area, double y)
{
    // Three lines with two gaps of 20 fill the width exactly: on A4, (483 - 40) / 3 is about 147.7
    // points each.
    const double width = (area.width() - 40) / 3;
    const QStringList names {"Calibrated by", "Checked by", "Date"};
    for (int i = 0; i < 3; ++i) {
        const double left = area.left() + i * (width + 20);
        p.setPen(QPen(Ink, 0.6));
        p.drawLine(QPointF(left, y + 36), QPointF(left + width, y + 36));
        p.setPen(Muted);
        p.setFont(font(8.5));
        p.drawText(QRectF(left, y + 40, width, 14), Qt::AlignLeft | Qt::AlignTop, names[i]);
    }
}

void drawFooter(QPainter &p, const QRectF &page, const CalibrationRecord &r)
{
    // Measured from the page and not from the area inside the margins: on A4 the line lies at 842
    // - 56 + 16 = 802, below the area's end at 786, so the footer stays clear of the signatures.
    const double y = page.bottom() - Margin + 16;
    p.setPen(QPen(Rule, 0.5));
    p.drawLine(QPointF(page.left() + Margin, y), QPointF(page.right() - Margin, y));
    p.setPen(Muted);
    p.setFont(font(7.5));
    p.drawText(QRectF(page.left() + Margin, y + 4, page.width() - 2 * Margin, 12),
               Qt::AlignLeft | Qt::AlignTop,
               r.program + QStringLiteral(" · record format ") + calibration::RecordFormat
                   + QStringLiteral(" version ") + QString::number(calibration::RecordVersion));
}

} // namespace

void draw(QPainter &p, const QRectF &page, const CalibrationRecord &r, const QString &sha256)
{
    p.fillRect(page, Qt::white);
    const QRectF area = page.adjusted(Margin, Margin, -Margin, -Margin);
    double y = drawHeading(p, area, r);
    // A line with no name in the catalogue shows as "?" and does not stop the certificate.
    const QString line = QString::fromStdString(catalogue::lineName(r.line).value_or("?"));
    y = drawSectionTitle(p, area, y, QStringLiteral("Instrument"));
    y = drawFields(
        p, area, y,
        {{"Module ID", idText(r.id)}, {"Station", QString::number(r.station)}, {"Line", line}});
    y = drawSectionTitle(p, area, y, QStringLiteral("Calibration"));
    y = drawFields(p, area, y,
                   {{"Date and time", timeText(r.time)},
                    {"Operator", r.operatorName},
                    {"Tool", r.program},
                    {"Offset before", tenthsText(r.offsetBefore) + " °C"},
                    {"Offset after", tenthsText(r.offsetAfter) + " °C"}});
    y = drawSectionTitle(p, area, y, QStringLiteral("Results"));
    y = drawPoints(p, area, y, r);
    y = drawSectionTitle(p, area, y, QStringLiteral("Record"));
    y = drawHash(p, area, y, sha256);
    // The signature block uses 54 of these 80 points: its lines lie at 36 and the labels end at
    // 54. The same y is the lower limit for the remarks.
    const double signatures = area.bottom() - 80;
    drawRemarks(p, area, y, signatures);
    drawSignatures(p, area, signatures);
    drawFooter(p, page, r);
}

QString writePdf(const CalibrationRecord &record, const QString &pdfPath)
{
    // QSaveFile writes to a temporary file, so each return before commit leaves an existing
    // certificate as it was.
    QSaveFile file(pdfPath);
    if (!file.open(QIODevice::WriteOnly))
        return pdfPath + ": " + file.errorString();
    {
        // The writer has a scope of its own so that it is gone before commit closes the file under
        // it. The painter is declared after it and is therefore destroyed first, on the early
        // return too.
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // draw keeps its own margin inside the full sheet; a margin here would shift the page's
        // origin and be added to it.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        // One unit a point, so that the drawing's measures are the page's.
        writer.setResolution(72);
        writer.setTitle(QStringLiteral("Calibration certificate %1").arg(idText(record.id)));
        writer.setCreator(record.program);
        QPainter painter;
        if (!painter.begin(&writer))
            return pdfPath + ": the PDF writer did not start";
        painter.setRenderHint(QPainter::Antialiasing);
        const QSizeF size = QPageSize(QPageSize::A4).size(QPageSize::Point);
        draw(painter, QRectF(QPointF(0, 0), size), record, calibration::sha256Hex(record));
        painter.end();
    }
    // A write error during the drawing surfaces here as well, since commit fails after one.
    if (!file.commit())
        return pdfPath + ": " + file.errorString();
    return {};
}

} // namespace tkv::certificate
