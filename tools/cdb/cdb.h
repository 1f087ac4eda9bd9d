// A strict reader of SDCC's debug file (`sdcc --debug` writes PROG.cdb beside PROG.ihx), and
// of the linker's map file for programs built without it.
//
// A .cdb file is a list of records, one a line:
//   M:module                                  a module (one per C file)
//   F:<scope>$<name>$<level>_<block>$<n>(<type>),<space>,<onStack>,<stackOffset>,<isr>,<isrNumber>,<bank>
//                                             a function
//   S:<scope>$<name>$<level>_<block>$<n>(<type>),<space>,<onStack>,<stackOffset>[,[r6,r7]]
//                                             a symbol, with its registers when it lives in them
//   T:F<module>$<struct>[(<member>)...]       a structure and its members
//   L:<scope>$<name>$<level>_<block>$<n>:<hex>    a symbol's address
//   L:<scope>$<name>$<level>$<block>:<hex>        a function's start (and with X before the
//                                                 scope, its end)
//   L:C$<file>$<line>$<level>_<block>$<n>:<hex>   the code of a C line starts here
//   L:A$<module>$<line>:<hex>                     the code of an assembler line starts here
// Scopes: G (global), F<module> (file static), L<module>.<function> (local to a function).
// A type is `{size}` and a comma-separated chain of declarators (DA<n>d array, DF function,
// DG generic, DC code, DX xdata, DD data, DI idata, DP pdata pointer) ending in one
// specifier (SC char, SS short, SI int, SL long, SF float, SV void, SX sbit, ST<name> struct,
// SB<offset>$<width> bit-field), then :S (signed) or :U (unsigned).
//
// A record that does not read as one of these is skipped with a warning "<source>:<line>:
// <what>" and the rest of the file loads: one damaged record (SDCC has been seen to write a
// function's F record twice) must not cost the user every other symbol. Of two records that
// describe the same function or symbol, the first is kept.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qmx::cdb {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One element of a type chain.
struct TypeElement {
    enum Kind {
        // declarators
        Array, Function, GenericPointer, CodePointer, XdataPointer, DataPointer, IdataPointer, PdataPointer,
        // specifiers (always last in a chain)
        Char, Short, Int, Long, Float, Void, Sbit, Bit, Struct, BitField,
    };
    Kind kind = Void;
    uint32_t count = 0;      // Array: elements
    std::string structName;  // Struct
    uint8_t bitOffset = 0;   // BitField
    uint8_t bitWidth = 0;    // BitField
    bool operator==(const TypeElement& o) const {
        return kind == o.kind && count == o.count && structName == o.structName && bitOffset == o.bitOffset &&
               bitWidth == o.bitWidth;
    }
};

struct Type {
    uint32_t size = 0;                // bytes of the whole object
    std::vector<TypeElement> chain;   // declarators outermost first, then the specifier
    bool isUnsigned = false;
    bool isPointer(size_t at = 0) const;
    bool isFunction() const { return !chain.empty() && chain[0].kind == TypeElement::Function; }
};

enum class Scope { Global, File, Local };

// Where a symbol lives (the letter SDCC writes).
enum class Space : char {
    ExternalStack = 'A', InternalStack = 'B', Code = 'C', CodeStatic = 'D', Data = 'E', Xdata = 'F',
    Idata = 'G', BitAddressable = 'H', Sfr = 'I', Sbit = 'J', Register = 'R', None = 'Z',
};

struct Symbol {
    Scope scope = Scope::Global;
    std::string module;    // File and Local scope: the module
    std::string function;  // Local scope: the function
    std::string name;
    int level = 0, block = 0;
    Type type;
    Space space = Space::None;
    bool onStack = false;
    int stackOffset = 0;
    std::vector<std::string> registers;  // "r7", "r6": least significant byte first
    bool inRegisters = false;            // the record gave a register list (perhaps empty)
    std::optional<uint32_t> address;     // from its L record
};

struct Function {
    Scope scope = Scope::Global;
    std::string module;      // File scope: the module
    std::string definedIn;   // any scope: the module whose records describe it (its C file)
    std::string name;
    Type type;               // the function type: chain DF, then the return type
    bool isr = false;
    int isrNumber = 0;
    int bank = 0;            // register bank it uses (__using)
    std::optional<uint32_t> start, end;  // end: address of its last instruction (the ret)
};

struct Member {
    std::string name;
    uint32_t offset = 0;
    Type type;
};

struct Struct {
    std::string module;
    std::string name;
    std::vector<Member> members;
};

struct LineRecord {
    std::string file;   // as SDCC names it ("hello.c")
    uint32_t line = 0;
    int level = 0, block = 0;
    uint32_t address = 0;
};

struct AsmLineRecord {
    std::string module;
    uint32_t line = 0;
    uint32_t address = 0;
};

// A code address the linker map names: a function, one of the startup code's labels
// (`_sdcc_gsinit_startup`, `_mcs51_genXINIT`), a routine of the run-time library, a constant.
struct CodeLabel {
    std::string name;  // as C writes it (the map's name without its leading underscore)
    uint32_t address = 0;
    std::string area;  // the linker area: CSEG, HOME, GSINIT0, CONST...
};

struct DebugInfo {
    std::vector<std::string> modules;
    std::vector<Function> functions;
    std::vector<Symbol> symbols;        // every S record (functions' own S records left out)
    std::vector<Struct> structs;
    std::vector<LineRecord> lines;      // in file order
    std::vector<AsmLineRecord> asmLines;
    bool fromMap = false;               // read from a linker map: functions and globals only
    std::vector<CodeLabel> codeLabels;  // from a linker map: every named code address, in address order
    std::vector<std::string> warnings;  // records skipped or merged: "<source>:<line>: <what>"
};

// Fills in from `map` (the linker map of the same program) what `info` lacks: the start of a
// function and the address of a global that the debug file leaves without one, and the
// functions and globals it does not describe at all.
void fillFromMap(DebugInfo& info, const DebugInfo& map);

// Parses .cdb text; `source` names it in warnings. Throws Error only when the file cannot be read.
DebugInfo parse(std::istream& in, const std::string& source);
DebugInfo parseString(const std::string& text, const std::string& source);
DebugInfo readFile(const std::string& path);

// Functions (code symbols of the code areas) and globals (symbols of the data areas) from the
// linker's map file (`PROG.map`): the names as C writes them, each function ending where the
// next code symbol starts.
DebugInfo parseMap(std::istream& in, const std::string& source);
DebugInfo readMapFile(const std::string& path);

// "unsigned char", "int *", "struct point [3]", "__xdata char *": a C spelling of `type`
// (declarators read as C would write them); with `name`, a declaration ("char name[4]").
std::string typeName(const Type& type, size_t from = 0, const std::string& name = "");
// Byte size of the part of `type` from chain element `from` on.
uint32_t sizeFrom(const Type& type, size_t from, const std::vector<Struct>& structs, const std::string& module);

}  // namespace qmx::cdb
