/*
 * Writes a traced run as lcov tracefile records. A count for each map line is first derived from
 * the code map's address ranges and the trace's execution counts per address. After that, one
 * record per source file follows in path order: TN and SF, then FN and FNDA lines with their
 * totals, then DA lines with their totals, and finally end_of_record.
 */
#include "coverage.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <vector>

namespace qmx::emu {

void writeLcov(std::ostream& out, const ExecutionTrace& trace, const std::string& testName) {
    const CodeMap& map = trace.map();
    const auto& cells = trace.cells();

    // A line's count: the most any instruction of its code ran.
    std::vector<uint64_t> lineCount(map.lines().size(), 0);
    // A range covers the addresses from start up to, but not including, end. Its busiest address
    // gives the count, which is raised onto each map line the range lists, so a line shared by
    // ranges run 3 and 7 times gets 7.
    for (const CodeMap::Range& r : map.ranges()) {
        uint64_t most = 0;
        for (uint32_t a = r.start; a < r.end; ++a) most = std::max(most, cells[a].executions);
        for (uint32_t l : r.lines) lineCount[l] = std::max(lineCount[l], most);
    }

    std::string name = testName;
    for (char& c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) c = '_';

    // Files in name order, each with its lines in order and its functions in address order.
    std::vector<uint32_t> files(map.files().size());
    for (uint32_t i = 0; i < files.size(); ++i) files[i] = i;
    std::sort(files.begin(), files.end(), [&](uint32_t a, uint32_t b) { return map.files()[a] < map.files()[b]; });
    for (uint32_t file : files) {
        const std::string& path = map.files()[file];
        out << "TN:" << name << "\nSF:" << path << "\n";
        std::vector<uint32_t> functions;
        for (uint32_t i = 0; i < map.functions().size(); ++i) {
            const CodeMap::Function& f = map.functions()[i];
            if (f.described && f.line != 0 && f.file == path) functions.push_back(i);
        }
        size_t hit = 0;
        for (uint32_t i : functions) out << "FN:" << map.functions()[i].line << "," << map.functions()[i].name << "\n";
        for (uint32_t i : functions) {
            out << "FNDA:" << trace.entries()[i] << "," << map.functions()[i].name << "\n";
            if (trace.entries()[i] > 0) ++hit;
        }
        out << "FNF:" << functions.size() << "\nFNH:" << hit << "\n";

        std::map<uint32_t, uint64_t> lines;  // line -> count
        // Several map lines can carry the same source line of this file. The std::map merges them,
        // keeping the larger count, and also puts the DA lines in ascending order.
        for (uint32_t l = 0; l < map.lines().size(); ++l) {
            if (map.lines()[l].file != file) continue;
            uint64_t& count = lines[map.lines()[l].line];
            count = std::max(count, lineCount[l]);
        }
        size_t linesHit = 0;
        for (const auto& [line, count] : lines) {
            out << "DA:" << line << "," << count << "\n";
            if (count > 0) ++linesHit;
        }
        out << "LF:" << lines.size() << "\nLH:" << linesHit << "\nend_of_record\n";
    }
}

}  // namespace qmx::emu
