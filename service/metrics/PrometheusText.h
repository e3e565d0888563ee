#pragma once

// The service's state in Prometheus's text exposition format (0.0.4), named as Prometheus's
// guide asks: the tkv40_ prefix, base units in the name (seconds, celsius), _total for
// counters, a HELP and a TYPE line for every family (also one without samples yet), label
// values escaped.
//
// Modules carry the labels port (the port section's name) and station; the readings carry id
// too (the module's ID, "" until it has been read), so that a module moved to another station
// or port is still told by its ID. Each numeric key a module polls is a gauge of its own:
// tkv40_<key>_celsius for a key in °C, tkv40_<key>_seconds for one in seconds, tkv40_<key>
// for plain numbers and list registers (the raw value; the HELP line names the entries).

#include "ServiceModel.h"

#include <string>

namespace tkv::service {

constexpr const char *PrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string prometheusText(const ServiceSnapshot &snapshot);

// A label value as the format writes it between its quotes: \ " and a line feed escaped.
std::string escapeLabelValue(const std::string &value);

} // namespace tkv::service
