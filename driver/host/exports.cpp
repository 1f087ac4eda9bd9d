// The exported C functions. Each forwards to the library's one Driver, which is built when
// the library is loaded and lives until it is unloaded.
#include "host/driver.h"
#include "platform/clock.h"
#include "platform/host_messaging.h"
#include "platform/port_device.h"
#include "variants/variant.h"

namespace {

qmx::Driver& theDriver() {
    static qmx::Driver driver(qmx::shippedVariant(), qmx::makeSystemPortDevice(qmx::systemHostMessaging()),
                              qmx::systemClock(), qmx::systemHostMessaging());
    return driver;
}

// Build the driver at load time, not at the first call, so that its lifetime objects exist
// from load to unload.
struct LoadTimeConstruction {
    LoadTimeConstruction() { theDriver(); }
} loadTimeConstruction;

}  // namespace

extern "C" {

QMX_EXPORT uint32_t AG_Init(uint32_t code, void* value) { return theDriver().AG_Init(code, value); }

QMX_EXPORT uint32_t AG_MemAcc(uint32_t code, uint8_t* buffer, AddressRecord* record, uint32_t count) {
    return theDriver().AG_MemAcc(code, buffer, record, count);
}

QMX_EXPORT uint32_t AG_MemAtt(uint32_t code, uint32_t attribute, AddressRecord* record) {
    return theDriver().AG_MemAtt(code, attribute, record);
}

QMX_EXPORT uint32_t AG_RegAcc(uint32_t code, uint32_t number, void* buffer) {
    return theDriver().AG_RegAcc(code, number, buffer);
}

QMX_EXPORT uint32_t AG_AllReg(uint32_t code, void* record) { return theDriver().AG_AllReg(code, record); }

QMX_EXPORT uint32_t AG_BpInfo(uint32_t code, void* pointer) { return theDriver().AG_BpInfo(code, pointer); }

QMX_EXPORT BreakpointNode* AG_BreakFunc(uint32_t code, uint32_t count, AddressRecord* record, BreakpointNode* node) {
    return theDriver().AG_BreakFunc(code, count, record, node);
}

QMX_EXPORT uint32_t AG_GoStep(uint32_t code, uint32_t count, AddressRecord* record) {
    return theDriver().AG_GoStep(code, count, record);
}

QMX_EXPORT uint32_t AG_Serial(uint32_t code, uint32_t value1, uint32_t value2, uint32_t value3) {
    return theDriver().AG_Serial(code, value1, value2, value3);
}

QMX_EXPORT uint32_t AG_HistFunc(uint32_t code, int32_t index, int32_t direction) {
    return theDriver().AG_HistFunc(code, index, direction);
}

QMX_EXPORT int32_t DllUv3Cap(uint32_t code, void* record) { return theDriver().DllUv3Cap(code, record); }

QMX_EXPORT int32_t EnumUv351(void* record, uint32_t code) { return theDriver().EnumUv351(record, code); }

}  // extern "C"
