#include "ServiceModel.h"

#include "RtuFrame.h"

namespace tkv::service {

Outcome outcomeOf(const QString &verdict)
{
    using rtu::Verdict;
    const auto is = [&verdict](Verdict v) { return verdict == QLatin1String(rtu::verdictName(v)); };
    if (is(Verdict::Ok))
        return Outcome::Reply;
    if (is(Verdict::Timeout) || is(Verdict::Echo))
        return Outcome::Timeout;
    if (is(Verdict::BadCrc))
        return Outcome::CrcError;
    return Outcome::BadReply;
}

} // namespace tkv::service
