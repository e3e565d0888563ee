/*
 * Opens the master end and looks up the near end's path, which stays empty if grantpt() or
 * unlockpt() fails.
 */
#include "PseudoTerminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace tkv::test {

PseudoTerminal::PseudoTerminal()
{
    m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master >= 0 && ::grantpt(m_master) == 0 && ::unlockpt(m_master) == 0)
        if (const char *name = ::ptsname(m_master))
            m_device = name;
}

PseudoTerminal::~PseudoTerminal()
{
    hangUp();
}

void PseudoTerminal::hangUp()
{
    if (m_master >= 0)
        ::close(m_master);
    // Makes a second call, such as the destructor's, do nothing.
    m_master = -1;
}

} // namespace tkv::test
