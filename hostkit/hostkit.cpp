/*
 * Loads a driver library with dlopen, resolves its exports into `exports_` and attaches a table of
 * static thunks whose context is this Host, so each call the driver makes lands in a member that
 * records it or answers it. Records and scripted answers sit in vectors and deques guarded by
 * `mutex_`, because the driver calls the thunks on its own thread. The AG_Init callback carries no
 * context and reaches the Host through the process-wide `activeHost`. Every driver call goes
 * through `exports_`, which stay null until `load` succeeds. Breakpoints are owned by
 * `unique_ptr`s and relinked into a singly linked list whose head the driver is given by address.
 */
#include "hostkit.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace qmx::hostkit {

namespace {

// The only route from `callbackThunk` to a Host. `load` sets it, and the destructor clears it only
// if it still names that Host.
std::atomic<Host*> activeHost{nullptr};

// Looks up `name` and casts the symbol to the function-pointer type of `target`. On failure it
// writes the message into `error`, and `load`'s `&&` chain stops there, so `error_` names the
// first missing export only.
template <typename T>
bool resolve(void* library, const char* name, T& target, std::string& error) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        error = std::string("the driver library does not export ") + name;
        return false;
    }
    target = reinterpret_cast<T>(symbol);
    return true;
}

}  // namespace

// Holds only the twelve host-interface names. `load` also resolves `QmxAttachHost`, which is not
// in this list.
const std::vector<std::string>& hostInterfaceExportNames() {
    static const std::vector<std::string> names{"AG_Init",   "AG_MemAcc",    "AG_MemAtt", "AG_RegAcc",
                                                "AG_AllReg", "AG_BpInfo",    "AG_BreakFunc", "AG_GoStep",
                                                "AG_Serial", "AG_HistFunc",  "DllUv3Cap", "EnumUv351"};
    return names;
}

// The options record reserves 256 bytes from `QMX_TARGET_OPTIONS_STRING` on: up to 255 for the
// option string plus a zero that terminates it. Every thunk except `callbackThunk` gets `this`
// back through `api_.context`.
Host::Host() : targetOptions_(QMX_TARGET_OPTIONS_STRING + 256, 0) {
    api_.context = this;
    api_.send = &Host::sendThunk;
    api_.post = &Host::postThunk;
    api_.messageBox = &Host::messageBoxThunk;
    api_.beep = &Host::beepThunk;
    api_.comPortPath = &Host::comPortThunk;
    api_.runDialog = &Host::runDialogThunk;
    api_.createWindow = &Host::createWindowThunk;
    api_.destroyWindow = &Host::destroyWindowThunk;
    api_.windowRect = &Host::windowRectThunk;
}

// Detaches the driver first so that it stops calling into this Host. The compare-exchange clears
// `activeHost` only when it still points here, so a Host loaded later keeps its routing.
Host::~Host() {
    if (exports_.QmxAttachHost) exports_.QmxAttachHost(nullptr);
    Host* self = this;
    activeHost.compare_exchange_strong(self, nullptr);
    // The library stays loaded: its driver object lives until the process ends, as in the IDE.
}

