/*
 * Gives an open terminal one numeric speed for both directions by reading its kernel settings,
 * changing them and writing them back.
 */
#include "CustomSpeed.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

bool setCustomSpeed(int fd, int baud)
{
    struct termios2 tio
    {
    };
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return false;
    // Both speed fields are cleared; an empty input field makes the input follow the output.
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER;
    tio.c_ispeed = tio.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &tio) == 0;
}
