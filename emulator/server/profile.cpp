#include "profile.h"

#include <algorithm>
#include <map>
#include <ostream>
#include <vector>

namespace qmx::emu {

namespace {

constexpr const char* kUnknownFile = "???";

struct Place {
    std::string file;
    uint32_t line = 0;
};

// The source place a profile gives to the code at `address`: the last line whose code starts
// there (a function's opening line shares its address with the first statement), else the
// function's first line, else line 0 of no file.
Place placeOf(const CodeMap& map, uint16_t address) {
    const uint32_t r = map.rangeAt(address);
    if (r != CodeMap::kNoRange) {
        const CodeMap::Line& l = map.lines()[map.ranges()[r].lines.back()];
        return {map.files()[l.file], l.line};
    }
    const CodeMap::Function& f = map.functions()[map.functionAt(address)];
    if (!f.file.empty()) return {f.file, f.line};
    return {kUnknownFile, 0};
}

std::string fileOf(const CodeMap::Function& f) { return f.file.empty() ? kUnknownFile : f.file; }

}  // namespace

void writeCallgrind(std::ostream& out, const ExecutionTrace& trace, const std::string& command) {
    const CodeMap& map = trace.map();
    const auto& cells = trace.cells();

    struct Body {
        std::map<std::pair<std::string, uint32_t>, uint64_t> self;  // (file, line) -> cycles
        std::vector<const ExecutionTrace::CallEdge*> calls;
    };
    std::map<uint32_t, Body> bodies;  // by function, in CodeMap order
    uint64_t total = 0;
    for (uint32_t a = 0; a < 0x10000; ++a) {
        if (cells[a].cycles == 0) continue;
        const Place p = placeOf(map, uint16_t(a));
        bodies[map.functionAt(uint16_t(a))].self[{p.file, p.line}] += cells[a].cycles;
        total += cells[a].cycles;
    }
    for (const ExecutionTrace::CallEdge& e : trace.callEdges())
        if (e.calls > 0) bodies[map.functionAt(e.site)].calls.push_back(&e);
    for (auto& [index, body] : bodies)
        std::stable_sort(body.calls.begin(), body.calls.end(),
                         [](const ExecutionTrace::CallEdge* a, const ExecutionTrace::CallEdge* b) { return a->site < b->site; });

    out << "# callgrind format\nversion: 1\ncreator: qmx-emu\ncmd: " << command
        << "\npositions: line\nevents: Cycles\nsummary: " << total << "\n";
    for (const auto& [index, body] : bodies) {
        const CodeMap::Function& f = map.functions()[index];
        const std::string home = fileOf(f);
        out << "\nfl=" << home << "\nfn=" << f.name << "\n";
        // Lines of the function's own file first, then any other file's (code from an included
        // file) under fi=, back to its own with fe=.
        std::string current = home;
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& [place, cycles] : body.self) {
                if ((place.first == home) != (pass == 0)) continue;
                if (place.first != current) {
                    out << "fi=" << place.first << "\n";
                    current = place.first;
                }
                out << place.second << " " << cycles << "\n";
            }
        }
        if (current != home) out << "fe=" << home << "\n";
        for (const ExecutionTrace::CallEdge* e : body.calls) {
            const CodeMap::Function& callee = map.functions()[e->callee];
            const Place from = placeOf(map, e->site);
            if (from.file != home) out << "fi=" << from.file << "\n";
            out << "cfi=" << fileOf(callee) << "\ncfn=" << callee.name << "\ncalls=" << e->calls << " " << callee.line
                << "\n"
                << from.line << " " << e->inclusive << "\n";
            if (from.file != home) out << "fe=" << home << "\n";
        }
    }
    out << "\ntotals: " << total << "\n";
}

}  // namespace qmx::emu
