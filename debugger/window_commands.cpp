/*
 * Runs the setup, about and flash commands by scripting the driver's own windows through the host.
 * Each dialog command registers a callback with scriptDialog and then triggers the driver with a
 * menu choice or a capability call. The callback reads or changes the controls and clicks a button
 * to end the dialog, and results it sets are read only after the triggering call returns. Dialogs
 * are rendered as text lines for the console, and setup changes are matched to fields by their
 * shown labels. Flash download instead hands the image to the host and follows the driver's
 * progress reports.
 */
#include "window_commands.h"
#include "values.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "hex_loader.h"

namespace qmx::debugger {

namespace {

// Button ids clicked to end a dialog; setup compares the dialog's result against kOk.
constexpr int kOk = 1, kCancel = 2;
// Control ids of the port search dialog: the button is clicked and the list's selection is read in
// setupSearch.
constexpr int kSearchButton = 5043, kPortList = 1009;

// A control text as the user sees it: "&" marks the access key and is not shown.
std::string shown(const char* text) {
    // A null text counts as empty.
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        // "&&" shows as a single '&' while a lone '&' disappears: "&Baud && Rate" shows as "Baud &
        // Rate".
        if (*p == '&' && p[1] == '&') {
            out += '&';
            ++p;
        } else if (*p != '&') {
            out += *p;
        }
    }
    return out;
}

// For matching what the user typed: shown text, lower case, blanks collapsed, no final ':'.
std::string key(const std::string& text) {
    // Example: "  Cache   Code: " becomes "cache code".
    std::string out;
    for (char c : shown(text.c_str())) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == ':')) out.pop_back();
    return out;
}

// The controls whose preceding label static renderDialog holds back as their label.
bool isValueControl(int kind) {
    return kind == QMX_CONTROL_DROPDOWN || kind == QMX_CONTROL_EDIT || kind == QMX_CONTROL_STATIC;
}

// A field the user can name: a check box or radio by its text, a list or value by its label.
struct Field {
    int index;          // into the template's controls
    std::string label;  // as shown
};

// A static with id -1 is a label that names only the very next control, since any other control
// clears it. Check boxes and radios go by their own text. An edit or dropdown without a label is
// left out and so cannot be set by name.
std::vector<Field> fieldsOf(const QmxDialogTemplate& t) {
    std::vector<Field> fields;
    std::string label;
    for (int i = 0; i < t.controlCount; ++i) {
        const QmxDialogControl& c = t.controls[i];
        if (c.kind == QMX_CONTROL_STATIC && c.id == -1) {
            label = shown(c.text);
            continue;
        }
        if (c.kind == QMX_CONTROL_CHECKBOX || c.kind == QMX_CONTROL_RADIO) fields.push_back({i, shown(c.text)});
        if ((c.kind == QMX_CONTROL_DROPDOWN || c.kind == QMX_CONTROL_EDIT) && !label.empty()) fields.push_back({i, label});
        label.clear();
    }
    return fields;
}

// "Baudrate:" with "9600" gives "Baudrate: 9600"; "Port" gives "Port: 9600".
std::string labelled(const std::string& label, const std::string& value) {
    if (label.empty()) return value;
    return label + (label.back() == ':' ? " " : ": ") + value;
}

std::string selectionText(QmxDialog& d, int id) {
    // A negative selection or a missing entry text shows "(none)".
    const int s = d.selection(d.self, id);
    const char* text = s >= 0 ? d.entryText(d.self, id, s) : nullptr;
    return text ? text : "(none)";
}

// The line a field shows now.
std::string fieldLine(QmxDialog& d, const QmxDialogControl& c, const std::string& label) {
    const std::string disabled = d.isEnabled(d.self, c.id) ? "" : " (disabled)";
    switch (c.kind) {
        case QMX_CONTROL_CHECKBOX: return std::string(d.isChecked(d.self, c.id) ? "[x] " : "[ ] ") + shown(c.text) + disabled;
        case QMX_CONTROL_RADIO: return std::string(d.isChecked(d.self, c.id) ? "(*) " : "( ) ") + shown(c.text) + disabled;
        case QMX_CONTROL_DROPDOWN: return labelled(label, selectionText(d, c.id)) + disabled;
        // Edits and statics with ids show their current text, without a disabled mark.
        default: return labelled(label, d.text(d.self, c.id));
    }
}

