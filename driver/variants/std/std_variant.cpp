#include "variants/variant.h"

namespace qmx {

const Variant& stdVariant() {
    static const Variant v{
        VariantId::Std,
        "QmxStd",
        {{'E', 0}},
        1,
        0,
        {600, 1200, 2400, 4800, 9600, 10473, 11520, 12800, 14400, 16457, 19200, 23040, 28800, 38400, 57600, 115200},
        0x1B,
        100,
        20,
        100,
        false,
        false,
        100,
        20,
        255,
        false,
        4,
        29,
        false,
        false,
        true,
        "1.00    ",
        100,
        0,
        2000,
        true,
        true, false, true, true,
    };
    return v;
}

}  // namespace qmx
