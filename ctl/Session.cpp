/*
 * Opens the link to the module on demand, tells failures and port notices on standard error, and
 * ends a run with its JSON object and hints. Failures and silent ports gather in lists while a
 * command runs, and finish() reads them, so it has to come after the work. A failed open passes
 * from openPort() through link() into the same lists, except a usage error, which is only printed.
 */
#include "Session.h"

#include "ExitCodes.h"
#include "Output.h"
#include "PortNotices.h"
#include "SerialLibrary.h"

namespace tkv::ctl {

namespace {

// The line for a notice; empty for those told otherwise (fixed line settings at the open, a
// failed connection as the open's error, a lost one in the --verbose log).
QString noticeText(PortNotice notice)
{
    switch (notice) {
    case PortNotice::UnitZero:
        return QStringLiteral("station 0 through a Modbus TCP gateway: gateways may not pass "
                              "replies to unit 0 back; a station of 1 to 247 is safer");
    case PortNotice::LineSettingsFixed: // told once at the open
    case PortNotice::ConnectFailed:
    case PortNotice::ConnectionLost:
        break;
    }
    // An empty text makes the handler in link() print nothing.
    return {};
}

} // namespace

OpenedLink openPort(const LinkOpener &opener, const Settings &settings, QTextStream *log,
                    Failure &failure)
{
    const client::PortRequest request {
        settings.port,
        {settings.line, settings.timeoutMs, settings.retries, settings.echo,
         settings.rs485 ? std::optional(Rs485Mode {}) : std::nullopt},
        log,
        QStringLiteral("tkv40ctl: ")};
    client::PortProblem problem;
    OpenedLink opened = opener(request, problem);
    // A null link is the one sign of failure here; on success the caller's failure stays
    // untouched.
    if (!opened.link)
        failure = {problem.notAPort ? exitcode::Usage : exitcode::CannotOpen, problem.says,
                   problem.fix};
    return opened;
}

// Settings, streams and catalogue are held by reference, so they must outlive the session.
Session::Session(const Settings &settings, QTextStream &out, QTextStream &err, LinkOpener opener,
                 const catalogue::Catalogue &catalogue)
    : m_settings(settings)
    , m_out(out)
    , m_err(err)
    , m_opener(std::move(opener))
    , m_catalogue(catalogue)
{ }

// The link closes its port before the library goes.
Session::~Session()
{
    // The notice handler captures this session, so it is cut off before the port starts to close.
    m_notices.disconnect();
    m_opened.link.reset();
}

void Session::error(const QString &text)
{
    m_err << "tkv40ctl: " << text << Qt::endl;
}

int Session::usageError(const QString &text)
{
    error(text + QLatin1String(exitcode::UsagePointer));
    return exitcode::Usage;
}

int Session::fail(const Failure &failure)
{
    error(failureText(failure));
    noteFailure(failure);
    return failure.exit;
}

void Session::noteFailure(const Failure &failure)
{
    m_failures.append(failure);
}

void Session::noteSilentPort(const QString &port)
{
    if (!m_silentPorts.contains(port))
        m_silentPorts.append(port);
}

void Session::setJsonResult(const QJsonObject &object)
{
    m_jsonResult = object;
}

// With failures kept in the order 3, 5, 4, code 4 finds the third; code 6 finds none, so the one
// with 5 is taken and its exit becomes 6. Among equal codes the first kept wins.
Failure Session::failureFor(int code) const
{
    const Failure *highest = nullptr;
    for (const Failure &f : m_failures) {
        if (f.exit == code)
            return f;
        if (!highest || f.exit > highest->exit)
            highest = &f;
    }
    Failure f = highest ? *highest : Failure {code, m_settings.command + " failed", {}};
    // The member tells what the program exits with.
    f.exit = code;
    return f;
}

QString Session::silentPortFix(const QString &port)
{
    const QString word = shellWord(port);
    return "find the module's rate, format and station with tkv40ctl scan -p " + word
        + ", or check the line with tkv40ctl doctor " + word;
}

int Session::finish(int code)
{
    QStringList silent = m_silentPorts;
    // The session's own port counts as silent only if requests went out and nothing was heard. It
    // goes to the front, so the JSON fix below names it first.
    if (m_opened.link && m_opened.link->transactions() > 0 && !m_opened.link->heard()
        && !silent.contains(m_settings.port))
        silent.prepend(m_settings.port);
    // A usage error ran nothing: it stays the one line on standard error.
    if (m_settings.json && code != exitcode::Usage && (m_jsonResult || code != exitcode::Ok)) {
        QJsonObject object = m_jsonResult.value_or(QJsonObject());
        if (code != exitcode::Ok) {
            Failure f = failureFor(code);
            // A fix the failure brought along is kept; the hint fills only an empty one.
            if (f.fix.isEmpty() && code == exitcode::NoReply && !silent.isEmpty())
                f.fix = silentPortFix(silent.front());
            object["error"] = failureJson(f);
        }
        printJson(m_out, object);
    }
    // Flushed first, so the results are out before the hints on standard error.
    m_out.flush();
    for (const QString &port : silent)
        error("nothing answered on " + port + "; fix: " + silentPortFix(port));
    return code;
}

Link *Session::link(int &code)
{
    // A repeated call leaves code as it was, so callers set it beforehand.
    if (m_opened.link)
        return m_opened.link.get();
    if (m_settings.port.isEmpty()) {
        code = usageError(QStringLiteral("%1 needs a port: -p PORT, from tkv40ctl ports")
                              .arg(m_settings.command));
        return nullptr;
    }
    Failure failure;
    m_opened = openPort(m_opener, m_settings, m_settings.verbose ? &m_err : nullptr, failure);
    if (!m_opened.link) {
        code = failure.exit == exitcode::Usage ? usageError(failure.says) : fail(failure);
        return nullptr;
    }
    if (!m_opened.notice.isEmpty())
        error(m_opened.notice);
    // Null when the library offers no notices; the session then works without them.
    if (PortNotices *notices = m_opened.library->portNotices()) {
        m_notices = notices->Raised.connect([this](int, PortNotice notice) {
            if (const QString text = noticeText(notice); !text.isEmpty())
                error(text);
        });
    }
    code = exitcode::Ok;
    return m_opened.link.get();
}

} // namespace tkv::ctl
