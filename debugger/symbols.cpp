/*
 * Builds the debugger's view of a compiled program from a cdb::DebugInfo. assign turns the raw
 * line records into a sorted table of LineRange entries, one per distinct start address and each
 * clipped to its function. The line, breakpoint and function queries are answered from that table
 * and from the raw records. Source files are read on demand by loadSource and cached, along with
 * files that could not be opened, in mutable maps, so const queries such as isHeaderLine may touch
 * the disk once per file. Variable and struct lookups scan the info's vectors on each call.
 */
#include "symbols.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace qmx::debugger {

// Resets to an empty program; directory_ keeps its value until the next assign sets it again.
void ProgramSymbols::clear() {
    info_ = {};
    ranges_.clear();
    sources_.clear();
    missing_.clear();
    origin_.clear();
}

void ProgramSymbols::assign(cdb::DebugInfo info, const std::string& directory, const std::string& origin) {
    clear();
    info_ = std::move(info);
    directory_ = directory;
    origin_ = origin;
    // One range per distinct start address: the first record there names the line (a
    // function's opening line shares its address with the first statement).
    std::vector<const cdb::LineRecord*> records;
    for (const cdb::LineRecord& r : info_.lines) records.push_back(&r);
    // stable_sort keeps records that share an address in their debug-file order, which decides
    // which record counts as the first one at that address.
    std::stable_sort(records.begin(), records.end(),
                     [](const cdb::LineRecord* a, const cdb::LineRecord* b) { return a->address < b->address; });
    for (size_t i = 0; i < records.size(); ++i) {
        // Only the first record at each address opens a range, so ranges_ comes out sorted by
        // start with unique starts; lineAt's binary search relies on this.
        if (i > 0 && records[i]->address == records[i - 1]->address) continue;
        const cdb::Function* f = functionAt(records[i]->address);
        if (!f) continue;  // initialisers run by the startup code: no function to stop in
        // The end starts at the function's last byte plus one, so a function's final line never
        // runs into the next function's code. The next distinct address may shorten it below.
        LineRange r{records[i]->file, records[i]->line, records[i]->address, *f->end + 1};
        // A function whose first statement needs no prologue starts at that statement's
        // code: the statement names the address, as a stop there shows it, not the header.
        if (r.start == *f->start) {
            // Only records of the range's own file at this same address are weighed. Sorting puts
            // the lowest line first, and that line replaces the first record's line even when no
            // header is dropped.
            std::vector<uint32_t> lines;
            for (size_t j = i; j < records.size() && records[j]->address == r.start; ++j)
                if (records[j]->file == r.file) lines.push_back(records[j]->line);
            std::sort(lines.begin(), lines.end());
            if (lines.size() > 1 && isHeaderLine(*f, r.file, lines[0])) r.line = lines[1];
            else if (!lines.empty()) r.line = lines[0];
        }
        // Records are sorted, so the first later record with another address is the next line
        // start. The range ends there or at the function's end, whichever is lower.
        for (size_t j = i + 1; j < records.size(); ++j)
            if (records[j]->address != r.start) {
                r.end = std::min(r.end, records[j]->address);
                break;
            }
        ranges_.push_back(r);
    }
}

// Linear scan in vector order with both ends inclusive; a function lacking a start or an end never
// matches, and the first function covering pc wins.
const cdb::Function* ProgramSymbols::functionAt(uint32_t pc) const {
    for (const cdb::Function& f : info_.functions)
        if (f.start && f.end && pc >= *f.start && pc <= *f.end) return &f;
    return nullptr;
}

// Functions without a start address are skipped, so a name known only from a declaration does not
// resolve.
const cdb::Function* ProgramSymbols::function(const std::string& name) const {
    for (const cdb::Function& f : info_.functions)
        if (f.name == name && f.start) return &f;
    return nullptr;
}

std::string ProgramSymbols::symbolize(uint32_t address) const {
    const cdb::Function* f = functionAt(address);
    if (!f) {
        // This catches a function that has a start but no end, which functionAt cannot match; for
        // such a function only its exact start address symbolizes.
        for (const cdb::Function& g : info_.functions)
            if (g.start && *g.start == address) f = &g;
    }
    if (!f) return {};
    if (address == *f->start) return f->name;
    // The offset is decimal: address 0x105 in a function starting at 0x100 gives "main+5".
    return f->name + "+" + std::to_string(address - *f->start);
}

