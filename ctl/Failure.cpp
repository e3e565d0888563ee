/*
 * Turns the outcome of an exchange into an exit code, and a failure into one line of text or a
 * JSON object. It also quotes words for a POSIX shell.
 */
#include "Failure.h"

#include <QRegularExpression>

namespace tkv::ctl {

int exitCodeOf(rtu::Verdict verdict)
{
    switch (verdict) {
    case rtu::Verdict::Ok:
        return exitcode::Ok;
    case rtu::Verdict::Exception:
        return exitcode::ModbusException;
    case rtu::Verdict::Timeout:
    case rtu::Verdict::Echo:
        return exitcode::NoReply;
    default:
        return exitcode::BadReply;
    }
}

int exitCodeOf(const client::Exchange &e)
{
    // A lost connection outranks the verdict, so it gives 3 even where the verdict alone would
    // give 4.
    return e.lost == client::Loss::None ? exitCodeOf(e.verdict) : exitcode::CannotOpen;
}

QString failureText(const Failure &failure)
{
    return failure.fix.isEmpty() ? failure.says : failure.says + "; fix: " + failure.fix;
}

QJsonObject failureJson(const Failure &failure)
{
    return {{"exit", failure.exit},
            {"says", failure.says},
            {"fix", failure.fix.isEmpty() ? QJsonValue::Null : QJsonValue(failure.fix)}};
}

QString shellWord(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    // Each inner quote closes the string, adds an escaped quote and reopens it: it's becomes
    // 'it'\''s'.
    quoted.replace('\'', QStringLiteral("'\\''"));
    return '\'' + quoted + '\'';
}

} // namespace tkv::ctl
