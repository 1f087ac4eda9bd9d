// Kept apart: the kernel's termios2 header clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace qmx::emu::test {

bool setLineRate(int fd, unsigned bitsPerSecond) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return false;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ispeed = t.c_ospeed = bitsPerSecond;
    return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace qmx::emu::test
