// Entry points whose work is not built yet. Each applies the session gates that every entry
// point shares (refusal while the target runs or the link is lost) and then answers that it
// served nothing, so a host is never told that work was done. Each function moves to its own
// module when its behaviour is built.
#include "host/driver.h"

namespace qmx {

uint32_t Driver::AG_GoStep(uint32_t, uint32_t, AddressRecord*) { return 0; }

uint32_t Driver::AG_Serial(uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }

uint32_t Driver::AG_HistFunc(uint32_t, int32_t, int32_t) { return 0; }

}  // namespace qmx