bool Host::load(const std::string& libraryPath) {
    // RTLD_NOW binds every symbol at load time, so a library with unresolved symbols fails here
    // rather than on a later call. RTLD_LOCAL keeps its symbols out of the global namespace.
    library_ = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) {
        const char* why = dlerror();
        error_ = "cannot load driver library " + libraryPath + ": " + (why ? why : "unknown error");
        return false;
    }
    bool ok = resolve(library_, "AG_Init", exports_.AG_Init, error_) &&
              resolve(library_, "AG_MemAcc", exports_.AG_MemAcc, error_) &&
              resolve(library_, "AG_MemAtt", exports_.AG_MemAtt, error_) &&
              resolve(library_, "AG_RegAcc", exports_.AG_RegAcc, error_) &&
              resolve(library_, "AG_AllReg", exports_.AG_AllReg, error_) &&
              resolve(library_, "AG_BpInfo", exports_.AG_BpInfo, error_) &&
              resolve(library_, "AG_BreakFunc", exports_.AG_BreakFunc, error_) &&
              resolve(library_, "AG_GoStep", exports_.AG_GoStep, error_) &&
              resolve(library_, "AG_Serial", exports_.AG_Serial, error_) &&
              resolve(library_, "AG_HistFunc", exports_.AG_HistFunc, error_) &&
              resolve(library_, "DllUv3Cap", exports_.DllUv3Cap, error_) &&
              resolve(library_, "EnumUv351", exports_.EnumUv351, error_) &&
              resolve(library_, "QmxAttachHost", exports_.QmxAttachHost, error_);
    if (!ok) return false;
    // Set before attaching, so a later `load` on another Host takes the callback route over. A
    // failed resolve leaves `activeHost` unchanged.
    activeHost = this;
    exports_.QmxAttachHost(&api_);
    return true;
}

void Host::mapComPort(int n, const std::string& devicePath) {
    // Locked because `comPortThunk` reads this map on the driver's thread.
    std::lock_guard<std::mutex> lock(mutex_);
    comPorts_[n] = devicePath;
}

int32_t Host::enumerate(const std::string& optionString) {
    // The whole record is zeroed each time, so text from a longer earlier string cannot survive.
    // Copying at most 255 bytes keeps the string zero-terminated.
    std::fill(targetOptions_.begin(), targetOptions_.end(), 0);
    std::memcpy(targetOptions_.data() + QMX_TARGET_OPTIONS_STRING, optionString.data(),
                std::min<size_t>(optionString.size(), 255));
    return exports_.EnumUv351(targetOptions_.data(), 2);
}

std::string Host::storedOptionString() const {
    // Reads up to the first zero, which `enumerate` or the driver leaves inside the 256-byte area.
    return reinterpret_cast<const char*>(targetOptions_.data() + QMX_TARGET_OPTIONS_STRING);
}

void Host::handOverContext() {
    // Passes the addresses of these members rather than their values. Anything read through them
    // later sees later host changes, such as `relinkBreakpoints` rewriting `breakpointHead_`.
    exports_.AG_Init(QMX_INIT_ACTIVE_DIALOG, &activeDialog_);
    exports_.AG_Init(QMX_INIT_HOST_WINDOW, &windowDummy_);
    exports_.AG_Init(QMX_INIT_BREAKPOINT_LIST, &breakpointHead_);
    exports_.AG_Init(QMX_INIT_CURRENT_PC, &currentPc_);
    // The message number travels as an integer cast to a pointer, not as the address of anything.
    exports_.AG_Init(QMX_INIT_MESSAGE, reinterpret_cast<void*>(static_cast<uintptr_t>(kMessageNumber)));
    exports_.AG_Init(QMX_INIT_CALLBACK, reinterpret_cast<void*>(&Host::callbackThunk));
}

uint32_t Host::openSession() { return exports_.AG_Init(QMX_INIT_OPEN_SESSION, nullptr); }

void Host::endSession() { exports_.AG_Init(QMX_INIT_END_SESSION, nullptr); }

// ---- Breakpoints --------------------------------------------------------------------------

HostBreakpoint& Host::addBreakpoint(uint32_t address, uint32_t kind, bool enabled, int32_t count,
                                    const std::string& command) {
    // Each breakpoint sits behind a `unique_ptr`, so the addresses of its node and command text
    // stay put when the vector grows. The kind is masked before the enabled flag is added.
    auto bp = std::make_unique<HostBreakpoint>();
    bp->node.flags = (kind & QMX_BP_KIND_MASK) | (enabled ? QMX_BP_ENABLED : 0u);
    bp->node.address = address;
    bp->node.remainingCount = count;
    bp->node.secondCount = 1;
    bp->command = command;
    breakpoints_.push_back(std::move(bp));
    relinkBreakpoints();
    // The reference stays valid until that breakpoint is removed or the list is cleared.
    return *breakpoints_.back();
}

