/*
 * Holds a dialog's control state and turns user actions into handler calls. The constructor copies
 * every template control into a Control record, and the accessors then look controls up by id.
 * click and select change a control's state first and then call the virtual handlers. All user
 * actions are ignored once end has run. fillCView exposes the same methods to a C host through
 * capture-free lambdas that receive this object as `self`.
 */
#include "ui/dialog_model.h"

namespace qmx {

namespace {
// These are returned by reference for unknown ids, so callers always get a reference that stays
// valid.
const std::vector<std::string> kNoEntries;
const std::string kNoText;
}  // namespace

DialogModel::DialogModel(const QmxDialogTemplate& dialogTemplate) : template_(dialogTemplate) {
    controls_.reserve(dialogTemplate.controlCount);
    for (int i = 0; i < dialogTemplate.controlCount; ++i) {
        Control c;
        c.spec = dialogTemplate.controls[i];
        // A null template text becomes "", so text() never has to deal with a null string.
        c.text = c.spec.text ? c.spec.text : "";
        controls_.push_back(std::move(c));
    }
    // This runs after controls_ is filled. The C view holds `this`, which is why copying is
    // deleted.
    fillCView();
}

void DialogModel::onCommand(int id) {
    // OK and Cancel end the dialog with their own id as the result; any other id does nothing
    // here.
    if (id == kIdOkButton) end(kIdOkButton);
    if (id == kIdCancelButton) end(kIdCancelButton);
}

void DialogModel::click(int id) {
    Control* c = find(id);
    // Unknown ids, disabled controls and actions after end are dropped without calling a handler.
    if (ended_ || !c || !c->enabled) return;
    if (c->spec.kind == QMX_CONTROL_CHECKBOX) {
        c->checked = !c->checked;
    } else if (c->spec.kind == QMX_CONTROL_RADIO) {
        // This also clears the clicked radio itself, then sets it; radios in other groups are
        // untouched.
        for (Control& other : controls_)
            if (other.spec.kind == QMX_CONTROL_RADIO && other.spec.group == c->spec.group) other.checked = false;
        c->checked = true;
    } else if (c->spec.kind != QMX_CONTROL_PUSHBUTTON && c->spec.kind != QMX_CONTROL_DEFPUSHBUTTON) {
        // Static text, group boxes and drop-downs reach no handler through a click.
        return;
    }
    onCommand(id);
}

void DialogModel::select(int id, int index) {
    Control* c = find(id);
    if (ended_ || !c || !c->enabled || c->spec.kind != QMX_CONTROL_DROPDOWN) return;
    // An out-of-range index leaves the old selection and calls no handler.
    if (index < 0 || index >= static_cast<int>(c->entries.size())) return;
    c->selection = index;
    onSelectionChange(id);
}

bool DialogModel::checked(int id) const { const Control* c = find(id); return c && c->checked; }
void DialogModel::setChecked(int id, bool on) { if (Control* c = find(id)) c->checked = on; }
bool DialogModel::enabled(int id) const { const Control* c = find(id); return c && c->enabled; }
void DialogModel::setEnabled(int id, bool on) { if (Control* c = find(id)) c->enabled = on; }

const std::vector<std::string>& DialogModel::entries(int id) const {
    const Control* c = find(id);
    return c ? c->entries : kNoEntries;
}
void DialogModel::setEntries(int id, std::vector<std::string> entries) {
    // New entries drop the old selection, because its index may not exist in the new list.
    if (Control* c = find(id)) { c->entries = std::move(entries); c->selection = -1; }
}
int DialogModel::selection(int id) const { const Control* c = find(id); return c ? c->selection : -1; }
void DialogModel::setSelection(int id, int index) {
    Control* c = find(id);
    if (!c) return;
    // Unlike select, an out-of-range index is not ignored: it clears the selection to -1.
    c->selection = (index >= 0 && index < static_cast<int>(c->entries.size())) ? index : -1;
}
const std::string& DialogModel::text(int id) const { const Control* c = find(id); return c ? c->text : kNoText; }
void DialogModel::setText(int id, std::string text) { if (Control* c = find(id)) c->text = std::move(text); }

DialogModel::Control* DialogModel::find(int id) {
    // Id -1 never matches, so unnamed labels cannot be found. With duplicate ids the first control
    // wins.
    for (Control& c : controls_) if (c.spec.id == id && id != -1) return &c;
    return nullptr;
}
const DialogModel::Control* DialogModel::find(int id) const {
    for (const Control& c : controls_) if (c.spec.id == id && id != -1) return &c;
    return nullptr;
}

void DialogModel::fillCView() {
    cView_.dialogTemplate = &template_;
    cView_.self = this;
    // Capture-free lambdas convert to the plain function pointers of QmxDialog, and bools come
    // back as 0 or 1.
    cView_.isChecked = [](void* p, int32_t id) -> int32_t { return static_cast<DialogModel*>(p)->checked(id); };
    cView_.isEnabled = [](void* p, int32_t id) -> int32_t { return static_cast<DialogModel*>(p)->enabled(id); };
    cView_.entryCount = [](void* p, int32_t id) -> int32_t {
        return static_cast<int32_t>(static_cast<DialogModel*>(p)->entries(id).size());
    };
    cView_.entryText = [](void* p, int32_t id, int32_t index) -> const char* {
        const auto& e = static_cast<DialogModel*>(p)->entries(id);
        // Out-of-range indexes give null rather than reading past the vector.
        return (index >= 0 && index < static_cast<int32_t>(e.size())) ? e[index].c_str() : nullptr;
    };
    cView_.selection = [](void* p, int32_t id) -> int32_t { return static_cast<DialogModel*>(p)->selection(id); };
    // The pointer stays valid only until the next setText on that control.
    cView_.text = [](void* p, int32_t id) -> const char* { return static_cast<DialogModel*>(p)->text(id).c_str(); };
    cView_.click = [](void* p, int32_t id) { static_cast<DialogModel*>(p)->click(id); };
    cView_.select = [](void* p, int32_t id, int32_t index) { static_cast<DialogModel*>(p)->select(id, index); };
    cView_.close = [](void* p) { static_cast<DialogModel*>(p)->close(); };
    cView_.ended = [](void* p) -> int32_t { return static_cast<DialogModel*>(p)->ended(); };
    cView_.result = [](void* p) -> int32_t { return static_cast<DialogModel*>(p)->result(); };
}

}  // namespace qmx
