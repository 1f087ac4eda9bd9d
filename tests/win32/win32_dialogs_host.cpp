// A Win32 host that plays the user in front of the driver's own windows: it opens each dialog
// the way the IDE does (DllUv3Cap 1 and 110 outside a session; the extension menu's "About
// QMX", "Target Settings" and "Modeless Dialog" inside one, through COM1 to the virtual
// emulator) and, from a second thread, finds the controls by id, checks their texts and
// states, clicks and selects with real window messages, saves a picture of the dialog and
// confirms it. Prints one line per check and a closing "N passed, N failed" line.
//   win32_dialogs_host DRIVER.dll bond|std SCREENSHOT_DIR
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qmx/host_interface.h"

namespace {

// Message number handed to the driver through init(0x0311); windowProcedure swallows it, since
// this host only needs the driver to have somewhere to post.
constexpr UINT kHostMessage = WM_APP + 1;

// Tallies kept by check and printed by main's closing line.
int passed = 0;
int failed = 0;
// Last status text the driver reported through hostCallback; targetSettingsFromMenu compares it
// after the reconnection.
std::string statusText;
// Count of QMX_CB_REFRESH callbacks; the bond variant expects exactly one after the reconnection.
int refreshCallbacks = 0;
// Screenshot directory from the third argument; screenshot writes "<shotDir>\<name>.bmp".
std::string shotDir;
// Set in main from the second argument: "bond" selects the bond variant's expected texts and
// values, and any other word selects std's.
bool bond = true;

// Called from both the host thread and the user thread; the flush makes each result line appear at
// once, even if a later wait blocks for a long time.
void check(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what.c_str());
    std::fflush(stdout);
    (ok ? passed : failed)++;
}

// GetProcAddress returns a generic function pointer; the cast passes through void* to reach the
// export's real type, and gives null for a missing name.
template <typename T>
T resolve(HMODULE library, const char* name) {
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kHostMessage) return 0;
    return DefWindowProcA(window, message, wParam, lParam);
}

// Records the status text, as a copy, and counts refresh notices; every code answers null.
void* hostCallback(uint32_t code, void* argument) {
    if (code == QMX_CB_STATUS_TEXT && argument) statusText = static_cast<const char*>(argument);
    if (code == QMX_CB_REFRESH) ++refreshCallbacks;
    return nullptr;
}

// ---- Looking at windows ---------------------------------------------------------------------

HWND waitForWindow(const char* caption, int timeoutMs = 20000) {
    // Polls every 50 ms for a visible dialog-class ("#32770") window with exactly this caption, so
    // the 20000 ms default allows up to 400 tries; gives null on timeout.
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        HWND w = FindWindowA("#32770", caption);
        if (w && IsWindowVisible(w)) return w;
        Sleep(50);
    }
    return nullptr;
}

// Reads a control's text, cut to 255 characters; a missing control reads as empty.
std::string itemText(HWND dialog, int id) {
    char text[256] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

std::string windowText(HWND window) {
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

bool isChecked(HWND dialog, int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; }
bool isEnabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }
// CB_GETCURSEL gives -1 when nothing is selected, which the speed-list check expects for the bond
// list.
int comboSelection(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0)); }
int comboCount(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCOUNT, 0, 0)); }

std::string comboEntry(HWND dialog, int id, int index) {
    char text[128] = {};
    SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text));
    return text;
}

