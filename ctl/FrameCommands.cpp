// restart and raw: single frames.

#include "Commands.h"
#include "ExitCodes.h"
#include "Output.h"
#include "Reading.h"

#include <QJsonObject>
#include <QRegularExpression>

namespace tkv::ctl {

namespace {

QString hex(const ByteArray &bytes)
{
    return QString::fromStdString(GetHEXString(bytes));
}

// "01 03 00 00 00 01", "010300000001", or split over several arguments; nothing with a reason
// for an odd digit count or a character that is no hex digit.
std::optional<ByteArray> parseHex(const QStringList &args, QString &error)
{
    // The arguments are joined with nothing between them, so a byte may be split over two of them
    // ("0" "1" is 01) and the digit count is checked on the whole.
    QString digits = args.join(QString());
    digits.remove(QRegularExpression(QStringLiteral("[\\s:]")));
    static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]+$"));
    if (digits.isEmpty() || !hexDigits.match(digits).hasMatch() || digits.size() % 2) {
        error = "raw takes bytes in hex (\"01 03 00 00 00 01\"), not '" + args.join(' ') + "'";
        return std::nullopt;
    }
    ByteArray bytes;
    // The count is even and each character is a hex digit by now, so each pair converts without
    // failing: "0103" gives 0x01, then 0x03.
    for (qsizetype i = 0; i < digits.size(); i += 2)
        bytes.push_back(std::uint8_t(digits.mid(i, 2).toUInt(nullptr, 16)));
    return bytes;
}

// A lost line comes first, named together with the verdict. A gateway's own exceptions (path
// unavailable, target failed) were turned into a time-out by Link::attempt, so they take the
// second branch, where gatewayNote adds the reason; the last branch is for exceptions that kept
// their verdict.
QString verdictText(const Exchange &e)
{
    if (e.lost != Loss::None)
        return QLatin1String(rtu::verdictName(e.verdict)) + ", " + lossText(e.lost);
    if (e.verdict != rtu::Verdict::Exception)
        return QLatin1String(rtu::verdictName(e.verdict)) + gatewayNote(e);
    const auto code = rtu::exceptionCode(e.reply).value_or(0);
    return QStringLiteral("exception %1 (%2)")
        .arg(code, 2, 16, QLatin1Char('0'))
        .arg(QString::fromStdString(rtu::exceptionName(code)));
}

// The settings are tried in the order json, csv, quiet, and the first one set decides the form.
// The JSON object is handed to the session, while the other forms are written to its output here.
void printExchange(Session &s, const ByteArray &request, const Exchange &e)
{
    if (s.settings().json) {
        QJsonObject o {{"sent", hex(request)},
                       {"reply", e.reply.empty() ? QJsonValue::Null : QJsonValue(hex(e.reply))},
                       {"verdict", QLatin1String(rtu::verdictName(e.verdict))},
                       {"echo_skipped", e.echoSkipped},
                       {"attempts", e.attempts}};
        // The verdict decides, not the code: a gateway's exception keeps its bytes in the reply
        // but has the verdict of a time-out, and gets no "exception" member.
        if (const auto code = rtu::exceptionCode(e.reply); e.verdict == rtu::Verdict::Exception)
            o["exception"] = QJsonObject {
                {"code", int(code.value_or(0))},
                {"name", QString::fromStdString(rtu::exceptionName(code.value_or(0)))}};
        s.setJsonResult(o);
        return;
    }
    if (s.settings().csv) {
        // The JSON object's members as one row; the exception's code and name are empty
        // unless the verdict is an exception.
        const auto code = rtu::exceptionCode(e.reply);
        const bool exception = e.verdict == rtu::Verdict::Exception;
        printCsvRow(s.out(),
                    {"sent", "reply", "verdict", "echo_skipped", "attempts", "exception_code",
                     "exception_name"});
        printCsvRow(
            s.out(),
            {hex(request), hex(e.reply), QLatin1String(rtu::verdictName(e.verdict)),
             e.echoSkipped ? "true" : "false", QString::number(e.attempts),
             exception ? QString::number(code.value_or(0)) : QString(),
             exception ? QString::fromStdString(rtu::exceptionName(code.value_or(0))) : QString()});
        return;
    }
    // The bare value: the reply, an empty line for none.
    if (s.settings().quiet) {
        s.out() << hex(e.reply) << '\n';
        return;
    }
    HumanTable t;
    t.add("sent", hex(request));
    t.add("reply", e.reply.empty() ? QStringLiteral("-") : hex(e.reply));
    t.add("verdict", verdictText(e) + (e.echoSkipped ? ", echo skipped" : ""));
    t.print(s.out());
}

} // namespace

// The bytes are parsed and measured before the link is asked for, so a usage error sends nothing.
int runRaw(Session &s)
{
    QString error;
    auto request = parseHex(s.settings().arguments, error);
    if (!request) {
        return s.usageError(error);
    }
    // The CRC is added before the size is checked, so the limit holds for the frame as sent. With
    // noCrc the bytes go out as typed.
    if (!s.settings().noCrc)
        AppendCRC(*request);
    if (request->size() > rtu::MaxFrameBytes) {
        return s.usageError(QStringLiteral("a frame is at most %1 bytes").arg(rtu::MaxFrameBytes));
    }
    int code = exitcode::Ok;
    Link *link = s.link(code);
    if (!link)
        return code;
    const Exchange e = link->transact(*request);
    // Printed before the verdict is looked at, so that a failed exchange still shows what was sent
    // and what came back.
    printExchange(s, *request, e);
    if (e.verdict != rtu::Verdict::Ok)
        return s.fail({exitCodeOf(e), "raw: " + verdictText(e), fixOf(e)});
    return exitcode::Ok;
}

int runRestart(Session &s)
{
    if (!s.settings().arguments.isEmpty()) {
        return s.usageError(QStringLiteral("restart takes no arguments"));
    }
    int code = exitcode::Ok;
    Link *link = s.link(code);
    if (!link)
        return code;
    const auto station = std::uint8_t(s.settings().station);
    const ByteArray request
        = rtu::writeSingleRequest(station, catalogue::reg::Restart, catalogue::RestartGuardWord);
    // A broadcast gets no reply. The second argument makes transact take the time-out as Ok and
    // stop there; without it the write would be repeated for each retry and reported as a failure.
    const Exchange e = link->transact(request, station == rtu::BroadcastStation);
    if (e.verdict != rtu::Verdict::Ok)
        return s.fail({exitCodeOf(e), "restart: " + verdictText(e), fixOf(e)});
    if (s.settings().json)
        s.setJsonResult(QJsonObject {{"restart", QLatin1String(rtu::verdictName(e.verdict))}});
    else if (!s.settings().quiet)
        s.out() << "restart: sent, the module restarts\n";
    return exitcode::Ok;
}

} // namespace tkv::ctl