void Host::removeBreakpoint(uint32_t address) {
    // Removes every breakpoint at `address`, duplicates included, then relinks so the driver never
    // sees a freed node.
    breakpoints_.erase(std::remove_if(breakpoints_.begin(), breakpoints_.end(),
                                      [&](const auto& bp) { return bp->node.address == address; }),
                       breakpoints_.end());
    relinkBreakpoints();
}

void Host::clearBreakpoints() {
    breakpoints_.clear();
    relinkBreakpoints();
}

std::vector<HostBreakpoint*> Host::breakpoints() {
    std::vector<HostBreakpoint*> out;
    for (auto& bp : breakpoints_) out.push_back(bp.get());
    return out;
}

void Host::relinkBreakpoints() {
    BreakpointNode* next = nullptr;
    // Walks backwards so that each node points to the one after it in vector order, and the head
    // ends on the first element. An empty vector leaves a null head. The command pointer is
    // refreshed on each pass, and an empty command becomes null.
    for (auto it = breakpoints_.rbegin(); it != breakpoints_.rend(); ++it) {
        HostBreakpoint& bp = **it;
        bp.node.command = bp.command.empty() ? nullptr : bp.command.c_str();
        bp.node.next = next;
        next = &bp.node;
    }
    breakpointHead_ = next;
}

// ---- Records ------------------------------------------------------------------------------

std::vector<std::string> Host::outputLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    // Only sent messages count here; posted ones never carry text.
    for (const auto& m : messages_)
        if (!m.posted && (m.wParam == QMX_MSG_TEXT || m.wParam == QMX_MSG_FLASH_TEXT)) out.push_back(m.text);
    return out;
}

std::vector<HostMessage> Host::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<MessageBoxCall> Host::messageBoxes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
}

std::vector<CallbackCall> Host::callbacks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return callbacks_;
}

int Host::linkLostNotices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(std::count_if(messages_.begin(), messages_.end(),
                                          [](const HostMessage& m) { return m.posted && m.wParam == QMX_MSG_LINK_LOST; }));
}

int Host::beeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return beeps_;
}

std::vector<int> Host::dialogsShown() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dialogs_;
}

std::string Host::statusText() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Scans from the end, so the latest status text wins. The result is empty when none has
    // arrived.
    for (auto it = callbacks_.rbegin(); it != callbacks_.rend(); ++it)
        if (it->code == QMX_CB_STATUS_TEXT) return it->text;
    return {};
}

void Host::clearRecords() {
    // Queued message-box answers, dialog scripts and port mappings are not records, so they
    // survive this call.
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
    boxes_.clear();
    callbacks_.clear();
    dialogs_.clear();
    progress_.clear();
    beeps_ = 0;
}

void Host::answerMessageBoxes(std::initializer_list<int> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    boxAnswers_.insert(boxAnswers_.end(), answers);
}

void Host::scriptDialog(std::function<void(QmxDialog&)> action) {
    std::lock_guard<std::mutex> lock(mutex_);
    dialogScript_.push_back(std::move(action));
}

// ---- What the driver calls ------------------------------------------------------------------

void* Host::callbackThunk(uint32_t code, void* argument) {
    // With no Host loaded, callbacks are ignored and answered with null.
    Host* host = activeHost;
    return host ? host->onDriverCallback(code, argument) : nullptr;
}

