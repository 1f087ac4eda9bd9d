// A minimal Win32 host for the driver DLLs, run under Wine: loads a driver, resolves the
// twelve host-interface exports by name and asks it the questions a host asks before a
// session. Prints one line per check and a closing "N passed, N failed" line.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qmx/host_interface.h"

namespace {

// GetProcAddress answers a generic function pointer; go through void* to the real type.
template <typename T>
T resolve(HMODULE library, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

int passed = 0;
int failed = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    (ok ? passed : failed)++;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: win32_smoke_host DRIVER.dll [bond|std]\n");
        return 2;
    }
    const std::string variant = argc > 2 ? argv[2] : "bond";
    HMODULE library = LoadLibraryA(argv[1]);
    check(library != nullptr, std::string("LoadLibrary ") + argv[1]);
    if (!library) {
        std::printf("%d passed, %d failed\n", passed, failed);
        return 1;
    }

    const char* names[] = {"AG_Init", "AG_MemAcc", "AG_MemAtt", "AG_RegAcc", "AG_AllReg", "AG_BpInfo",
                           "AG_BreakFunc", "AG_GoStep", "AG_Serial", "AG_HistFunc", "DllUv3Cap", "EnumUv351"};
    for (const char* name : names) check(GetProcAddress(library, name) != nullptr, std::string("export ") + name);

    auto enumerate = resolve<EnumUv351_t>(library, "EnumUv351");
    auto init = resolve<AG_Init_t>(library, "AG_Init");
    auto capability = resolve<DllUv3Cap_t>(library, "DllUv3Cap");
    if (enumerate && init && capability) {
        std::vector<char> record(1400, 0);
        std::strcpy(record.data() + QMX_TARGET_OPTIONS_STRING, "-S3 -B9600");
        check(enumerate(record.data(), 2) == 8051, "EnumUv351 code 2 answers 8051");
        check(enumerate(record.data(), 5) == 0, "EnumUv351 other codes answer 0");
        check(capability(2, nullptr) == 8051, "DllUv3Cap code 2 answers 8051");
        bool allZero = true;
        for (uint32_t code = 0x0201; code <= 0x0207; ++code) allZero = allZero && init(code, nullptr) == 0;
        check(allZero, "feature queries answer 0");
        MenuEntry* menu = nullptr;
        check(init(0x0307, &menu) == 0 && menu && std::strcmp(menu[0].text, "Target Settings") == 0 &&
                  std::strcmp(menu[1].text, "About QMX") == 0 && menu[2].kind == -1,
              "extension menu");
        // Session end writes the settings back into the record the host handed over.
        init(0x040C, nullptr);
        const std::string expected = variant == "std" ? "-S3 -B9600 -O1792 -E0" : "-S3 -B9600 -O1792 -E0 -F0 -G0";
        check(expected == record.data() + QMX_TARGET_OPTIONS_STRING, "option string written back: " + expected);
    }
    FreeLibrary(library);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
