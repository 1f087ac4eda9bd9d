// Host messaging on Windows: the Win32 calls themselves, and dialogs shown by the dialog
// manager from the library's compiled templates, with their logic in a DialogModel.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "platform/host_messaging.h"
#include "ui/application.h"
#include "ui/dialog_model.h"

namespace qmx {

// Defined in win32_application.cpp as the module that holds this code; both dialog kinds load
// their templates from it.
void* driverResourceModule();

namespace {

// One modal dialog's link from its window to its model; it lives on runDialog's stack for the
// dialog's whole life and is found through the window's GWLP_USERDATA.
struct DialogSession {
    DialogModel* model;
    // For each dropdown id, the entries last put into its combo box, so a push refills a list only
    // when the model's entries have changed.
    std::map<int, std::vector<std::string>> shownEntries;
};

bool isCheckable(int kind) { return kind == QMX_CONTROL_CHECKBOX || kind == QMX_CONTROL_RADIO; }

// Copies the model's state into the real controls.
void pushState(HWND dialog, DialogSession& session) {
    const QmxDialogTemplate& t = session.model->dialogTemplate();
    for (int i = 0; i < t.controlCount; ++i) {
        const QmxDialogControl& c = t.controls[i];
        // Controls with a negative id, or with no window in the dialog, get no state.
        if (c.id < 0) continue;
        HWND item = GetDlgItem(dialog, c.id);
        if (!item) continue;
        EnableWindow(item, session.model->enabled(c.id) ? TRUE : FALSE);
        if (isCheckable(c.kind)) {
            CheckDlgButton(dialog, c.id, session.model->checked(c.id) ? BST_CHECKED : BST_UNCHECKED);
        } else if (c.kind == QMX_CONTROL_DROPDOWN) {
            const auto& entries = session.model->entries(c.id);
            // operator[] adds an empty list on a dropdown's first visit, so a nonempty model list
            // is filled the first time and an empty one is never touched.
            if (session.shownEntries[c.id] != entries) {
                SendMessageA(item, CB_RESETCONTENT, 0, 0);
                for (const std::string& e : entries) SendMessageA(item, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.c_str()));
                session.shownEntries[c.id] = entries;
            }
            // The selection is set on every push, whether or not the list was rebuilt.
            SendMessageA(item, CB_SETCURSEL, static_cast<WPARAM>(session.model->selection(c.id)), 0);
        } else if (c.kind == QMX_CONTROL_EDIT || c.kind == QMX_CONTROL_STATIC) {
            SetWindowTextA(item, session.model->text(c.id).c_str());
        }
    }
}

INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages that come before WM_INITDIALOG find no session here; that is why the other cases
    // check for null.
    auto* session = reinterpret_cast<DialogSession*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG:
            session = reinterpret_cast<DialogSession*>(lParam);
            SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(session));
            session->model->setWindow(dialog);
            // Lets the model show its state whenever it asks: the controls are refreshed and
            // repainted at once with UpdateWindow instead of waiting for the message loop.
            session->model->onStateShown([](void* p) {
                auto* s = static_cast<DialogSession*>(p);
                pushState(static_cast<HWND>(s->model->window()), *s);
                UpdateWindow(static_cast<HWND>(s->model->window()));
            }, session);
            session->model->onInit();
            pushState(dialog, *session);
            return TRUE;
        case WM_COMMAND: {
            if (!session) return FALSE;
            const int id = LOWORD(wParam);
            const int notification = HIWORD(wParam);
            DialogModel& model = *session->model;
            // The control's new state goes into the model before the model's handler runs, so the
            // handler sees what the user chose.
            if (notification == CBN_SELCHANGE) {
                model.setSelection(id, static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0)));
                model.onSelectionChange(id);
            } else if (notification == BN_CLICKED) {
                if (model.hasControl(id)) model.setChecked(id, IsDlgButtonChecked(dialog, id) == BST_CHECKED);
                // Cancel (also sent for the Escape key) closes through the model, unless the
                // template has its own control with that id; such a control goes to onCommand like
                // any other.
                if (id == IDCANCEL && !model.hasControl(id)) model.close();
                else model.onCommand(id);
            } else {
                return FALSE;
            }
            // After every handled command the whole state is pushed back, and the dialog ends only
            // when the model has ended; its result becomes DialogBoxParamA's return value.
            pushState(dialog, *session);
            if (model.ended()) EndDialog(dialog, model.result());
            return TRUE;
        }
        case WM_CLOSE:
            if (!session) return FALSE;
            // The window's close button only asks the model, and a model that does not end keeps
            // the dialog open.
            session->model->close();
            if (session->model->ended()) EndDialog(dialog, session->model->result());
            return TRUE;
        default:
            return FALSE;
    }
}

