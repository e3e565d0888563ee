#include "Session.h"

#include "ExitCodes.h"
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
    return {};
}

} // namespace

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

Link *Session::link(int &code)
{
    if (m_opened.link)
        return m_opened.link.get();
    if (m_settings.port.isEmpty()) {
        code = usageError(QStringLiteral("%1 needs a port: -p PORT, from tkv40ctl ports")
                              .arg(m_settings.command));
        return nullptr;
    }
    QString why;
    code = exitcode::Failure;
    m_opened = m_opener(m_settings, m_settings.verbose ? &m_err : nullptr, why, code);
    if (!m_opened.link) {
        if (code == exitcode::Usage)
            usageError(why);
        else
            error(why);
        return nullptr;
    }
    if (!m_opened.notice.isEmpty())
        error(m_opened.notice);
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
