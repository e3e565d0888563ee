#include "LineControl.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tkv::sim {

namespace {

// The speed of the old-style codes, for a terminal whose driver left c_ospeed empty.
int speedOfCode(unsigned code)
{
    switch (code) {
    case B300:
        return 300;
    case B600:
        return 600;
    case B1200:
        return 1200;
    case B2400:
        return 2400;
    case B4800:
        return 4800;
    case B9600:
        return 9600;
    case B19200:
        return 19200;
    case B38400:
        return 38400;
    case B57600:
        return 57600;
    case B115200:
        return 115200;
    default:
        return 0;
    }
}

// The old-style code of a speed, BOTHER for speeds that have none (43000, 56000). Programs
// that read the speed with tcgetattr() understand only the codes.
unsigned codeOfSpeed(int baud)
{
    for (unsigned code :
         {B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200}) {
        if (speedOfCode(code) == baud)
            return code;
    }
    return BOTHER;
}

} // namespace

std::optional<ObservedLine> readLine(int fd, bool reportParity)
{
    struct termios2 tio
    {
    };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return std::nullopt;
    ObservedLine line;
    line.baud = static_cast<int>(tio.c_ospeed);
    if (line.baud == 0 && (tio.c_cflag & CBAUD) != BOTHER)
        line.baud = speedOfCode(tio.c_cflag & CBAUD);
    line.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    if (reportParity) {
        if (!(tio.c_cflag & PARENB))
            line.parity = 0;
        else
            line.parity = (tio.c_cflag & PARODD) ? 1 : 2;
    }
    return line;
}

bool applyLine(int fd, const LineSettings &line)
{
    struct termios2 tio
    {
    };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    // Raw: no input or output processing, no echo, no signals, reads return what is there.
    tio.c_iflag = 0;
    tio.c_oflag = 0;
    tio.c_lflag = 0;
    tio.c_cflag = CS8 | CREAD | CLOCAL | codeOfSpeed(line.baud());
    if (line.stopBits != 0)
        tio.c_cflag |= CSTOPB;
    if (line.parity == 1)
        tio.c_cflag |= PARENB | PARODD;
    else if (line.parity == 2)
        tio.c_cflag |= PARENB;
    tio.c_ispeed = tio.c_ospeed = static_cast<speed_t>(line.baud());
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

} // namespace tkv::sim
