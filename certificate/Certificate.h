#pragma once

// The calibration certificate: one A4 page per module, drawn with Qt's PDF writer, with the
// module, the calibration's facts, the points' table, the offsets, the hash of the JSON record
// and lines to sign. Needs a QGuiApplication (the offscreen platform serves).

#include "CalibrationRecord.h"

#include <QRectF>
#include <QString>

class QPainter;

namespace tkv::certificate {

// Draws the certificate of record, whose record hash is sha256, into page (in points, 1/72 in).
void draw(QPainter &painter, const QRectF &page, const calibration::CalibrationRecord &record,
          const QString &sha256);

// Writes the certificate of record to pdfPath, replacing it only once the whole file is
// written. An empty result means written; else one line naming what failed.
QString writePdf(const calibration::CalibrationRecord &record, const QString &pdfPath);

} // namespace tkv::certificate
