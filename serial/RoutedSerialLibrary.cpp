/*
 * Calls go out through route, which picks a library by port number; notices of both libraries come
 * back through relay into m_notices.
 */
#include "RoutedSerialLibrary.h"

// relay uses m_local and m_notices, so both must stay declared before m_localNotices.
RoutedSerialLibrary::RoutedSerialLibrary(std::unique_ptr<SerialLibrary> local,
                                         std::set<int> remotePorts, Factory makeRemote)
    : m_local(std::move(local))
    , m_remotePorts(std::move(remotePorts))
    , m_makeRemote(std::move(makeRemote))
    , m_localNotices(relay(*m_local))
{ }

// The remote library closes its ports before the local one: the member order.
RoutedSerialLibrary::~RoutedSerialLibrary()
{
    // Cut first, so notices raised while the libraries close are not passed on.
    m_remoteNotices.disconnect();
    m_localNotices.disconnect();
    m_remote.reset();
}

SerialLibrary &RoutedSerialLibrary::route(int port) const
{
    if (m_remotePorts.count(port) == 0)
        return *m_local;
    // Even a query such as portKind, or a close, gets here.
    if (!m_remote) {
        m_remote = m_makeRemote();
        m_remoteNotices = relay(*m_remote);
    }
    return *m_remote;
}

tkv::Connection RoutedSerialLibrary::relay(SerialLibrary &library) const
{
    PortNotices *notices = library.portNotices();
    if (!notices)
        return {};
    // The handler keeps this bare pointer, so the connection must end before m_notices does.
    PortNotices *own = &m_notices;
    return notices->Raised.connect(
        [own](int port, PortNotice notice) { own->Raised.raise(port, notice); });
}
