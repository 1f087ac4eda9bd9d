// A dialog's logic, independent of any window system: the template (ids, kinds, texts), the
// state of each control, and the handlers that react to the user. The Win32 build shows it
// with the dialog manager and the compiled resource template of the same id; a POSIX host
// drives it through the QmxDialog C view. Both therefore obey one set of rules.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "qmx/posix_host.h"

namespace qmx {

class DialogModel {
public:
    explicit DialogModel(const QmxDialogTemplate& dialogTemplate);
    virtual ~DialogModel() = default;
    DialogModel(const DialogModel&) = delete;
    DialogModel& operator=(const DialogModel&) = delete;

    const QmxDialogTemplate& dialogTemplate() const { return template_; }

    // Called once before the dialog is shown.
    virtual void onInit() {}
    // A push button, check box or radio was clicked (the control's own state already changed).
    virtual void onCommand(int id);
    // A drop-down list's selection changed.
    virtual void onSelectionChange(int /*id*/) {}
    // Esc or the close box.
    virtual void onClose() { onCommand(kIdCancelButton); }

    // ---- What the user does ----
    void click(int id);
    void select(int id, int index);
    void close() { if (!ended_) onClose(); }

    // ---- Control state ----
    bool hasControl(int id) const { return find(id) != nullptr; }
    bool checked(int id) const;
    void setChecked(int id, bool on);
    bool enabled(int id) const;
    void setEnabled(int id, bool on);
    const std::vector<std::string>& entries(int id) const;
    void setEntries(int id, std::vector<std::string> entries);
    int selection(int id) const;
    void setSelection(int id, int index);
    const std::string& text(int id) const;
    void setText(int id, std::string text);

    void end(int result) { ended_ = true; result_ = result; }
    // Called by a handler that changes several controls over a long time (the port search),
    // so that a window shows the state while the handler still runs.
    void showState() { if (stateShown_) stateShown_(); }
    void onStateShown(void (*show)(void*), void* context) {
        stateShown_ = show ? [show, context] { show(context); } : std::function<void()>();
    }

    // The window that shows the dialog (the owner of its message boxes); null without one.
    void* window() const { return window_; }
    void setWindow(void* window) { window_ = window; }
    bool ended() const { return ended_; }
    int result() const { return result_; }

    // The C view handed to a POSIX host; valid while this object lives.
    QmxDialog* cView() { return &cView_; }

    static constexpr int kIdOkButton = 1;
    static constexpr int kIdCancelButton = 2;

private:
    struct Control {
        QmxDialogControl spec;
        std::string text;
        bool checked = false;
        bool enabled = true;
        std::vector<std::string> entries;
        int selection = -1;
    };
    Control* find(int id);
    const Control* find(int id) const;
    void fillCView();

    const QmxDialogTemplate& template_;
    std::vector<Control> controls_;
    bool ended_ = false;
    int result_ = 0;
    void* window_ = nullptr;
    std::function<void()> stateShown_;
    QmxDialog cView_{};
};

}  // namespace qmx