void* Host::onDriverCallback(uint32_t code, void* argument) {
    if (code == QMX_CB_FLASH_BLOCK) {
        // Null: the first block; otherwise the block after the one given. The last block has count 0.
        std::lock_guard<std::mutex> lock(mutex_);
        if (flashBlocks_.empty()) return nullptr;
        if (!argument) return &flashBlocks_[0];
        // Finds the given block's index by pointer arithmetic and returns the next one. With two
        // segments the walk goes: null gives block 0, then block 1, then the count-0 end block
        // that `setFlashImage` appends, then null.
        const auto index = static_cast<size_t>(static_cast<FlashParamBlock*>(argument) - flashBlocks_.data()) + 1;
        return index < flashBlocks_.size() ? &flashBlocks_[index] : nullptr;
    }
    if (code == QMX_CB_PROGRESS && argument) {
        const auto* record = static_cast<const ProgressRecord*>(argument);
        ProgressUpdate update{record->job, record->position, {}};
        // Only an open (job 1) takes a label. Other updates inherit the last recorded label, so
        // opening "Erase" and then setting 40 % records "Erase" twice.
        if (record->job == 1 && record->label) update.label = record->label;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (update.label.empty() && !progress_.empty()) update.label = progress_.back().label;
            progress_.push_back(update);
        }
        // Called outside the lock, so the handler may use the locked getters without deadlocking
        // on the non-recursive mutex.
        if (onProgress) onProgress(update);
        return nullptr;
    }
    CallbackCall call{code, {}};
    if ((code == QMX_CB_COMMAND || code == QMX_CB_STATUS_TEXT) && argument) call.text = static_cast<const char*>(argument);
    if (code == QMX_CB_DEVICE_RECORD && argument) {
        uint32_t clock = targetClockHz;
        // `memcpy` writes the clock at a byte offset that need not be aligned for a `uint32_t`.
        std::memcpy(static_cast<uint8_t*>(argument) + QMX_DEVICE_RECORD_CLOCK, &clock, sizeof clock);
    }
    if (code == QMX_CB_REGISTER_VIEW) registerView_ = static_cast<RegisterView*>(argument);
    if (code == QMX_CB_SLOT_TABLE) slotTable_ = static_cast<CacheSlot*>(argument);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        callbacks_.push_back(call);
    }
    if (onCallback) onCallback(code, argument);
    return nullptr;
}

intptr_t Host::sendThunk(void* context, void*, uint32_t, uintptr_t wParam, intptr_t lParam) {
    Host* host = static_cast<Host*>(context);
    HostMessage m{false, wParam, {}, {}};
    // The text is copied at once, so the driver's buffer only has to live for the call. A serial
    // record is copied by value.
    if ((wParam == QMX_MSG_TEXT || wParam == QMX_MSG_FLASH_TEXT) && lParam) m.text = reinterpret_cast<const char*>(lParam);
    if (wParam == QMX_MSG_SERIAL_OUTPUT && lParam) m.serial = *reinterpret_cast<const SerialOutputRecord*>(lParam);
    {
        std::lock_guard<std::mutex> lock(host->mutex_);
        host->messages_.push_back(m);
    }
    if (!m.text.empty() && host->onOutput) host->onOutput(m.text);
    return 0;
}

int32_t Host::postThunk(void* context, void*, uint32_t, uintptr_t wParam, intptr_t) {
    Host* host = static_cast<Host*>(context);
    {
        std::lock_guard<std::mutex> lock(host->mutex_);
        host->messages_.push_back({true, wParam, {}, {}});
    }
    if (host->onPost) host->onPost(wParam);
    return 1;
}

int32_t Host::messageBoxThunk(void* context, void*, const char* text, const char* caption, uint32_t style) {
    Host* host = static_cast<Host*>(context);
    // The handler runs before locking, so it may call the getters. Default answers are OK, or Yes
    // for the yes/no styles. A positive handler answer wins and leaves the scripted queue
    // untouched. For example, with a queue of [No], a handler answering Cancel returns Cancel and
    // No stays queued for the next box.
    const int asked = host->onMessageBox ? host->onMessageBox(text ? text : "", caption ? caption : "", style) : 0;
    std::lock_guard<std::mutex> lock(host->mutex_);
    int answer = QMX_IDOK;
    if ((style & QMX_MB_TYPEMASK) == QMX_MB_YESNOCANCEL || (style & QMX_MB_TYPEMASK) == QMX_MB_YESNO) answer = QMX_IDYES;
    if (asked > 0) {
        answer = asked;
    } else if (!host->boxAnswers_.empty()) {
        answer = host->boxAnswers_.front();
        host->boxAnswers_.pop_front();
    }
    host->boxes_.push_back({text ? text : "", caption ? caption : "", style, answer});
    return answer;
}