// The user's actions, as real window messages to the dialog's controls.
void click(HWND dialog, int id) { SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// CB_SETCURSEL changes the selection without telling the dialog, so the CBN_SELCHANGE notice a
// real selection would produce is sent by hand afterwards.
void selectEntry(HWND dialog, int id, int index) {
    HWND combo = GetDlgItem(dialog, id);
    SendMessageA(combo, CB_SETCURSEL, index, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
}

// Dispatches this thread's messages in 20 ms slices, so windows this thread owns keep painting and
// reacting during the wait.
void pumpFor(int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(20);
    }
}

// Saves what the screen shows of `window` as a 24-bit BMP in the screenshot directory. The
// window's own thread (`ownThread`) keeps handling its messages meanwhile.
void screenshot(HWND window, const std::string& name, bool ownThread = false) {
    // Forces a full repaint before the capture. A window owned by this thread only paints if this
    // thread pumps messages. A dialog run by the host thread inside the driver paints on its own
    // while this thread sleeps.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_ERASE);
    if (ownThread)
        pumpFor(500);
    else
        Sleep(300);
    RECT r{};
    GetWindowRect(window, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    // The copy comes from the screen at the window's rectangle, so anything covering the window
    // shows up in the picture too.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    // The bitmap is deselected before GetDIBits, which needs it out of any device context.
    SelectObject(memory, old);
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = w;
    // A positive height makes a bottom-up bitmap, the row order a BMP file stores.
    info.biHeight = h;
    info.biPlanes = 1;
    info.biBitCount = 24;
    info.biCompression = BI_RGB;
    // BMP rows are padded to 4 bytes: a width of 101 gives 303 bytes of pixels, stored in a
    // 304-byte row.
    const int stride = ((w * 3 + 3) / 4) * 4;
    std::vector<unsigned char> pixels(static_cast<size_t>(stride) * h);
    GetDIBits(memory, bitmap, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    BITMAPFILEHEADER file{};
    // The two-byte BMP file signature.
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + static_cast<DWORD>(pixels.size());
    const std::string path = shotDir + "\\" + name + ".bmp";
    FILE* out = std::fopen(path.c_str(), "wb");
    bool ok = out != nullptr;
    if (out) {
        ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&info, sizeof info, 1, out) == 1 &&
             std::fwrite(pixels.data(), pixels.size(), 1, out) == 1;
        std::fclose(out);
    }
    // The check passes only when all three parts were written and the window had a size.
    check(ok && w > 0 && h > 0, "screenshot " + name + ".bmp");
}

// Answers a message box with this caption, if one comes within `timeoutMs`; returns its text.
std::string answerBox(const char* caption, int button, int timeoutMs = 5000) {
    // Gives an empty string when no box appears within the timeout. The answer is posted, not
    // sent, so this thread never waits inside the box's handling, and the 200 ms pause lets the
    // box close before the next step.
    HWND box = waitForWindow(caption, timeoutMs);
    if (!box) return "";
    std::string text = itemText(box, 0xFFFF);  // the message text of a message box
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    Sleep(200);
    return text;
}

// Runs `user` on a second thread while the host's thread is inside the driver (`call`).
template <typename Call>
auto withUser(const std::function<void()>& user, Call call) {
    // Adapts the std::function to the thread entry point CreateThread expects.
    struct Thunk {
        static DWORD WINAPI run(LPVOID p) {
            (*static_cast<const std::function<void()>*>(p))();
            return 0;
        }
    };
    // The user thread gets a pointer to `user`; the calling thread meanwhile runs `call`, which
    // enters the driver and its modal dialog loop. After `call` returns, the user thread is given
    // up to 60 s to finish before its handle is closed.
    HANDLE thread = CreateThread(nullptr, 0, &Thunk::run, const_cast<std::function<void()>*>(&user), 0, nullptr);
    auto result = call();
    WaitForSingleObject(thread, 60000);
    CloseHandle(thread);
    return result;
}

// Dispatches whatever is queued for this thread without waiting.
void pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

struct Expected { int id; const char* text; };

// Each entry pairs a control id with its exact caption, including the & mnemonics and the padding
// spaces.
const Expected kBondTargetTexts[] = {
    {1013, "Cache &DATA(SFR)"}, {1012, "Cache &IDATA"}, {1014, "Cache &XDATA"}, {5000, "Cache &Code"},
    {5035, "Internal &12MHz"}, {5036, "Internal  &6MHz"}, {5034, "Internal  &3MHz"}, {5037, "&TestBoard OSC"},
    {5038, "WDSE   Watchdog Safety "}, {5040, "BOE    Brownout Detect"}, {5041, "RPD    Reset Pin Enable"},
    {5113, "WDTE   Watchdog Timer"}, {5115, "Use Ext Reset"}, {5114, "Use External Power"},
    {1, "OK"}, {2, "Cancel"}, {5043, "Search"},
};
const Expected kStdTargetTexts[] = {
    {1013, "Cache &DATA(SFR)"}, {1012, "Cache &IDATA"}, {1014, "Cache &XDATA"}, {5000, "Cache &Code"},
    {5034, "Internal &24MHz"}, {5035, "Internal &12MHz"}, {5036, "Internal  &6MHz"}, {5037, "&External OSC"},
    {5038, "Use &Bus"}, {5040, "Use Ext. &RST in"}, {5039, "Use Ext. &Power"}, {5041, "6Clk(P87C591)"},
    {1, "OK"}, {2, "Cancel"}, {5043, "Search"},
};

// Gathers every mismatch as " id='actual'" into a single check line, so one run shows all the
// wrong texts at once.
void checkTexts(HWND dialog, const Expected* begin, const Expected* end, const std::string& what) {
    std::string wrong;
    for (const Expected* e = begin; e != end; ++e)
        if (itemText(dialog, e->id) != e->text) wrong += " " + std::to_string(e->id) + "='" + itemText(dialog, e->id) + "'";
    check(wrong.empty(), what + " control texts" + wrong);
}

// ---- The dialogs --------------------------------------------------------------------------

// DllUv3Cap 1: Target Setup over the option string; the user picks 9600 and "Cache &Code".
void targetSetupRequest(DllUv3Cap_t capability) {
    // The driver rewrites this buffer in place when the dialog closes with OK; it is compared
    // against `expected` at the end.
    char options[128] = "-S2 -B115200 -O1792";
    CapabilityRecord record{};
    record.optionString = options;
    std::string notice;
    const int32_t result = withUser(
        [&] {
            HWND d = waitForWindow("Target Setup");
            check(d != nullptr, "DllUv3Cap 1 shows \"Target Setup\"");
            if (!d) return;
            if (bond)
                checkTexts(d, std::begin(kBondTargetTexts), std::end(kBondTargetTexts), "Target Setup");
            else
                checkTexts(d, std::begin(kStdTargetTexts), std::end(kStdTargetTexts), "Target Setup");
            // The port list must hold 8 entries, and the third must read "Com 3".
            check(comboCount(d, 1009) == 8 && comboEntry(d, 1009, 2) == "Com 3", "port list Com 1..Com 8");
            check(comboSelection(d, 1009) == 1, "port 2 selected");
            check(comboCount(d, 1010) == (bond ? 15 : 16), "speed list length");
            // The bond speed list has no 115200 entry, so nothing is selected there (-1); the std
            // list selects its last entry, index 15.
            check(comboSelection(d, 1010) == (bond ? -1 : 15), "115200 selected only where the list has it");
            check(isEnabled(d, 5043), "Search enabled without a link");
            if (bond) {
                check(itemText(d, 5116) == "0x00", "UCFG1 field 0x00");
                check(comboSelection(d, 5112) == 0, "oscillator mode Crystal (High Freq.)");
                // The check expects the UCFG1 field to go from 0x00 to 0x40 after this one click.
                click(d, 5041);  // RPD
                check(itemText(d, 5116) == "0x40", "RPD click refreshes UCFG1: " + itemText(d, 5116));
                // The clock radio toggles: the second click clears it and the third sets it again.
                click(d, 5036);  // 6 MHz, then again: deselected
                click(d, 5036);
                check(!isChecked(d, 5036), "second click on the clock radio deselects it");
                click(d, 5036);
                check(isChecked(d, 5036), "third click selects it again");
            } else {
                check(isChecked(d, 5034), "24 MHz checked for auxOptions 0");
                click(d, 5036);
                check(isChecked(d, 5036) && !isChecked(d, 5034), "6 MHz radio");
            }
            click(d, 5000);
            check(isChecked(d, 5000), "Cache &Code checked by BM_CLICK");
            // Index 4 is the 9600 entry, which the rewritten option string must then carry as
            // -B9600.
            selectEntry(d, 1010, 4);
            screenshot(d, std::string("target_setup_") + (bond ? "bond" : "std"));
            // Posted so that this thread does not wait while OK ends the dialog, which in turn
            // lets capability(1) return on the host thread.
            PostMessageA(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
        },
        [&] { return capability(1, &record); });
    check(result == 1, "DllUv3Cap 1 answers 1 after OK");
    // The expected strings follow from the choices above: 9600, Cache &Code, and the variant's
    // clock and switch settings.
    const std::string expected = bond ? "-S2 -B9600 -O1796 -E64 -F0 -G12" : "-S2 -B9600 -O1796 -E16";
    check(options == expected, std::string("option string rewritten: ") + options);
}

// DllUv3Cap 110: the three switches off and the warning.
void flashSetupRequest(DllUv3Cap_t capability, HWND owner) {
    char options[128] = "-S1 -B9600";
    CapabilityRecord record{};
    record.optionString = options;
    std::string warning;
    const int32_t result = withUser(
        [&] {
            HWND d = waitForWindow("Flash Download Setup");
            check(d != nullptr, "DllUv3Cap 110 shows \"Flash Download Setup\"");
            if (!d) return;
            check(itemText(d, 5003) == "Erase Flash" && itemText(d, 5004) == "Program Flash" &&
                      itemText(d, 5005) == "Verify Flash",
                  "flash switch texts");
            check(isChecked(d, 5003) && isChecked(d, 5004) && isChecked(d, 5005), "all three on for -O1792");
            screenshot(d, std::string("flash_setup_") + (bond ? "bond" : "std"));
            // All three switches start on, so one click on each turns them all off, and OK then
            // brings up the warning box that answerBox reads.
            for (int id : {5003, 5004, 5005}) click(d, id);
            PostMessageA(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
            warning = answerBox("Flash Download Warning", IDOK);
        },
        [&] { return capability(110, &record); });
    (void)owner;
    check(result == 1, "DllUv3Cap 110 answers 1 after OK");
    // The trailing space in "-O0 " makes the check require another option after the cleared value.
    check(std::string(options).find("-O0 ") != std::string::npos, std::string("flash bits cleared: ") + options);
    check(warning == "Nothing to do. All Download Functions are now disabled.", "warning: " + warning);
}

// The text is compared before the end test, so the entry that carries the end marker can be found
// as well. The scan relies on the list ending in QMX_MENU_END.
MenuEntry* findEntry(MenuEntry* menu, const char* text) {
    for (MenuEntry* e = menu;; ++e) {
        if (e->text && std::strcmp(e->text, text) == 0) return e;
        if (e->kind == QMX_MENU_END) return nullptr;
    }
}

void aboutFromMenu(MenuEntry* menu) {
    MenuEntry* about = findEntry(menu, "About QMX");
    check(about != nullptr, "menu entry \"About QMX\"");
    if (!about) return;
    withUser(
        [&] {
            // The window caption differs per variant: "About QMX" for bond, "Dialog" for std.
            HWND d = waitForWindow(bond ? "About QMX" : "Dialog");
            check(d != nullptr, "About dialog shown");
            if (!d) return;
            // The std driver pads its version text with spaces.
            check(itemText(d, 5103) == (bond ? "1.02" : "1.00    "), "driver version " + itemText(d, 5103));
            check(itemText(d, 5104).size() == 4, "emulator version " + itemText(d, 5104));
            check(itemText(d, 5107).rfind("N", 0) == 0, "emulator ID " + itemText(d, 5107));
            check(itemText(d, 5106).rfind("Q", 0) == 0, "emulator type " + itemText(d, 5106));
            check(!itemText(d, 5105).empty(), "MCU type " + itemText(d, 5105));
            screenshot(d, std::string("about_") + (bond ? "bond" : "std"));
            PostMessageA(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
        },
        [&] {
            about->action(about);
            // The action returns nothing, and withUser needs a value to return.
            return 0;
        });
}

// "Target Settings" in a session: the speed changes and the link comes back at it.
void targetSettingsFromMenu(MenuEntry* menu) {
    MenuEntry* entry = findEntry(menu, "Target Settings");
    check(entry != nullptr, "menu entry \"Target Settings\"");
    if (!entry) return;
    std::string question;
    withUser(
        [&] {
            HWND d = waitForWindow("Target Setup");
            check(d != nullptr, "Target Setup from the menu");
            if (!d) return;
            // With the link open, Search must be disabled, unlike the request outside a session.
            check(!isEnabled(d, 5043), "Search disabled while the link is open");
            selectEntry(d, 1010, 4);  // 9600
            check(comboSelection(d, 1010) == 4, "9600 selected");
            PostMessageA(GetDlgItem(d, IDOK), BM_CLICK, 0, 0);
            // The clock notice may or may not come, so it gets only 1500 ms; an empty answer is
            // accepted.
            if (bond) answerBox("Emulator Notification!", IDOK, 1500);  // the clock notice, if any
            question = answerBox("Target Monitor Notification", IDOK, 10000);
        },
        [&] {
            entry->action(entry);
            return 0;
        });
    check(question == "Configuration has been changed, take new values ?", "change question: " + question);
    // The new status arrives through hostCallback once the driver reconnects at the speed chosen
    // above.
    check(statusText == "Connected! Com1 9600  ", "reconnected at the new speed: " + statusText);
    if (bond) check(refreshCallbacks == 1, "callback 5 after the reconnection");
}

// activeDialog is the host variable whose address main gave the driver through init(0x0309); the
// driver sets it while its modeless window is active.
void modelessFromMenu(MenuEntry* menu, HWND host, void** activeDialog) {
    MenuEntry* entry = findEntry(menu, "Modeless Dialog");
    // The entry must carry the end marker and a dialog record, which findEntry can only reach
    // because it tests the text first.
    check(entry != nullptr && entry->kind == QMX_MENU_END && entry->dialog, "\"Modeless Dialog\" behind the end marker");
    if (!entry) return;
    MenuDialogRecord* record = entry->dialog;
    // Called before anything is open; the window field must stay null.
    record->kill(record);  // nothing open: nothing happens
    check(record->window == nullptr, "kill with no window open does nothing");
    // Opens the window; pump then processes the creation and show messages on this thread, which
    // owns the window.
    entry->action(entry);
    pump();
    HWND w = static_cast<HWND>(record->window);
    check(w != nullptr && IsWindowVisible(w) && windowText(w) == "Modeless Dialog", "modeless window open");
    if (!w) return;
    // Activating the window and then the host window must set the variable to this window and
    // clear it again.
    SetActiveWindow(w);
    pump();
    check(*activeDialog == w, "active: the host's variable holds its window");
    SetActiveWindow(host);
    pump();
    check(*activeDialog == nullptr, "inactive: the variable is cleared");
    RECT r{};
    GetWindowRect(w, &r);
    // The window is moved to 40,50 so that, after closing, the record can be checked for the
    // remembered position.
    MoveWindow(w, 40, 50, r.right - r.left, r.bottom - r.top, TRUE);
    pump();
    HWND label = FindWindowExA(w, nullptr, "Static", nullptr);
    check(label && windowText(label) == "A dummy modeless dialog with no functions !", "modeless text");
    // ownThread is true because this thread owns the modeless window and must pump for it to
    // paint.
    screenshot(w, std::string("modeless_") + (bond ? "bond" : "std"), true);
    // Sent, so the close has finished by the time the next check runs.
    SendMessageA(w, WM_CLOSE, 0, 0);  // its close box
    check(record->window == nullptr && !IsWindow(w), "close box closes it");
    check(record->rect[0] == 40 && record->rect[1] == 50, "rectangle kept: " + std::to_string(record->rect[0]) + "," +
                                                              std::to_string(record->rect[1]));
    entry->action(entry);
    pump();
    HWND again = static_cast<HWND>(record->window);
    RECT r2{};
    if (again) GetWindowRect(again, &r2);
    check(again && r2.left == 40 && r2.top == 50, "reopened where it was");
    // A second action while the window is open closes it.
    entry->action(entry);  // the menu closes it
    check(record->window == nullptr && !IsWindow(again), "menu closes it again");
    // Reopened, so that the kill function has a window to close.
    entry->action(entry);
    record->kill(record);  // the host's kill function
    // After kill, the window field must be null and reopen 0.
    check(record->window == nullptr && record->reopen == 0, "kill function closes it");
}

}  // namespace

// Runs the two capability requests first, without a session, then opens a session and drives the
// extension menu; the exit code is 0 only when no check failed.
int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: win32_dialogs_host DRIVER.dll bond|std SCREENSHOT_DIR\n");
        return 2;
    }
    // Any second argument other than "bond" selects the std expectations.
    bond = std::strcmp(argv[2], "bond") == 0;
    shotDir = argv[3];
    HMODULE library = LoadLibraryA(argv[1]);
    check(library != nullptr, std::string("LoadLibrary ") + argv[1]);
    if (!library) return 1;
    auto init = resolve<AG_Init_t>(library, "AG_Init");
    auto enumerate = resolve<EnumUv351_t>(library, "EnumUv351");
    auto capability = resolve<DllUv3Cap_t>(library, "DllUv3Cap");

    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = &windowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "QmxDialogsHost";
    RegisterClassA(&windowClass);
    // A visible top-level window: the driver gets it through init(0x030A), and modelessFromMenu
    // activates it.
    HWND window = CreateWindowA("QmxDialogsHost", "QMX test host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                nullptr, nullptr, windowClass.hInstance, nullptr);

    // Outside a session, as the IDE's project options do.
    targetSetupRequest(capability);
    flashSetupRequest(capability, window);

    // A session through COM1 to the emulator, then the extension menu.
    void* activeDialog = nullptr;
    // A zeroed 1400-byte record with the option string copied at QMX_TARGET_OPTIONS_STRING;
    // enumerate receives it with code 2 before any init call.
    std::vector<char> record(1400, 0);
    std::strcpy(record.data() + QMX_TARGET_OPTIONS_STRING, "-S1 -B19200 -O1792 -E0 -F0 -G4");
    enumerate(record.data(), 2);
    // Before opening the session, init receives the activeDialog variable (0x0309), the window
    // (0x030A), the message number (0x0311) and the callback (0x0312).
    init(0x0309, &activeDialog);
    init(0x030A, window);
    init(0x0311, reinterpret_cast<void*>(static_cast<uintptr_t>(kHostMessage)));
    init(0x0312, reinterpret_cast<void*>(&hostCallback));
    // An answer of 0 counts as a successful open through COM1.
    const uint32_t opened = init(0x0100, nullptr);
    check(opened == 0, "session opened through COM1: " + statusText);
    MenuEntry* menu = nullptr;
    init(0x0307, &menu);
    check(menu != nullptr, "extension menu");
    // The menu tests run only when the session opened and the menu pointer was filled.
    if (opened == 0 && menu) {
        aboutFromMenu(menu);
        targetSettingsFromMenu(menu);
        modelessFromMenu(menu, window, &activeDialog);
    }
    // Ends the session before the window and the library go away.
    init(0x040C, nullptr);
    DestroyWindow(window);
    FreeLibrary(library);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