// The first entry that equals the key, or whose last word equals it, wins at once. Otherwise a
// prefix must pick out exactly one entry: with "1200", "9600" and "19200", "96" picks 9600, while
// "1" prefixes two entries and gives nullopt.
std::optional<int> findEntry(QmxDialog& d, int id, const std::string& wanted) {
    const std::string k = key(wanted);
    const int n = d.entryCount(d.self, id);
    std::vector<int> prefix;
    for (int i = 0; i < n; ++i) {
        const std::string entry = key(d.entryText(d.self, id, i));
        if (entry == k) return i;
        // "3" names "Com 3": the entry's last word.
        const size_t blank = entry.rfind(' ');
        if (blank != std::string::npos && entry.substr(blank + 1) == k) return i;
        if (entry.compare(0, k.size(), k) == 0) prefix.push_back(i);
    }
    if (prefix.size() == 1) return prefix[0];
    return std::nullopt;
}

std::optional<bool> onOff(const std::string& value) {
    const std::string v = key(value);
    if (v == "on" || v == "yes" || v == "1" || v == "checked") return true;
    if (v == "off" || v == "no" || v == "0" || v == "clear") return false;
    return std::nullopt;
}

std::string progressLine(const std::string& label, uint32_t percent) {
    constexpr int kWidth = 30;
    // Percent is capped at 100 for the bar only, and the raw value is printed. 50 fills 15 of the
    // 30 columns.
    const int filled = static_cast<int>(std::min<uint32_t>(percent, 100) * kWidth / 100);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%-12s [%s%s] %3u%%", label.c_str(), std::string(filled, '#').c_str(),
                  std::string(kWidth - filled, ' ').c_str(), percent);
    return buf;
}

}  // namespace

std::vector<std::string> renderDialog(QmxDialog& d) {
    const QmxDialogTemplate& t = *d.dialogTemplate;
    std::vector<std::string> lines{shown(t.caption)};
    std::string label;
    std::string buttons;
    for (int i = 0; i < t.controlCount; ++i) {
        const QmxDialogControl& c = t.controls[i];
        // A label static is held back only when the next control has an id and shows a value;
        // otherwise it prints as a text line of its own.
        const bool labelFollows = i + 1 < t.controlCount && t.controls[i + 1].id != -1 &&
                                  isValueControl(t.controls[i + 1].kind);
        switch (c.kind) {
            case QMX_CONTROL_GROUPBOX:
                if (c.text && *c.text) lines.push_back("  " + shown(c.text));
                break;
            case QMX_CONTROL_STATIC:
                if (c.id == -1 && labelFollows) {
                    label = shown(c.text);
                } else if (c.id == -1) {
                    lines.push_back("    " + shown(c.text));
                } else {
                    lines.push_back("    " + fieldLine(d, c, label));
                    label.clear();
                }
                break;
            case QMX_CONTROL_PUSHBUTTON:
            case QMX_CONTROL_DEFPUSHBUTTON:
                // Buttons gather into one line printed after all fields, such as "  [OK]
                // [Cancel]".
                buttons += (buttons.empty() ? "  [" : " [") + shown(c.text) +
                           (d.isEnabled(d.self, c.id) ? "" : " (disabled)") + "]";
                break;
            case QMX_CONTROL_BITMAP: break;
            default: {
                lines.push_back("    " + fieldLine(d, c, label));
                // A dropdown also lists all its entries, which are the values setup accepts for
                // it.
                if (c.kind == QMX_CONTROL_DROPDOWN) {
                    std::string entries;
                    for (int e = 0; e < d.entryCount(d.self, c.id); ++e)
                        entries += (e ? ", " : "") + std::string(d.entryText(d.self, c.id, e));
                    lines.push_back("      one of: " + entries);
                }
                label.clear();
            }
        }
    }
    if (!buttons.empty()) lines.push_back(buttons);
    return lines;
}

// These names, help() and handles() list the same three commands and must stay in step.
std::vector<CommandName> WindowCommands::names() { return {{"setup", {}}, {"about", {}}, {"flash", {}}}; }

const std::vector<WindowCommands::Help>& WindowCommands::help() {
    static const std::vector<Help> entries{
        {"setup", "setup [FIELD = VALUE, ...] | setup search",
         "Show the driver's Target Setup as a form, or change fields by their labels (\"Baudrate = 9600,\n"
         "Cache Code = on\"); a change is confirmed as the driver asks and the emulator is reconnected.\n"
         "search: close the link, look for the emulator on COM1 to COM8, and connect where it answers."},
        {"about", "about", "Show the driver's About dialog: driver and emulator versions, MCU, type and ID."},
        {"flash", "flash FILE",
         "Download an Intel HEX program to flash as the IDE does: erase, program and verify, as the\n"
         "option string's -O bits 8-10 choose, with the progress bar and the driver's result lines."},
    };
    return entries;
}

bool WindowCommands::handles(const std::string& command) {
    return command == "setup" || command == "about" || command == "flash";
}

