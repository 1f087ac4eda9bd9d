/*
 * Picks a message box's answer for when nobody can choose.
 */
#include "platform/host_messaging.h"

namespace qmx {

int defaultMessageBoxAnswer(uint32_t style) {
    switch (style & 0xF) {
        case kMbYesNoCancel: return kIdYes;
        case 0x4: return kIdYes;  // MB_YESNO
        default: return kIdOk;
    }
}

}  // namespace qmx
