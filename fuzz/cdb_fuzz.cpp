// SDCC debug-file and linker-map readers: any .cdb text reads, each record it cannot take
// skipped with a warning that names the source and a line; what reads has C spellings and
// sizes for each type, and survives being filled in from a map. A map either reads or gives
// an error that names the source.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "cdb/cdb.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "cdb: %s %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    qmx::cdb::DebugInfo info;
    try {
        info = qmx::cdb::parseString(text, "in.cdb");
    } catch (const qmx::cdb::Error& e) {
        fail("a record's fault was not confined to it:", e.what());
    }
    for (const std::string& message : info.warnings) {
        if (message.rfind("in.cdb:", 0) != 0) fail("warning does not name the source:", message);
        const std::size_t digits = message.find_first_not_of("0123456789", 7);
        if (digits == 7 || digits == std::string::npos || message[digits] != ':')
            fail("warning does not name a line:", message);
    }
    qmx::cdb::DebugInfo map;
    try {
        std::istringstream in(text);
        map = qmx::cdb::parseMap(in, "in.map");
    } catch (const qmx::cdb::Error& e) {
        if (std::string(e.what()).rfind("in.map", 0) != 0) fail("map error does not name the source:", e.what());
    }
    qmx::cdb::fillFromMap(info, map);
    for (const qmx::cdb::Symbol& s : info.symbols) {
        if (s.type.chain.empty()) fail("a symbol without a type:", s.name);
        (void)qmx::cdb::typeName(s.type);
        for (size_t i = 0; i < s.type.chain.size(); ++i) (void)qmx::cdb::sizeFrom(s.type, i, info.structs, s.module);
    }
    for (const qmx::cdb::Function& f : info.functions) (void)qmx::cdb::typeName(f.type, 1);
    return 0;
}
