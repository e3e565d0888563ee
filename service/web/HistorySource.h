#pragma once

// What the HTTP side reads of the history, behind an interface so that its tests hand in
// samples of their own and the service its SQLite reader.

#include "ServiceModel.h"

#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

namespace tkv::service::web {

struct HistoryQuery
{
    qint64 sinceMs = 0; // UTC, inclusive
    QString port; // empty: every port
    std::optional<int> station;
    QString key; // empty: every key
    std::size_t limit = 0; // samples at most; 0: no bound
};

class HistorySource
{
public:
    virtual ~HistorySource() = default;
    // The samples that query lets through, in time order, each handed to each until it returns
    // false. False with error (one line) when the history cannot be read. Called from several
    // of the HTTP server's threads at once.
    virtual bool samples(const HistoryQuery &query, const std::function<bool(const Sample &)> &each,
                         QString &error)
        = 0;
};

} // namespace tkv::service::web