void Host::beepThunk(void* context, uint32_t) {
    Host* host = static_cast<Host*>(context);
    std::lock_guard<std::mutex> lock(host->mutex_);
    ++host->beeps_;
}

const char* Host::comPortThunk(void* context, int32_t n) {
    Host* host = static_cast<Host*>(context);
    // The handler sees every request, including ports that are not mapped. Those requests get
    // null.
    if (host->onComPortOpen) host->onComPortOpen(n);
    std::lock_guard<std::mutex> lock(host->mutex_);
    auto it = host->comPorts_.find(n);
    if (it == host->comPorts_.end()) return nullptr;
    // The path is copied into a member, so the returned pointer stays valid until the next mapped
    // request overwrites it.
    host->comPortAnswer_ = it->second;
    return host->comPortAnswer_.c_str();
}

int32_t Host::runDialogThunk(void* context, void*, QmxDialog* dialog) {
    Host* host = static_cast<Host*>(context);
    std::function<void(QmxDialog&)> action;
    {
        std::lock_guard<std::mutex> lock(host->mutex_);
        // Records the template id, or -1 when there is no template. The next scripted action is
        // taken under the lock but run outside it.
        host->dialogs_.push_back(dialog->dialogTemplate ? dialog->dialogTemplate->id : -1);
        if (!host->dialogScript_.empty()) {
            action = std::move(host->dialogScript_.front());
            host->dialogScript_.pop_front();
        }
    }
    if (action)
        action(*dialog);
    else if (host->onDialog)
        host->onDialog(*dialog);
    // A dialog the action left open is closed, and it answers Cancel unless closing it ended it.
    if (!dialog->ended(dialog->self)) dialog->close(dialog->self);
    return dialog->ended(dialog->self) ? dialog->result(dialog->self) : QMX_IDCANCEL;
}

// ---- Menu, setup requests, flash ----------------------------------------------------------

std::vector<MenuEntry*> Host::menuEntries() {
    MenuEntry* menu = nullptr;
    // AG_Init writes the menu's address into `menu`. Null means the driver has no menu.
    exports_.AG_Init(QMX_INIT_GET_MENU, &menu);
    std::vector<MenuEntry*> out;
    if (!menu) return out;
    MenuEntry* e = menu;
    for (; e->kind != QMX_MENU_END; ++e) out.push_back(e);
    if (e->text) out.push_back(e);  // the entry that carries the end marker
    return out;
}

bool Host::chooseMenu(const std::string& text) {
    for (MenuEntry* e : menuEntries()) {
        // The first entry whose text matches and that has an action is run. A match without an
        // action is skipped.
        if (e->text && text == e->text && e->action) {
            e->action(e);
            return true;
        }
    }
    return false;
}

int32_t Host::capability(uint32_t code, std::string& optionString) {
    // A 256-byte buffer with at most 255 bytes copied in keeps the string terminated. The driver
    // may rewrite it in place, and it is read back up to the first zero.
    std::vector<char> buffer(256, 0);
    std::memcpy(buffer.data(), optionString.data(), std::min<size_t>(optionString.size(), 255));
    CapabilityRecord record{};
    record.optionString = buffer.data();
    const int32_t result = exports_.DllUv3Cap(code, &record);
    optionString = buffer.data();
    return result;
}

void Host::setFlashImage(std::vector<FlashSegment> segments) {
    std::lock_guard<std::mutex> lock(mutex_);
    flashSegments_ = std::move(segments);
    uint32_t total = 0;
    // Every block carries the total of all segments. For segments of 100 and 28 bytes:
    // {a,100,ptr,128}, {b,28,ptr,128}, then {0,0,0,128}.
    for (const auto& s : flashSegments_) total += static_cast<uint32_t>(s.bytes.size());
    flashBlocks_.clear();
    // Block pointers refer to bytes inside `flashSegments_`, so they stay valid until the next
    // `setFlashImage` replaces the image.
    for (const auto& s : flashSegments_)
        flashBlocks_.push_back({s.address, static_cast<uint32_t>(s.bytes.size()),
                                reinterpret_cast<uintptr_t>(s.bytes.data()), total});
    flashBlocks_.push_back({0, 0, 0, total});
}

