// The line rate the driver configured on the pty's slave side, read through the master.
#pragma once

namespace qmx::emu {

// Bits per second set on the terminal behind `masterFd` (arbitrary rates included); 0 when
// it cannot be read.
unsigned readLineRate(int masterFd);

}  // namespace qmx::emu