std::optional<LineRange> ProgramSymbols::lineAt(uint32_t pc) const {
    // upper_bound finds the first range starting after pc, so the one before it is the last range
    // starting at or before pc. pc must still lie before that range's end, so gaps between
    // functions give nullopt.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), pc,
                               [](uint32_t a, const LineRange& r) { return a < r.start; });
    if (it == ranges_.begin()) return std::nullopt;
    --it;
    if (pc >= it->end) return std::nullopt;
    return *it;
}

std::optional<LineRange> ProgramSymbols::lineStartingAt(uint32_t pc) const {
    std::optional<LineRange> r = lineAt(pc);
    if (r && r->start == pc) return r;
    return std::nullopt;
}

std::vector<LineRange> ProgramSymbols::rangesOf(const std::string& file, uint32_t line, uint32_t* actualLine,
                                                std::string* actualFile) const {
    // An empty file name means defaultFile(), which is itself empty when there are no line
    // records.
    const std::string f = file.empty() ? defaultFile() : file;
    uint32_t best = 0;
    for (const LineRange& r : ranges_)
        if (r.file == f && r.line >= line && (best == 0 || r.line < best)) best = r.line;
    // A line that only shares an address with another one has no range of its own.
    for (const cdb::LineRecord& rec : info_.lines)
        if (rec.file == f && rec.line >= line && (best == 0 || rec.line < best) && functionAt(rec.address))
            best = rec.line;
    std::vector<LineRange> out;
    if (best == 0) return out;
    // Each record of the chosen line contributes the range that starts exactly at its address.
    // That range keeps the line number assign gave it, which may be another line sharing the
    // address. Duplicate starts are dropped, so a line compiled into several places yields one
    // range per place.
    for (const cdb::LineRecord& rec : info_.lines) {
        if (rec.file != f || rec.line != best) continue;
        std::optional<LineRange> r = lineAt(rec.address);
        if (!r || r->start != rec.address) continue;
        if (std::none_of(out.begin(), out.end(), [&](const LineRange& o) { return o.start == r->start; }))
            out.push_back(*r);
    }
    std::sort(out.begin(), out.end(), [](const LineRange& a, const LineRange& b) { return a.start < b.start; });
    // The out-parameters are written only when a line was found; on an empty result they keep
    // their old values.
    if (actualLine) *actualLine = best;
    if (actualFile) *actualFile = f;
    return out;
}

// Both bounds are inclusive, and the results follow ranges_ order, so they are ascending.
std::vector<uint32_t> ProgramSymbols::lineStartsWithin(uint32_t from, uint32_t to) const {
    std::vector<uint32_t> out;
    for (const LineRange& r : ranges_)
        if (r.start >= from && r.start <= to) out.push_back(r.start);
    return out;
}

std::optional<LineRange> ProgramSymbols::firstLineOf(const cdb::Function& f) const {
    // A function with no start, or whose start opens no range, has no first line.
    if (!f.start) return std::nullopt;
    return lineStartingAt(*f.start);
}

bool ProgramSymbols::isHeaderLine(const cdb::Function& f, const std::string& file, uint32_t line) const {
    const std::optional<std::string> text = sourceLine(file, line);
    // Without the source, the lowest of several lines at the function's start is taken for
    // its header, as SDCC writes one for most functions.
    if (!text) return true;
    // Each occurrence of the name is tried: it must not follow a letter, digit or underscore, and
    // after optional blanks a '(' must come next. "void main (void)" matches, "domain(" fails the
    // word test, and "mainloop(" has no '(' after "main".
    for (size_t at = text->find(f.name); at != std::string::npos; at = text->find(f.name, at + 1)) {
        const bool startsWord = at == 0 || !(std::isalnum(static_cast<unsigned char>((*text)[at - 1])) || (*text)[at - 1] == '_');
        size_t after = at + f.name.size();
        while (after < text->size() && std::isspace(static_cast<unsigned char>((*text)[after]))) ++after;
        if (startsWord && after < text->size() && (*text)[after] == '(') return true;
    }
    return false;
}

std::optional<uint32_t> ProgramSymbols::declarationLine(const cdb::Function& f) const {
    std::optional<uint32_t> line;
    std::string file;
    if (!f.start) return line;
    // The lowest line among the records at the function's exact start address, from whichever file
    // carries it; on ties the first one seen is kept.
    for (const cdb::LineRecord& rec : info_.lines)
        if (rec.address == *f.start && (!line || rec.line < *line)) {
            line = rec.line;
            file = rec.file;
        }
    // A function whose first record is a statement has no header line of its own.
    if (line && !isHeaderLine(f, file, *line)) return std::nullopt;
    return line;
}

