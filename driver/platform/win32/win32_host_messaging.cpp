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

void* driverResourceModule();

namespace {

struct DialogSession {
    DialogModel* model;
    std::map<int, std::vector<std::string>> shownEntries;
};

bool isCheckable(int kind) { return kind == QMX_CONTROL_CHECKBOX || kind == QMX_CONTROL_RADIO; }

// Copies the model's state into the real controls.
void pushState(HWND dialog, DialogSession& session) {
    const QmxDialogTemplate& t = session.model->dialogTemplate();
    for (int i = 0; i < t.controlCount; ++i) {
        const QmxDialogControl& c = t.controls[i];
        if (c.id < 0) continue;
        HWND item = GetDlgItem(dialog, c.id);
        if (!item) continue;
        EnableWindow(item, session.model->enabled(c.id) ? TRUE : FALSE);
        if (isCheckable(c.kind)) {
            CheckDlgButton(dialog, c.id, session.model->checked(c.id) ? BST_CHECKED : BST_UNCHECKED);
        } else if (c.kind == QMX_CONTROL_DROPDOWN) {
            const auto& entries = session.model->entries(c.id);
            if (session.shownEntries[c.id] != entries) {
                SendMessageA(item, CB_RESETCONTENT, 0, 0);
                for (const std::string& e : entries) SendMessageA(item, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(e.c_str()));
                session.shownEntries[c.id] = entries;
            }
            SendMessageA(item, CB_SETCURSEL, static_cast<WPARAM>(session.model->selection(c.id)), 0);
        } else if (c.kind == QMX_CONTROL_EDIT || c.kind == QMX_CONTROL_STATIC) {
            SetWindowTextA(item, session.model->text(c.id).c_str());
        }
    }
}

INT_PTR CALLBACK dialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* session = reinterpret_cast<DialogSession*>(GetWindowLongPtrA(dialog, GWLP_USERDATA));
    switch (message) {
        case WM_INITDIALOG:
            session = reinterpret_cast<DialogSession*>(lParam);
            SetWindowLongPtrA(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(session));
            session->model->onInit();
            pushState(dialog, *session);
            return TRUE;
        case WM_COMMAND: {
            if (!session) return FALSE;
            const int id = LOWORD(wParam);
            const int notification = HIWORD(wParam);
            DialogModel& model = *session->model;
            if (notification == CBN_SELCHANGE) {
                model.setSelection(id, static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0)));
                model.onSelectionChange(id);
            } else if (notification == BN_CLICKED) {
                if (model.hasControl(id)) model.setChecked(id, IsDlgButtonChecked(dialog, id) == BST_CHECKED);
                if (id == IDCANCEL && !model.hasControl(id)) model.close();
                else model.onCommand(id);
            } else {
                return FALSE;
            }
            pushState(dialog, *session);
            if (model.ended()) EndDialog(dialog, model.result());
            return TRUE;
        }
        case WM_CLOSE:
            if (!session) return FALSE;
            session->model->close();
            if (session->model->ended()) EndDialog(dialog, session->model->result());
            return TRUE;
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
        const INT_PTR result = DialogBoxParamA(static_cast<HINSTANCE>(driverResourceModule()),
                                               MAKEINTRESOURCEA(dialog.dialogTemplate().id), static_cast<HWND>(owner),
                                               &dialogProcedure, reinterpret_cast<LPARAM>(&session));
        if (result == -1) return kIdCancel;  // the template could not be loaded
        return static_cast<int>(result);
    }
    std::string comPortDevice(int n) override { return "\\\\.\\COM" + std::to_string(n); }
};

}  // namespace

HostMessaging& systemHostMessaging() {
    static Win32HostMessaging messaging;
    return messaging;
}

}  // namespace qmx