// A modeless window: its model, the driver object that owns it and where to put it.
struct ModelessSession {
    DialogModel* model;
    ModelessWindowOwner* owner;
    // Left, top, right, bottom in screen coordinates; a left of -1 asks for the window to be
    // centred on the work area.
    int32_t rect[4];
};

INT_PTR CALLBACK modelessProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* session = reinterpret_cast<ModelessSession*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG: {
            session = reinterpret_cast<ModelessSession*>(lParam);
            SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(session));
            session->model->setWindow(window);
            // Example: a 300 x 200 window on a 1920 x 1040 work area at the origin lands at (810,
            // 420).
            if (session->rect[0] == -1) {
                RECT own{}, area{};
                GetWindowRect(window, &own);
                SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
                const int w = own.right - own.left, h = own.bottom - own.top;
                SetWindowPos(window, nullptr, area.left + (area.right - area.left - w) / 2,
                             area.top + (area.bottom - area.top - h) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            } else {
                // MoveWindow takes a width and height, hence the differences of the stored
                // corners.
                MoveWindow(window, session->rect[0], session->rect[1], session->rect[2] - session->rect[0],
                           session->rect[3] - session->rect[1], TRUE);
            }
            return TRUE;
        }
        case WM_ACTIVATE:
            if (session) session->owner->activated(window, LOWORD(wParam) != WA_INACTIVE);
            return FALSE;  // the dialog manager's own handling (focus) goes on
        case WM_CLOSE:
            if (session) session->owner->closeRequested();  // destroys the window
            return TRUE;
        case WM_NCDESTROY:
            // The user data is cleared before the delete, so any later message finds null instead
            // of a freed session.
            SetWindowLongPtrA(window, GWLP_USERDATA, 0);
            delete session;
            return FALSE;
        default:
            return FALSE;
    }
}

class Win32HostMessaging : public HostMessaging {
public:
    intptr_t send(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        return SendMessageA(static_cast<HWND>(window), message, wParam, lParam);
    }
    void post(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        PostMessageA(static_cast<HWND>(window), message, wParam, lParam);
    }
    int messageBox(void* owner, const char* text, const char* caption, uint32_t style) override {
        return MessageBoxA(static_cast<HWND>(owner), text, caption, style);
    }
    void beep(uint32_t type) override { MessageBeep(type); }
    int runDialog(void* owner, DialogModel& dialog) override {
        DialogSession session{&dialog, {}};
        // Modal: the call returns only after EndDialog, so the stack session outlives every
        // message of the dialog.
        const INT_PTR result = DialogBoxParamA(static_cast<HINSTANCE>(driverResourceModule()),
                                               MAKEINTRESOURCEA(dialog.dialogTemplate().id), static_cast<HWND>(owner),
                                               &dialogProcedure, reinterpret_cast<LPARAM>(&session));
        if (result == -1) return kIdCancel;  // the template could not be loaded
        return static_cast<int>(result);
    }
    // Device-namespace form, which also reaches ports above COM9; 12 gives \\.\COM12.
    std::string comPortDevice(int n) override { return "\\\\.\\COM" + std::to_string(n); }

    // The session goes to the heap because the modeless window outlives this call; from
    // WM_INITDIALOG on, the window deletes it in WM_NCDESTROY.
    void* createModeless(DialogModel& dialog, const int32_t rect[4], ModelessWindowOwner& owner) override {
        auto* session = new ModelessSession{&dialog, &owner, {rect[0], rect[1], rect[2], rect[3]}};
        HWND window = CreateDialogParamA(static_cast<HINSTANCE>(driverResourceModule()),
                                         MAKEINTRESOURCEA(dialog.dialogTemplate().id), nullptr, &modelessProcedure,
                                         reinterpret_cast<LPARAM>(session));
        if (!window) delete session;  // WM_INITDIALOG never came: the session is still ours
        return window;
    }
    // Goes through WM_CLOSE, and so through the owner's closeRequested, while destroyModeless
    // destroys the window directly.
    void closeModeless(void* window) override { SendMessageA(static_cast<HWND>(window), WM_CLOSE, 0, 0); }
    void destroyModeless(void* window) override { DestroyWindow(static_cast<HWND>(window)); }
    // On failure the caller's rect is left unchanged.
    bool modelessRect(void* window, int32_t rect[4]) override {
        RECT r{};
        if (!GetWindowRect(static_cast<HWND>(window), &r)) return false;
        rect[0] = r.left;
        rect[1] = r.top;
        rect[2] = r.right;
        rect[3] = r.bottom;
        return true;
    }
};

}  // namespace

// One instance for the whole process, built on the first call.
HostMessaging& systemHostMessaging() {
    static Win32HostMessaging messaging;
    return messaging;
}

}  // namespace qmx
