/*
 * Builds the per-address tables that coverage and profiling read: which function owns each code
 * address and which C lines each instruction counts for. The linker map's labels claim code first,
 * then the debug file's functions overwrite their own addresses, so later claims win. Line records
 * are then grouped by address into ranges that end at the next record or at the function's end.
 * Functions still lacking a line take one from their first range, interrupt routines take over
 * their vectors, and addUnnamedFunctions runs last to fill every remaining gap.
 */
#include "code_map.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

namespace qmx::emu {

namespace {

// Marks an address no function has claimed yet; addUnnamedFunctions looks for exactly this value.
constexpr uint32_t kNone = 0xFFFFFFFF;

// The buffer of 8 fits "0x", four hex digits and the terminator, which the 16-bit mask guarantees.
std::string hexAddress(uint32_t address) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", address & 0xFFFF);
    return text;
}

// `file` as the debug file names it, made absolute when it can be found.
std::string resolveSource(const std::string& file, const std::vector<std::string>& sourceDirs) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path name(file);
    // An absolute name is returned as it is, without checking that the file exists.
    if (name.is_absolute()) return file;
    std::vector<fs::path> candidates;
    for (const std::string& dir : sourceDirs) candidates.push_back(fs::path(dir) / name);
    // The working directory is tried only after every source directory.
    candidates.push_back(name);
    for (const fs::path& candidate : candidates) {
        if (fs::is_regular_file(candidate, ec)) {
            const fs::path full = fs::weakly_canonical(fs::absolute(candidate, ec), ec);
            if (!ec) return full.string();
        }
    }
    // When no candidate is a regular file, or canonicalising one fails, the debug file's own name
    // is kept.
    return file;
}

}  // namespace

// Nothing is claimed here, so addUnnamedFunctions makes a single function "0x0000" covering
// 0x0000-0xFFFF.
CodeMap::CodeMap() : functionAt_(0x10000, kNone), rangeAt_(0x10000, kNoRange) { addUnnamedFunctions(); }

