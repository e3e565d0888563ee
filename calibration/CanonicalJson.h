#pragma once

// The canonical text of a JSON value, as RFC 8785 (the JSON Canonicalization Scheme) makes it:
// the same value always gives the same bytes, so a hash of them identifies a record whatever
// indentation or member order a file of it had. Members sorted by name in UTF-16 code units,
// no white space, strings in UTF-8 with only '"', '\' and the control characters escaped
// (\b \t \n \f \r, the others \u00xx in lower case), numbers as ECMAScript writes them: the
// shortest digits that read back to the same double, 25.0 as 25, -0.3 as -0.3, 1e21 as 1e+21.

#include <QByteArray>
#include <QJsonValue>

namespace tkv::calibration {

QByteArray canonicalJson(const QJsonValue &value);

// A number as ECMAScript's Number.prototype.toString writes it; "null" for infinities and NaN,
// which JSON cannot hold.
QByteArray canonicalNumber(double value);

} // namespace tkv::calibration
