#pragma once

// What a command works with: the settings, the output streams, the catalogue, and the link to
// the module, opened on first use.

#include "Catalogue.h"
#include "Event.h"
#include "Failure.h"
#include "Link.h"
#include "PortAccess.h"
#include "ProgramOptions.h"

#include <QJsonObject>
#include <QTextStream>

#include <functional>
#include <memory>
#include <optional>

class SerialLibrary;

namespace tkv::ctl {

using client::LinkOpener;
using client::OpenedLink;

// Opens settings' port by opener with the link of the settings (line, time-out, retries,
// echo): the link, or an empty one with failure set (its exit code the usage code for a name
// that is no port). log: where the link writes its frames, or null.
OpenedLink openPort(const LinkOpener &opener, const Settings &settings, QTextStream *log,
                    Failure &failure);

class Session
{
public:
    Session(const Settings &settings, QTextStream &out, QTextStream &err, LinkOpener opener,
            const catalogue::Catalogue &catalogue = catalogue::tkv40());
    ~Session();

    const Settings &settings() const { return m_settings; }
    const catalogue::Catalogue &catalogue() const { return m_catalogue; }
    // What opens a port: for commands that open several, or open one again at new settings.
    const LinkOpener &opener() const { return m_opener; }
    QTextStream &out() { return m_out; }
    // Standard error as it is, for the frames of --verbose and a progress bar.
    QTextStream &err() { return m_err; }
    // "tkv40ctl: text" on standard error: a notice that is no failure of the command.
    void error(const QString &text);
    // A usage error: "tkv40ctl: text (see tkv40ctl --help)" on standard error; returns the
    // usage exit code. Never in --json's output: nothing ran.
    int usageError(const QString &text);
    // A failure of the command: its line on standard error, and kept for the "error" member of
    // --json. Returns its exit code.
    int fail(const Failure &failure);
    // A failure that the command's output tells already (doctor's report, scan's dubious
    // ports): kept for --json alone.
    void noteFailure(const Failure &failure);
    // A port that got requests and no reply at all: the run ends with the pointer to scan and
    // doctor for it. The session's own link counts without this.
    void noteSilentPort(const QString &port);

    // The command's one JSON object of --json, printed by finish() with the "error" member of
    // a failed outcome added. Lines printed on the way (watch's samples) go to out() as they
    // come; this object is the last.
    void setJsonResult(const QJsonObject &object);

    // The link, opened on the first call; null after a failed open, whose message has been
    // given and whose exit code is in code. What the library tells of the port on its own (line
    // settings that are a gateway's or device server's, station 0 through a gateway) is told on
    // standard error from then on.
    Link *link(int &code);
    // The port as the service tkv40d lends it, once link() has opened it through the service.
    const std::optional<lend::HeldPort> &lent() const { return m_opened.lent; }

    // Ends the run that exits with code: with --json the command's object, or {"error": ...}
    // alone when it made none, unless code is the usage code; then, for every port that got
    // no reply at all, the pointer to scan and doctor as the last line of standard error.
    // Returns code.
    int finish(int code);

private:
    // The failure the "error" member tells for code: the first kept with that code, else the
    // first of the highest code kept.
    Failure failureFor(int code) const;
    // The fix for a port that got no reply at all.
    static QString silentPortFix(const QString &port);

    const Settings &m_settings;
    QTextStream &m_out;
    QTextStream &m_err;
    LinkOpener m_opener;
    const catalogue::Catalogue &m_catalogue;
    OpenedLink m_opened;
    QList<Failure> m_failures;
    QStringList m_silentPorts;
    std::optional<QJsonObject> m_jsonResult;
    // The library's notices about the port, told on standard error; gone before the library.
    tkv::Connection m_notices;
};

} // namespace tkv::ctl