bool WindowCommands::fail(const std::string& message) {
    console_.error(message);
    return false;
}

// Every command needs an open session. Only a rest of exactly "search", after trimming, chooses
// the port search. Any command other than setup and about goes to flash, so callers check
// handles() first.
bool WindowCommands::run(const std::string& command, const std::string& rest) {
    if (!session_.isOpen()) return fail("\"" + command + "\" needs an open session.");
    if (command == "setup") return trimmed(rest) == "search" ? setupSearch() : setup(rest);
    if (command == "about") return about();
    return flash(rest);
}

// ---- setup --------------------------------------------------------------------------------

bool WindowCommands::setup(const std::string& rest) {
    hostkit::Host& host = session_.host();
    std::string error;
    bool confirmed = false;
    std::vector<std::pair<std::string, std::string>> changes;
    // `<=` lets an empty rest run once. Empty parts between commas are skipped, so "setup" alone
    // leaves changes empty. The first '=' in a part splits name from value.
    for (size_t start = 0; start <= rest.size();) {
        size_t end = rest.find(',', start);
        if (end == std::string::npos) end = rest.size();
        const std::string part = trimmed(rest.substr(start, end - start));
        start = end + 1;
        if (part.empty()) continue;
        const size_t eq = part.find('=');
        if (eq == std::string::npos) return fail("Usage: setup [FIELD = VALUE, ...] | setup search");
        changes.emplace_back(trimmed(part.substr(0, eq)), trimmed(part.substr(eq + 1)));
    }

    // The callback runs while chooseMenu below opens the dialog, so error and confirmed mean
    // something only after that call.
    host.scriptDialog([&](QmxDialog& d) {
        // With no changes, the form is printed and cancelled, so nothing is taken.
        if (changes.empty()) {
            for (const std::string& line : renderDialog(d)) console_.print(line);
            d.click(d.self, kCancel);
            return;
        }
        const QmxDialogTemplate& t = *d.dialogTemplate;
        const std::vector<Field> fields = fieldsOf(t);
        for (const auto& [name, value] : changes) {
            const std::string k = key(name);
            // An exact label match is preferred, the last one if several match. Only without one
            // do prefix matches count, and then exactly one must match.
            std::vector<const Field*> matches;
            for (const Field& f : fields)
                if (key(f.label) == k) matches = {&f};
            if (matches.empty())
                for (const Field& f : fields)
                    if (key(f.label).compare(0, k.size(), k) == 0) matches.push_back(&f);
            // The first bad change records error and stops the loop. The dialog is then cancelled,
            // which also discards earlier changes of the same command.
            if (matches.size() != 1) {
                error = "setup: " + std::string(matches.empty() ? "no field" : "more than one field") + " \"" + name +
                        "\" (\"setup\" shows the fields).";
                break;
            }
            const QmxDialogControl& c = t.controls[matches[0]->index];
            if (!d.isEnabled(d.self, c.id)) {
                error = "setup: \"" + matches[0]->label + "\" is disabled.";
                break;
            }
            if (c.kind == QMX_CONTROL_DROPDOWN) {
                const std::optional<int> entry = findEntry(d, c.id, value);
                if (!entry) {
                    error = "setup: \"" + value + "\" is not an entry of \"" + matches[0]->label + "\".";
                    break;
                }
                d.select(d.self, c.id, *entry);
            } else if (c.kind == QMX_CONTROL_CHECKBOX || c.kind == QMX_CONTROL_RADIO) {
                const std::optional<bool> on = onOff(value);
                if (!on) {
                    error = "setup: \"" + matches[0]->label + "\" is on or off.";
                    break;
                }
                // A click toggles the control, so it is clicked only when its state differs from
                // the wanted one.
                if ((d.isChecked(d.self, c.id) != 0) != *on) d.click(d.self, c.id);
            } else {
                error = "setup: \"" + matches[0]->label + "\" is shown, not edited.";
                break;
            }
            console_.print("  " + fieldLine(d, c, matches[0]->label));
        }
        if (!error.empty()) {
            d.click(d.self, kCancel);
            return;
        }
        d.click(d.self, kOk);
        // confirmed needs the OK click to have actually ended the dialog with OK, since the driver
        // may keep the dialog open.
        confirmed = d.ended(d.self) && d.result(d.self) == kOk;
    });
    // Counted before the menu, so only message boxes raised by this setup are examined, and the
    // last notification box among them decides.
    const size_t boxesBefore = host.messageBoxes().size();
    host.chooseMenu("Target Settings");
    if (!error.empty()) return fail(error);
    if (!confirmed) return true;
    // The driver asked whether to take the new values; on OK it reconnected.
    bool asked = false;
    const auto boxes = host.messageBoxes();
    for (size_t i = boxesBefore; i < boxes.size(); ++i)
        if (boxes[i].caption == "Target Monitor Notification") asked = boxes[i].answer == QMX_IDOK;
    if (!asked) {
        console_.print("Nothing changed.");
        return true;
    }
    // After an accepted change, a lost link is reported as a failure; otherwise the driver's
    // status text is shown.
    if (session_.linkLost()) return fail("The emulator does not answer with the new settings: the link is down.");
    std::string status = trimmed(session_.statusText());
    console_.print("Status: " + status);
    return true;
}

