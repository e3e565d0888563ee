#pragma once

// A sample as one line of text, as tkv40-history hands the history's samples to tkv40ctl
// history through a pipe: nine fields separated by tabs, in the order of Sample's members,
//   time_ms  port  station  module_id  key  value  sensor_fault  verdict  round_trip_us
// a field empty where the member holds none, sensor_fault 0 or 1, the value written so that it
// reads back exactly. A backslash, tab, line feed or carriage return within the port, the key
// or the verdict is written \\, \t, \n or \r, so that a line never splits.

#include "ServiceModel.h"

#include <optional>

namespace tkv::service {

// The line without its line break.
QString sampleLine(const Sample &sample);
// The sample of a line as sampleLine writes it (a line break at its end taken off); none for
// anything else.
std::optional<Sample> parseSampleLine(QStringView line);

} // namespace tkv::service