CodeMap::CodeMap(const cdb::DebugInfo* debug, const cdb::DebugInfo* linkerMap,
                 const std::vector<std::string>& sourceDirs)
    : functionAt_(0x10000, kNone), rangeAt_(0x10000, kNoRange) {
    // Overwrites any earlier owner and stops at 0xFFFF.
    auto claim = [&](uint32_t start, uint32_t end, uint32_t index) {
        for (uint32_t a = start; a <= end && a < 0x10000; ++a) functionAt_[a] = index;
    };

    // The map's labels first, each up to the next one: the debug file's functions claim their
    // own code over them.
    if (linkerMap) {
        const auto& labels = linkerMap->codeLabels;
        for (size_t k = 0; k < labels.size(); ++k) {
            const cdb::CodeLabel& label = labels[k];
            // Labels past code space are skipped, as is a label at the same address as the one
            // before it, so the first name there keeps the code.
            if (label.address > 0xFFFF || (k > 0 && labels[k - 1].address == label.address)) continue;
            // A label named like a debug function that has a start address is skipped: that
            // function claims its own code below.
            const bool known = debug && std::any_of(debug->functions.begin(), debug->functions.end(),
                                                    [&](const cdb::Function& f) { return f.name == label.name && f.start; });
            if (known) continue;
            Function f;
            f.name = label.name;
            f.start = label.address;
            f.end = 0xFFFF;
            // The label runs up to the next label with a higher address, or to 0xFFFF if there is
            // none; for example, labels at 0x0100 and 0x0140 give 0x0100-0x013F.
            for (size_t n = k + 1; n < labels.size(); ++n)
                if (labels[n].address > label.address) {
                    f.end = std::min<uint32_t>(labels[n].address - 1, 0xFFFF);
                    break;
                }
            claim(f.start, f.end, uint32_t(functions_.size()));
            functions_.push_back(f);
        }
    }
    // With no debug file, files, lines and ranges stay empty.
    if (!debug) {
        addUnnamedFunctions();
        return;
    }

    std::map<std::string, uint32_t> fileIndex;
    // Each distinct file name is resolved once; its index into files_ is reused for every later
    // record.
    auto fileOf = [&](const std::string& name) {
        auto it = fileIndex.find(name);
        if (it != fileIndex.end()) return it->second;
        const uint32_t index = uint32_t(files_.size());
        files_.push_back(resolveSource(name, sourceDirs));
        fileIndex.emplace(name, index);
        return index;
    };

    std::vector<uint32_t> described;  // indexes of the debug file's functions
    for (const cdb::Function& d : debug->functions) {
        // Functions with no start or end, an end before the start, or a start beyond code space
        // are dropped; the end is clamped to 0xFFFF.
        if (!d.start || !d.end || *d.end < *d.start || *d.start > 0xFFFF) continue;
        Function f;
        f.name = d.name;
        f.start = *d.start;
        f.end = std::min<uint32_t>(*d.end, 0xFFFF);
        f.described = true;
        f.isr = d.isr;
        f.isrNumber = d.isrNumber;
        described.push_back(uint32_t(functions_.size()));
        claim(f.start, f.end, uint32_t(functions_.size()));
        functions_.push_back(f);
    }
    auto describedAt = [&](uint32_t address) -> Function* {
        const uint32_t i = address < 0x10000 ? functionAt_[address] : kNone;
        return i != kNone && functions_[i].described ? &functions_[i] : nullptr;
    };

    // Line records grouped by address, in the debug file's order within each address.
    std::vector<const cdb::LineRecord*> records;
    for (const cdb::LineRecord& r : debug->lines)
        if (r.address <= 0xFFFF) records.push_back(&r);
    // The stable sort keeps the debug file's order within an address, which Range::lines relies
    // on: its last entry receives the profile's cycles.
    std::stable_sort(records.begin(), records.end(),
                     [](const cdb::LineRecord* a, const cdb::LineRecord* b) { return a->address < b->address; });
    // Maps each (file, line) pair to a single entry in lines_.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> lineIndex;
    for (size_t i = 0; i < records.size();) {
        const uint32_t start = records[i]->address;
        size_t j = i;
        Range range;
        range.start = start;
        for (; j < records.size() && records[j]->address == start; ++j) {
            const std::pair<uint32_t, uint32_t> key{fileOf(records[j]->file), records[j]->line};
            auto it = lineIndex.find(key);
            if (it == lineIndex.end()) {
                it = lineIndex.emplace(key, uint32_t(lines_.size())).first;
                lines_.push_back({key.first, key.second});
            }
            if (std::find(range.lines.begin(), range.lines.end(), it->second) == range.lines.end())
                range.lines.push_back(it->second);
        }
        // Inside a debug function the range ends at whichever comes first, the function's end or
        // the next record; for a function 0x0200-0x0250 with a record at 0x0240 and the next at
        // 0x0300, it covers 0x0240-0x0250.
        if (Function* f = describedAt(start)) {
            range.end = f->end + 1;
            if (j < records.size()) range.end = std::min(range.end, records[j]->address);
            // At the function's start address, the lowest line among the records there becomes the
            // function's line, with that line's file.
            if (f->line == 0 && start == f->start) {
                for (uint32_t l : range.lines)
                    if (f->line == 0 || lines_[l].line < f->line) {
                        f->line = lines_[l].line;
                        f->file = files_[lines_[l].file];
                    }
            }
        } else {
            range.end = start + 1;  // outside the functions: the one instruction at its address
        }
        for (uint32_t a = range.start; a < range.end; ++a) rangeAt_[a] = uint32_t(ranges_.size());
        ranges_.push_back(std::move(range));
        i = j;
    }
    // A function whose start has no line record takes the file and line of its first range.
    for (uint32_t i : described) {
        Function& f = functions_[i];
        if (f.line != 0) continue;
        // Takes the first covered address in the function; if none is covered, line stays 0 and
        // file stays empty.
        for (uint32_t a = f.start; a <= f.end; ++a) {
            if (rangeAt_[a] == kNoRange) continue;
            const Line& l = lines_[ranges_[rangeAt_[a]].lines.front()];
            f.line = l.line;
            f.file = files_[l.file];
            break;
        }
    }

    // An interrupt routine owns its vector's jump, where the debug file leaves it to no function.
    for (uint32_t i : described) {
        const Function& f = functions_[i];
        if (!f.isr || f.isrNumber < 0 || f.isrNumber > 31) continue;
        // Source n's vector is at 3 + 8n, so source 1 gives 0x000B; the three bytes cover a long
        // jump.
        const uint32_t vector = 3 + 8 * uint32_t(f.isrNumber);
        for (uint32_t a = vector; a < vector + 3; ++a)
            if (!describedAt(a)) functionAt_[a] = i;
    }
    addUnnamedFunctions();
}

void CodeMap::addUnnamedFunctions() {
    // Each maximal run of unclaimed addresses becomes one function named after its first address,
    // so every address ends up with an owner.
    for (uint32_t a = 0; a < 0x10000;) {
        if (functionAt_[a] != kNone) {
            ++a;
            continue;
        }
        Function f;
        f.name = hexAddress(a);
        f.start = a;
        const uint32_t index = uint32_t(functions_.size());
        while (a < 0x10000 && functionAt_[a] == kNone) functionAt_[a++] = index;
        f.end = a - 1;
        functions_.push_back(f);
    }
}

}  // namespace qmx::emu
