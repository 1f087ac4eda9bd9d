#include <windows.h>

#include "ui/application.h"

namespace qmx {

namespace {
const char moduleAnchor = 0;  // any address inside this module
}  // namespace

// The DLL that holds this code, and with it the dialog templates.
void* driverResourceModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       &moduleAnchor, &module);
    return module;
}

DriverApplication::DriverApplication() = default;

}  // namespace qmx
