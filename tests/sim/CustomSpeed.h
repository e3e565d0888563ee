#pragma once

// Sets a terminal to any speed (43000, 56000) by the kernel's termios2 interface, as a PC
// program does for rates without a B constant. Kept apart: its header clashes with <termios.h>.
// Leaves the other settings as they are. False when the terminal refuses.
bool setCustomSpeed(int fd, int baud);