std::vector<ProgressUpdate> Host::progress() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return progress_;
}

// ---- The modeless window --------------------------------------------------------------------

bool Host::modelessOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modeless_.handle != nullptr;
}

ModelessWindowState Host::modelessWindow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return modeless_;
}

void Host::activateModeless(bool active) {
    ModelessWindowState w = modelessWindow();
    // Nothing happens when no window is open or the state is unchanged.
    if (!w.handle || w.active == active) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        modeless_.active = active;
    }
    // Called outside the lock because the driver may answer by calling `windowRectThunk` or
    // `destroyWindowThunk`, which take it.
    w.window->activated(w.window->self, w.handle, active ? 1 : 0);
}

void Host::moveModeless(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the host's rectangle changes. The driver learns the new one through `windowRectThunk`.
    if (!modeless_.handle) return;
    modeless_.rect[0] = left;
    modeless_.rect[1] = top;
    modeless_.rect[2] = right;
    modeless_.rect[3] = bottom;
}

void Host::closeModelessBox() {
    ModelessWindowState w = modelessWindow();
    // Only asks the driver to close. The state clears when the driver calls `destroyWindowThunk`.
    if (w.handle) w.window->closeRequest(w.window->self);
}

void* Host::createWindowThunk(void* context, const QmxModelessWindow* window) {
    Host* host = static_cast<Host*>(context);
    std::lock_guard<std::mutex> lock(host->mutex_);
    if (host->modeless_.handle || !window) return nullptr;  // one modeless window at a time
    // The handle is the address of a member: non-null and distinct. While it is set, a second
    // create gets null.
    host->modeless_.handle = &host->modelessHandleDummy_;
    host->modeless_.window = window;
    host->modeless_.active = false;
    if (window->rect[0] == -1) {
        // Centred on a 1024 x 768 screen, two pixels per dialog unit.
        const int32_t w = window->dialogTemplate->width * 2, h = window->dialogTemplate->height * 2;
        // For a template of 200 × 100 dialog units: w=400, h=200, so the rectangle is {312, 284,
        // 712, 484}.
        const int32_t r[4] = {(1024 - w) / 2, (768 - h) / 2, (1024 - w) / 2 + w, (768 - h) / 2 + h};
        std::copy(r, r + 4, host->modeless_.rect);
    } else {
        std::copy(window->rect, window->rect + 4, host->modeless_.rect);
    }
    host->dialogs_.push_back(window->dialogTemplate ? window->dialogTemplate->id : -1);
    return host->modeless_.handle;
}

void Host::destroyWindowThunk(void* context, void* window) {
    Host* host = static_cast<Host*>(context);
    ModelessWindowState w = host->modelessWindow();
    // Handles other than the open window are ignored.
    if (!w.handle || w.handle != window) return;
    // The deactivation is sent before the state is reset, while `window` is still known.
    if (w.active) w.window->activated(w.window->self, w.handle, 0);  // a destroyed window is no longer active
    std::lock_guard<std::mutex> lock(host->mutex_);
    host->modeless_ = ModelessWindowState{};
}

int32_t Host::windowRectThunk(void* context, void* window, int32_t* rect) {
    Host* host = static_cast<Host*>(context);
    std::lock_guard<std::mutex> lock(host->mutex_);
    // Answers 0 for an unknown handle; otherwise it copies left, top, right and bottom and answers
    // 1.
    if (!host->modeless_.handle || host->modeless_.handle != window) return 0;
    std::copy(host->modeless_.rect, host->modeless_.rect + 4, rect);
    return 1;
}

}  // namespace qmx::hostkit