std::optional<LineRange> ProgramSymbols::bodyStart(const cdb::Function& f) const {
    const std::optional<LineRange> first = firstLineOf(f);
    const std::optional<uint32_t> declared = declarationLine(f);
    // Without a first line or a header there is nothing to skip, so the function's start is
    // returned as it is.
    if (!first || !declared) return first;
    // The first statement: the lowest address of a later line of the function's file.
    const cdb::LineRecord* best = nullptr;
    for (const cdb::LineRecord& rec : info_.lines) {
        // Candidates lie in the first line's file, below the header in the text, and within the
        // function's inclusive address span. The lowest address wins, and ties go to the lower
        // line.
        if (rec.file != first->file || rec.line <= *declared || rec.address < *f.start || rec.address > *f.end) continue;
        if (!best || rec.address < best->address || (rec.address == best->address && rec.line < best->line)) best = &rec;
    }
    if (!best) return first;
    std::optional<LineRange> r = lineAt(best->address);
    // The chosen record must open a range. Its line then replaces the range's line, since the
    // range may be named after another line at that address.
    if (!r || r->start != best->address) return first;
    r->line = best->line;
    return r;
}

// Each file appears once, in the order of its first line record.
std::vector<std::string> ProgramSymbols::files() const {
    std::vector<std::string> out;
    for (const cdb::LineRecord& r : info_.lines)
        if (std::find(out.begin(), out.end(), r.file) == out.end()) out.push_back(r.file);
    return out;
}

std::string ProgramSymbols::defaultFile() const {
    // The file that holds main, else the first one.
    if (const cdb::Function* m = function("main"))
        if (std::optional<LineRange> r = firstLineOf(*m)) return r->file;
    const std::vector<std::string> all = files();
    return all.empty() ? std::string() : all.front();
}

// The cache is checked first, and a file that failed once is not retried until clear(). The path
// under directory_ is tried before the name as given.
const std::vector<std::string>* ProgramSymbols::loadSource(const std::string& file) const {
    auto it = sources_.find(file);
    if (it != sources_.end()) return &it->second;
    if (missing_.count(file)) return nullptr;
    for (const std::string& candidate : {directory_ + "/" + file, file}) {
        std::ifstream in(candidate);
        if (!in) continue;
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // A trailing carriage return is stripped, so CRLF files print and compare like LF
            // files.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        // References to std::map values stay valid across later insertions, so the returned
        // pointer lasts until clear().
        return &(sources_[file] = std::move(lines));
    }
    missing_[file] = true;
    return nullptr;
}

std::optional<std::string> ProgramSymbols::sourceLine(const std::string& file, uint32_t line) const {
    const std::vector<std::string>* lines = loadSource(file);
    if (!lines || line == 0 || line > lines->size()) return std::nullopt;
    return (*lines)[line - 1];
}

size_t ProgramSymbols::sourceLineCount(const std::string& file) const {
    const std::vector<std::string>* lines = loadSource(file);
    return lines ? lines->size() : 0;
}

const cdb::Symbol* ProgramSymbols::variable(const std::string& name, const cdb::Function* scope) const {
    const cdb::Symbol* found = nullptr;
    // Among matching locals, the highest level wins. For a function of File scope, the local's
    // module must also match, since static functions in different files can share a name.
    if (scope) {
        // The innermost block's symbol wins; SDCC names a function's locals by the function.
        for (const cdb::Symbol& s : info_.symbols)
            if (s.scope == cdb::Scope::Local && s.name == name && s.function == scope->name &&
                (scope->scope != cdb::Scope::File || s.module == scope->module) && (!found || s.level > found->level))
                found = &s;
        if (found) return found;
        // The statics of the function's own file, whether the function itself is static or not.
        for (const cdb::Symbol& s : info_.symbols)
            if (s.scope == cdb::Scope::File && s.name == name && s.module == scope->definedIn) return &s;
    }
    // Globals are searched after the scope's locals and own-file statics and before any other
    // file's static.
    for (const cdb::Symbol& s : info_.symbols)
        if (s.scope == cdb::Scope::Global && s.name == name) return &s;
    if (!scope)  // outside any function a file static is still worth finding
        for (const cdb::Symbol& s : info_.symbols)
            if (s.scope == cdb::Scope::File && s.name == name) return &s;
    return nullptr;
}

// Prefers the struct of the given module; otherwise it takes the first one with that name, or
// nullptr when none has it.
const cdb::Struct* ProgramSymbols::structNamed(const std::string& name, const std::string& module) const {
    const cdb::Struct* any = nullptr;
    for (const cdb::Struct& s : info_.structs) {
        if (s.name != name) continue;
        if (s.module == module) return &s;
        if (!any) any = &s;
    }
    return any;
}

}  // namespace qmx::debugger
