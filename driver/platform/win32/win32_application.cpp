#include <windows.h>

#include "ui/application.h"

namespace qmx {

namespace {
const char moduleAnchor = 0;  // any address inside this module
}  // namespace

DriverApplication::DriverApplication() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       &moduleAnchor, &module);
    module_ = module;
}

void* driverResourceModule() {
    static DriverApplication application;
    return application.resourceModule();
}

}  // namespace qmx