bool WindowCommands::setupSearch() {
    hostkit::Host& host = session_.host();
    // The search runs only while the link is down: the session ends, the driver's setup
    // request searches, and the session opens again with what it found.
    host.endSession();
    // The options are read before the search so the session reopens with them.
    std::string options = host.storedOptionString();
    // With the virtual emulator, every other COM number is mapped to a path that cannot open, so
    // probing those ports fails and only the session's own port can answer.
    if (session_.virtualEmulator())
        for (int n = 1; n <= 8; ++n)
            if (n != session_.comPort()) host.mapComPort(n, "/nonexistent/COM" + std::to_string(n));  // no such port here
    // Each probe is echoed; the hook captures this and is removed once the search is over.
    host.onComPortOpen = [this](int n) { console_.print("  probing COM" + std::to_string(n)); };
    int found = 0;
    host.scriptDialog([&](QmxDialog& d) {
        console_.print("Searching COM1 to COM8 for the emulator:");
        d.click(d.self, kSearchButton);
        // If the search button is disabled after the click, the port list's selected index plus
        // one is taken as the COM number. Otherwise found stays 0 and the dialog is cancelled.
        if (!d.isEnabled(d.self, kSearchButton)) found = d.selection(d.self, kPortList) + 1;
        d.click(d.self, found ? kOk : kCancel);
    });
    // This setup request brings up the dialog scripted above.
    host.capability(1, options);
    host.onComPortOpen = nullptr;
    console_.print(found ? "An emulator answers on COM" + std::to_string(found) + "."
                         : "No emulator answered on COM1 to COM8.");
    std::string error;
    // The session reopens whether or not a port was found, but the command succeeds only when one
    // was.
    if (!session_.reopen(options, &error)) return fail(error);
    return found != 0;
}

// ---- about --------------------------------------------------------------------------------

bool WindowCommands::about() {
    hostkit::Host& host = session_.host();
    bool shownDialog = false;
    host.scriptDialog([&](QmxDialog& d) {
        shownDialog = true;
        for (const std::string& line : renderDialog(d)) console_.print(line);
        d.click(d.self, kOk);
    });
    host.chooseMenu("About QMX");
    // If the callback never ran, the driver showed no dialog.
    if (!shownDialog) return fail("about: the driver showed no dialog (the target is running).");
    return true;
}

// ---- flash --------------------------------------------------------------------------------

bool WindowCommands::flash(const std::string& rest) {
    const std::string path = trimmed(rest);
    if (path.empty()) return fail("Usage: flash FILE");
    ihex::Image image;
    std::string error;
    if (!readProgram(path, image, &error)) return fail(error);
    std::vector<hostkit::FlashSegment> segments;
    // Each HEX segment passes to the host as its address and bytes.
    for (const ihex::Segment& s : image.segments) segments.push_back({s.address, s.bytes});

    hostkit::Host& host = session_.host();
    host.setFlashImage(std::move(segments));
    const bool terminal = console_.outputIsTerminal();
    std::string label;
    bool complete = false;
    host.onProgress = [&](const hostkit::ProgressUpdate& u) {
        // A job-1 report starts a new phase: its label is kept, and its 100% line may print again.
        // Job-2 reports are ignored.
        if (u.job == 1) {
            label = u.label;
            complete = false;
        }
        if (u.job == 2) return;
        // On a terminal the bar is redrawn in place on each update; otherwise a single line is
        // printed when a phase reaches 100%.
        if (terminal) console_.partial(progressLine(label, u.position), true);
        if (u.position >= 100 && !complete) {
            complete = true;
            if (!terminal) console_.print(progressLine(label, u.position));
        }
    };
    uint32_t result = host.flashErase();
    // Programming and verifying run only after a successful erase, and a nonzero result from
    // either step counts as failure.
    if (result == 0) result = host.flashProgramAndVerify();
    // The hook captures locals by reference, so it is cleared before they go out of scope.
    host.onProgress = nullptr;
    if (result != 0) return fail("Flash download failed.");
    return true;
}

}  // namespace qmx::debugger
