/*
 * Keeps m_held in step with the library: a successful open inserts, a close erases, the destructor
 * closes what is left.
 */
#include "LibraryHandle.h"

LibraryHandle::~LibraryHandle()
{
    for (int port : m_held)
        m_library.sio_close(port);
}

int LibraryHandle::sio_open(int port)
{
    const int result = m_library.sio_open(port);
    if (result == 0)
        m_held.insert(port);
    return result;
}

int LibraryHandle::sio_close(int port)
{
    if (m_held.erase(port) == 0)
        return 0;
    return m_library.sio_close(port);
}
