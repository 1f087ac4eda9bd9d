// A HostMessaging that records what the driver tells the host and answers message boxes and
// dialogs from a script.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host_messaging.h"
#include "ui/dialog_model.h"

namespace qmx::test {

// One call the driver made to the host: posted tells a post from a send, and text is filled only
// by send, copied from lParam as a C string when wParam is 6 or 12 and lParam is non-zero.
struct RecordedMessage {
    bool posted;
    uint32_t message;
    uintptr_t wParam;
    std::string text;  // the text for output messages (wParam 6 and 12)
};

struct RecordedBox {
    std::string text;
    std::string caption;
    uint32_t style;
};

class RecordingHost : public HostMessaging {
public:
    // Every send is answered with 0; other wParam values and a zero lParam are recorded with empty
    // text.
    intptr_t send(void*, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
        std::lock_guard<std::mutex> lock(mutex);
        std::string text;
        if ((wParam == 6 || wParam == 12) && lParam) text = reinterpret_cast<const char*>(lParam);
        messages.push_back({false, message, wParam, text});
        return 0;
    }
    // Posts keep no text whatever lParam holds; postsOf counts them.
    void post(void*, uint32_t message, uintptr_t wParam, intptr_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back({true, message, wParam, {}});
    }
    int messageBox(void*, const char* text, const char* caption, uint32_t style) override {
        std::lock_guard<std::mutex> lock(mutex);
        boxes.push_back({text ? text : "", caption ? caption : "", style});
        // Queued answers go to boxes in order, one each, whatever the box says; once they run out
        // each box gets defaultMessageBoxAnswer(style).
        if (boxAnswers.empty()) return defaultMessageBoxAnswer(style);
        int answer = boxAnswers.front();
        boxAnswers.pop_front();
        return answer;
    }
    void beep(uint32_t) override { ++beeps; }
    // Runs the dialog: onInit, then the scripted action for its template id (or Cancel).
    int runDialog(void*, DialogModel& dialog) override {
        dialog.onInit();
        dialogsShown.push_back(dialog.dialogTemplate().id);
        // The script is taken in queue order; the template id is only recorded, never used to pick
        // the action. The action runs after the lock is released, so it can call this host's
        // locking methods without blocking on the non-recursive mutex.
        std::function<void(DialogModel&)> action;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!dialogScript.empty()) {
                action = dialogScript.front();
                dialogScript.pop_front();
            }
        }
        if (action) action(dialog);
        // A dialog the action left open is closed here, and kIdCancel is returned if it is still
        // not ended after that.
        if (!dialog.ended()) dialog.close();
        return dialog.ended() ? dialog.result() : kIdCancel;
    }
    std::string comPortDevice(int n) override { return "/dev/null-com" + std::to_string(n); }

    // Output lines in order (wParam 6 or 12).
    std::vector<std::string> outputTexts() const {
        std::vector<std::string> out;
        for (const auto& m : messages)
            if (!m.posted && (m.wParam == 6 || m.wParam == 12)) out.push_back(m.text);
        return out;
    }
    // Adds one per posted message with this wParam; sends are never counted.
    int postsOf(uintptr_t wParam) const {
        int n = 0;
        for (const auto& m : messages) n += (m.posted && m.wParam == wParam);
        return n;
    }

    mutable std::mutex mutex;
    std::vector<RecordedMessage> messages;
    std::vector<RecordedBox> boxes;
    // Answers for messageBox, taken from the front; dialogScript below works the same way for
    // runDialog.
    std::deque<int> boxAnswers;
    std::deque<std::function<void(DialogModel&)>> dialogScript;
    std::vector<int> dialogsShown;
    int beeps = 0;
};

}  // namespace qmx::test
