// Kept apart from everything else: the kernel's termios2 header clashes with <termios.h>.
#include "line_rate.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace qmx::emu {

unsigned readLineRate(int masterFd) {
    struct termios2 t {};
    if (ioctl(masterFd, TCGETS2, &t) != 0) return 0;
    return t.c_ospeed;
}

}  // namespace qmx::emu
