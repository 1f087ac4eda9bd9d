/*
 * Flattens the HEX file into a 64 KiB image and writes only the addresses it covers into code
 * memory, leaving all other code bytes unchanged. An ihex::Error becomes false, with its message
 * passed on.
 */
#include "load_hex.h"

#include "ihex/ihex.h"

namespace qmx::emu {

bool loadHexFile(Emulator& emulator, const std::string& path, std::string* error) {
    return loadHexFile(emulator.cpu(), path, error);
}

bool loadHexFile(Cpu8051& cpu, const std::string& path, std::string* error) {
    try {
        ihex::Image64K image = ihex::to64K(ihex::readFile(path), path);
        for (uint32_t a = 0; a < 0x10000; ++a)
            if (image.covered[a]) cpu.setCode(uint16_t(a), image.data[a]);
        return true;
    } catch (const ihex::Error& e) {
        if (error) *error = e.what();
        return false;
    }
}

}  // namespace qmx::emu
