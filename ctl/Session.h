#pragma once

// What a command works with: the settings, the output streams, the catalogue, and the link to
// the module, opened on first use.

#include "Catalogue.h"
#include "Event.h"
#include "Link.h"
#include "ProgramOptions.h"

#include <QTextStream>

#include <functional>
#include <memory>

class SerialLibrary;

namespace tkv::ctl {

// A serial library with the link opened on it, for the session to keep.
struct OpenedLink
{
    std::unique_ptr<SerialLibrary> library;
    std::unique_ptr<Link> link;
    // A line for standard error about the opened port (a network port's fixed line settings).
    QString notice;
};
// Opens the settings' port: the link, or an empty one with a one-line reason in error and the
// exit code in code. log: where the link writes its frames, or null.
using LinkOpener = std::function<OpenedLink(const Settings &settings, QTextStream *log,
                                            QString &error, int &code)>;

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
    // "tkv40ctl: text" on standard error.
    void error(const QString &text);
    // A usage error: "tkv40ctl: text (see tkv40ctl --help)" on standard error; returns the
    // usage exit code.
    int usageError(const QString &text);

    // The link, opened on the first call; null after a failed open, whose message has been
    // given and whose exit code is in code. What the library tells of the port on its own (line
    // settings that are a gateway's or device server's, station 0 through a gateway) is told on
    // standard error from then on.
    Link *link(int &code);

private:
    const Settings &m_settings;
    QTextStream &m_out;
    QTextStream &m_err;
    LinkOpener m_opener;
    const catalogue::Catalogue &m_catalogue;
    OpenedLink m_opened;
    // The library's notices about the port, told on standard error; gone before the library.
    tkv::Connection m_notices;
};

} // namespace tkv::ctl
