#include "variants/variant.h"

namespace qmx {

const Variant& bondVariant() {
    static const Variant v{
        VariantId::Bond,
        "QmxBond",
        {{'E', 0}, {'F', 1}, {'G', 16}},
        20,
        16,
        {600, 1200, 2400, 4800, 9600, 10473, 11520, 12800, 14400, 16457, 19200, 23040, 28800, 38400, 57600},
        0x11,
        10,
        10,
        10,
        true,
        true,
        10,
        10,
        256,
        true,
        1,
        30,
        true,
        true,
        false,
        "1.02",
        10,
        100,
        0,
        false,
        false, true, false, false,
    };
    return v;
}

}  // namespace qmx
