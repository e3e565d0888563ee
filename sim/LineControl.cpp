#include "LineControl.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace tkv::sim {

namespace {

// The old-style speed codes termios has, by the speed each stands for. A rate without one
// (43000, 56000) is set through BOTHER and c_ospeed.
struct SpeedCode
{
    unsigned code;
    int speed;
};

constexpr SpeedCode SpeedCodes[] = {
    {B50, 50},         {B75, 75},         {B110, 110},         {B134, 134},       {B150, 150},
    {B200, 200},       {B300, 300},       {B600, 600},         {B1200, 1200},     {B1800, 1800},
    {B2400, 2400},     {B4800, 4800},     {B9600, 9600},       {B19200, 19200},   {B38400, 38400},
    {B57600, 57600},   {B115200, 115200}, {B230400, 230400},   {B460800, 460800}, {B500000, 500000},
    {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
};

// The speed of an old-style code, for a terminal whose driver left c_ospeed empty; 0 for none.
int speedOfCode(unsigned code)
{
    for (const SpeedCode &entry : SpeedCodes) {
        if (entry.code == code)
            return entry.speed;
    }
    return 0;
}

// The old-style code of a speed, BOTHER for speeds that have none. Programs that read the speed
// with tcgetattr() understand only the codes.
unsigned codeOfSpeed(int baud)
{
    for (const SpeedCode &entry : SpeedCodes) {
        if (entry.speed == baud)
            return entry.code;
    }
    return BOTHER;
}

} // namespace

std::optional<ObservedLine> readLine(int fd, ParityFlags parity)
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
    const bool parityOn
        = parity == ParityFlags::ControlFlags ? (tio.c_cflag & PARENB) : (tio.c_iflag & INPCK);
    if (!parityOn)
        line.parity = 0;
    else
        line.parity = (tio.c_cflag & PARODD) ? 1 : 2;
    return line;
}

bool applyLine(int fd, const RunningLine &line)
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
    // Checks the parity of what arrives; on a pseudo-terminal the one sign of the parity left.
    if (line.parity != 0)
        tio.c_iflag |= INPCK;
    tio.c_ispeed = tio.c_ospeed = static_cast<speed_t>(line.baud());
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    return ioctl(fd, TCSETS2, &tio) == 0;
}

} // namespace tkv::sim
