#pragma once

// The JSON of /api/modules, of each module's update in /api/events, and of /api/history, and
// the parameters /api/history takes. docs/service.md describes every member.

#include "HistorySource.h"
#include "HttpMessage.h"
#include "ServiceModel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <cstddef>
#include <optional>

namespace tkv::service::web {

QJsonObject moduleJson(const ModuleState &m);
QJsonObject portJson(const PortState &p);
// /api/modules: the service, its ports and its modules at nowMs.
QByteArray modulesDocument(const ServiceSnapshot &s, qint64 nowMs);

constexpr std::size_t DefaultHistoryPoints = 10'000;
constexpr std::size_t MaxHistoryPoints = 200'000;
// With step, the samples read to make the means; beyond them the answer is truncated.
constexpr std::size_t MaxHistoryScan = 2'000'000;

struct HistoryRequest
{
    HistoryQuery query;
    std::optional<qint64> stepMs; // the mean of each step's valid values; none: each sample
    std::size_t points = DefaultHistoryPoints;
};

// /api/history's parameters: since (an age: 90s, 15m, 1h, 7d; default 1h), port, station, key,
// step (whole seconds) and limit (points, at most MaxHistoryPoints). None with error for an
// unknown parameter or a value out of its form.
std::optional<HistoryRequest> parseHistoryRequest(const http::Request &request, qint64 nowMs,
                                                  QString &error);

// /api/history: the samples grouped into series, one a module's key. False with error when
// the history cannot be read.
bool historyDocument(HistorySource &source, const HistoryRequest &request, qint64 nowMs,
                     QByteArray &document, QString &error);

} // namespace tkv::service::web
