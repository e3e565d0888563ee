#pragma once

// The output speed of a terminal in bit/s by the kernel's termios2 interface, which also tells
// custom speeds (43000, 56000); -1 when it cannot be read. Kept apart: its header clashes with
// <termios.h>.
int terminalSpeed(int fd);
