// The application object of the library's windowing layer. It adds no behaviour; it marks
// where the library's own resources (dialog templates) come from.
#pragma once

namespace qmx {

class DriverApplication {
public:
    DriverApplication();
    // The module that holds the dialog templates (the DLL's instance handle on Windows).
    void* resourceModule() const { return module_; }

private:
    void* module_ = nullptr;
};

}  // namespace qmx
