// C expressions for `print`, `display` and `set var`: variables of every storage class SDCC
// uses (data, idata, xdata, code, registers of the current bank, the reentrant stack, bits),
// struct members, array elements, pointers into each memory space, the unary operators
// - * & ! and the arithmetic + - * / %, with values shown as gdb shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cdb/cdb.h"
#include "symbols.h"

namespace qmx::debugger {

// How the evaluator reaches the target. Space codes are the host's (0xFF code, 0xF0 data with
// the SFRs above 0x7F, 0xF3 idata, 0x01 xdata, 0xFE pdata).
struct TargetAccess {
    std::function<bool(uint8_t space, uint32_t address, uint8_t* out, uint32_t count, std::string* error)> read;
    std::function<bool(uint8_t space, uint32_t address, const uint8_t* in, uint32_t count, std::string* error)> write;
    // A register of the register window by name ("pc", "a", "sp"), for $NAME.
    std::function<std::optional<uint32_t>(const std::string& name)> registerValue;
};

struct Value {
    cdb::Type type;        // the value's type is type.chain[from...]
    size_t from = 0;
    std::string module;    // for struct look-ups
    enum Where { Literal, Memory, Registers, Bit, Nowhere } where = Literal;
    uint8_t space = 0;                   // Memory
    uint32_t address = 0;                // Memory: byte address; Bit: bit address
    std::vector<uint32_t> registerBytes; // Registers: data address of each byte, least significant first
    int64_t literal = 0;                 // Literal
    std::string why;                     // Nowhere: why it has no value ("optimized out")
};

class Evaluator {
public:
    // `scope`: the function the PC is in (its locals are visible), `bank`: PSW.RS.
    Evaluator(const ProgramSymbols& symbols, TargetAccess access, const cdb::Function* scope, int bank);

    // Parses and evaluates; nullopt with `error`.
    std::optional<Value> evaluate(const std::string& text, std::string* error);
    // The value as gdb prints it; `format` 0, 'x', 'd', 'c' or 't'.
    std::optional<std::string> format(const Value& value, char format, std::string* error);
    // The value's C type ("struct point", "unsigned char [8]").
    std::string typeOf(const Value& value) const;
    // Stores an integer (or a pointer's address) into an lvalue.
    bool assign(const Value& target, int64_t number, std::string* error);
    // The integer a scalar value holds.
    std::optional<int64_t> integer(const Value& value, std::string* error);

    // The parts of a value, for a tree of it: a struct's member, an array's element, what a
    // pointer points at (nullopt with `error`).
    std::optional<Value> member(const Value& value, const std::string& name, std::string* error);
    std::optional<Value> element(const Value& value, int64_t index, std::string* error);
    std::optional<Value> dereference(const Value& pointer, std::string* error);
    // The PC is at the first instruction of the scope's function: its first parameter is
    // where the caller put it (DPL, DPH, B, A), wherever the debug file says the function keeps it.
    void atEntryOf(const std::string& firstParameter) { entryParameter_ = firstParameter; }

    // The description of a struct value (nullptr for any other value).
    const cdb::Struct* structOf(const Value& value) const;
    // Bytes the value occupies.
    uint32_t sizeOf(const Value& v) const;

private:
    struct Parser;
    bool fetch(const Value& v, std::vector<uint8_t>* bytes, std::string* error);
    std::string stringAt(uint8_t space, uint32_t address);
    std::optional<std::string> formatBytes(const Value& v, const uint8_t* bytes, char format, std::string* error);

    const ProgramSymbols& symbols_;
    TargetAccess access_;
    const cdb::Function* scope_;
    int bank_;
    std::optional<uint8_t> bp_;  // the reentrant frame pointer, read when first needed
    std::string entryParameter_;
};

// The host space code of a debug-file address space, 0 when it has none.
uint8_t hostSpaceOf(cdb::Space space);

}  // namespace qmx::debugger
