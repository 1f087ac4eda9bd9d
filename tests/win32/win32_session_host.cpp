// A Win32 host that opens a real debugging session: it loads a driver DLL under Wine, gives
// it a window for its messages and a callback, and talks through COM1 (mapped by Wine to the
// virtual emulator's pseudo-terminal) to the emulator. Prints one line per check and a
// closing "N passed, N failed" line.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qmx/host_interface.h"

namespace {

constexpr UINT kHostMessage = WM_APP + 1;

int passed = 0;
int failed = 0;
std::vector<std::string> output;
std::string statusText;
bool registerViewSeen = false;

void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    (ok ? passed : failed)++;
}

template <typename T>
T resolve(HMODULE library, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kHostMessage && (wParam == QMX_MSG_TEXT || wParam == QMX_MSG_FLASH_TEXT) && lParam) {
        output.emplace_back(reinterpret_cast<const char*>(lParam));
        std::printf("driver> %s", output.back().c_str());
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void* hostCallback(uint32_t code, void* argument) {
    if (code == QMX_CB_STATUS_TEXT && argument) statusText = static_cast<const char*>(argument);
    if (code == QMX_CB_REGISTER_VIEW && argument) registerViewSeen = true;
    return nullptr;
}

// Plays the user in front of the communication-error dialog: waits for it to appear, checks
// its buttons' texts and clicks "Try Again".
std::string dialogButtons;
DWORD WINAPI answerCommErrorDialog(LPVOID) {
    for (int i = 0; i < 400; ++i) {
        HWND dialog = FindWindowA("#32770", nullptr);
        if (dialog) {
            char tryAgain[64] = {}, stopDebug[64] = {};
            GetDlgItemTextA(dialog, 5040, tryAgain, sizeof tryAgain);
            GetDlgItemTextA(dialog, 5042, stopDebug, sizeof stopDebug);
            dialogButtons = std::string(tryAgain) + "|" + stopDebug;
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(5040, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, 5040)));
            return 0;
        }
        Sleep(50);
    }
    return 1;
}

bool linkLostPosted(HWND window) {
    MSG msg;
    bool seen = false;
    while (PeekMessageA(&msg, window, 0, 0, PM_REMOVE))
        if (msg.message == kHostMessage && msg.wParam == QMX_MSG_LINK_LOST) seen = true;
    return seen;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: win32_session_host DRIVER.dll [option string] [--answer-comm-error]\n");
        return 2;
    }
    const char* options = argc > 2 ? argv[2] : "-S1 -B9600";
    // The emulator refuses the first handshakes: the driver shows its error dialog.
    const bool answerCommError = argc > 3 && std::strcmp(argv[3], "--answer-comm-error") == 0;
    HMODULE library = LoadLibraryA(argv[1]);
    check(library != nullptr, std::string("LoadLibrary ") + argv[1]);
    if (!library) return 1;
    auto init = resolve<AG_Init_t>(library, "AG_Init");
    auto enumerate = resolve<EnumUv351_t>(library, "EnumUv351");
    auto memAcc = resolve<AG_MemAcc_t>(library, "AG_MemAcc");

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &windowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "QmxTestHost";
    RegisterClassA(&windowClass);
    // A hidden top-level window: it receives the driver's messages and owns its dialogs.
    HWND window = CreateWindowA("QmxTestHost", "QMX test host", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                windowClass.hInstance, nullptr);
    check(window != nullptr, "host window");

    std::vector<char> record(1400, 0);
    std::strcpy(record.data() + QMX_TARGET_OPTIONS_STRING, options);
    enumerate(record.data(), 2);
    init(0x030A, window);
    init(0x0311, reinterpret_cast<void*>(static_cast<uintptr_t>(kHostMessage)));
    init(0x0312, reinterpret_cast<void*>(&hostCallback));

    HANDLE watcher = answerCommError ? CreateThread(nullptr, 0, &answerCommErrorDialog, nullptr, 0, nullptr) : nullptr;
    const uint32_t opened = init(0x0100, nullptr);
    check(opened == 0, "session opened through COM1");
    if (watcher) {
        WaitForSingleObject(watcher, 30000);
        CloseHandle(watcher);
        check(dialogButtons == "Try Again|Stop Debug", "communication-error dialog shown and answered: " + dialogButtons);
    }
    bool connectLine = false;
    for (const std::string& line : output) connectLine = connectLine || line.find("Connect to QMX Debugger DLL") != std::string::npos;
    check(connectLine, "connection line printed");
    check(statusText.rfind("Connected! Com1 ", 0) == 0, "status text: " + statusText);
    check(registerViewSeen, "register window handed over");
    check(!linkLostPosted(window), "no link-lost notice while connected");

    // A write and read-back of XDATA through the real serial device.
    uint8_t pattern[16], back[16] = {};
    for (int i = 0; i < 16; ++i) pattern[i] = static_cast<uint8_t>(0xA0 + i);
    AddressRecord where{};
    where.address = 0x01000200;
    const uint32_t wrote = memAcc(2, pattern, &where, 16);
    where.address = 0x01000200;
    const uint32_t read = memAcc(1, back, &where, 16);
    check(wrote == 0 && read == 0 && std::memcmp(pattern, back, 16) == 0, "XDATA written and read back");

    init(0x040C, nullptr);
    check(linkLostPosted(window), "session end posts the link-lost notice");
    FreeLibrary(library);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
