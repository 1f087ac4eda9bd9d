// The POSIX side of host messaging: everything goes to the host that attached itself with
// QmxAttachHost; without one, sends and posts are dropped, message boxes answer their
// default button and dialogs end with Cancel.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/host_messaging.h"
#include "qmx/posix_host.h"
#include "ui/dialog_model.h"

namespace qmx {

namespace {

class PosixHostMessaging : public HostMessaging {
public:
    // Copies the host's table of calls; a null table attaches an empty one, after which every call
    // falls back to its default.
    void attach(const QmxHostApi* api) {
        std::lock_guard<std::mutex> lock(mutex_);
        api_ = api ? *api : QmxHostApi{};
    }

    intptr_t send(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        QmxHostApi api = snapshot();
        return api.send ? api.send(api.context, window, message, wParam, lParam) : 0;
    }
    void post(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        QmxHostApi api = snapshot();
        if (api.post) api.post(api.context, window, message, wParam, lParam);
    }
    int messageBox(void* owner, const char* text, const char* caption, uint32_t style) override {
        QmxHostApi api = snapshot();
        return api.messageBox ? api.messageBox(api.context, owner, text, caption, style) : defaultMessageBoxAnswer(style);
    }
    void beep(uint32_t type) override {
        QmxHostApi api = snapshot();
        if (api.beep) api.beep(api.context, type);
    }
    // Without a host runner, the dialog is initialised and closed at once; its result counts only
    // if it ended, otherwise the answer is Cancel.
    int runDialog(void* owner, DialogModel& dialog) override {
        QmxHostApi api = snapshot();
        dialog.setWindow(dialog.cView());  // the owner of the dialog's own message boxes
        dialog.onInit();
        if (!api.runDialog) {
            dialog.close();
            return dialog.ended() ? dialog.result() : kIdCancel;
        }
        api.runDialog(api.context, owner, dialog.cView());
        // A dialog the host's run left open is closed here, and Cancel is returned if it still has
        // not ended.
        if (!dialog.ended()) dialog.close();
        return dialog.ended() ? dialog.result() : kIdCancel;
    }
    std::string comPortDevice(int n) override {
        QmxHostApi api = snapshot();
        if (api.comPortPath) {
            if (const char* path = api.comPortPath(api.context, n)) return path;
        }
        // Also used when the host's comPortPath returns null: COM1 maps to /dev/ttyS0.
        return "/dev/ttyS" + std::to_string(n - 1);
    }

    void* createModeless(DialogModel& dialog, const int32_t rect[4], ModelessWindowOwner& owner) override {
        QmxHostApi api = snapshot();
        if (!api.createWindow) return nullptr;
        // The description stays in modeless_ until destroyModeless, because the host receives a
        // pointer to its window member. The callbacks are captureless lambdas, usable as plain
        // function pointers, that reach the owner again through `self`.
        auto description = std::make_unique<Modeless>();
        description->window.dialogTemplate = &dialog.dialogTemplate();
        description->window.dialog = dialog.cView();
        description->window.self = &owner;
        for (int i = 0; i < 4; ++i) description->window.rect[i] = rect[i];
        description->window.activated = [](void* self, void* window, int32_t active) {
            static_cast<ModelessWindowOwner*>(self)->activated(window, active != 0);
        };
        description->window.closeRequest = [](void* self) { static_cast<ModelessWindowOwner*>(self)->closeRequested(); };
        description->owner = &owner;
        void* window = api.createWindow(api.context, &description->window);
        // On failure the description is freed as its unique_ptr leaves scope.
        if (!window) return nullptr;
        // The mutex is taken only after createWindow returns, so the host is never called with it
        // held.
        std::lock_guard<std::mutex> lock(mutex_);
        modeless_[window] = std::move(description);
        return window;
    }
    void closeModeless(void* window) override {
        // The close request is the driver's own handling: ask the owner directly.
        ModelessWindowOwner* owner = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = modeless_.find(window);
            if (it != modeless_.end()) owner = it->second->owner;
        }
        // The owner is called after the lock is released, since closeRequested() may call
        // destroyModeless(), which locks the same non-recursive mutex. An unknown window is
        // ignored.
        if (owner) owner->closeRequested();
    }
    void destroyModeless(void* window) override {
        QmxHostApi api = snapshot();
        // The host destroys the window before its description is erased, so a callback during
        // destruction still finds a live owner.
        if (api.destroyWindow) api.destroyWindow(api.context, window);
        std::lock_guard<std::mutex> lock(mutex_);
        modeless_.erase(window);
    }
    bool modelessRect(void* window, int32_t rect[4]) override {
        QmxHostApi api = snapshot();
        // False when the host offers no windowRect or reports failure.
        return api.windowRect && api.windowRect(api.context, window, rect) != 0;
    }

private:
    struct Modeless {
        QmxModelessWindow window{};
        ModelessWindowOwner* owner = nullptr;
    };

    // Each call works on a copy taken under the mutex, so the host is called without the lock held
    // and a concurrent attach cannot change the table mid-call.
    QmxHostApi snapshot() {
        std::lock_guard<std::mutex> lock(mutex_);
        return api_;
    }

    std::mutex mutex_;
    QmxHostApi api_{};
    // Owns each modeless window's description, keyed by the host's window handle.
    std::map<void*, std::unique_ptr<Modeless>> modeless_;
};

PosixHostMessaging& instance() {
    // Created on first use and shared by systemHostMessaging and QmxAttachHost.
    static PosixHostMessaging messaging;
    return messaging;
}

}  // namespace

HostMessaging& systemHostMessaging() { return instance(); }

}  // namespace qmx

// The C entry point the host calls to attach itself; calling it again replaces the table, and null
// removes it.
extern "C" __attribute__((visibility("default"))) void QmxAttachHost(const QmxHostApi* api) {
    qmx::instance().attach(api);
}
