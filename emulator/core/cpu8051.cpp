#include "cpu8051.h"

#include <cstring>

namespace qmx::emu {

struct Cpu8051::State {
    uint8_t code[65536];
    uint8_t xdata[65536];
    uint8_t iram[256];
    uint8_t sfr[128];
    uint16_t pc = 0;
    uint64_t cycles = 0;
    std::vector<uint8_t> serial;
};

Cpu8051::Cpu8051() : s_(new State()) { reset(); }
Cpu8051::~Cpu8051() { delete s_; }
void Cpu8051::reset() { std::memset(s_->sfr, 0, sizeof s_->sfr); s_->pc = 0; s_->sfr[0x81 - 0x80] = 7; }
uint8_t Cpu8051::code(uint16_t a) const { return s_->code[a]; }
void Cpu8051::setCode(uint16_t a, uint8_t v) { s_->code[a] = v; }
uint8_t Cpu8051::xdata(uint16_t a) const { return s_->xdata[a]; }
void Cpu8051::setXdata(uint16_t a, uint8_t v) { s_->xdata[a] = v; }
uint8_t Cpu8051::iram(uint8_t a) const { return s_->iram[a]; }
void Cpu8051::setIram(uint8_t a, uint8_t v) { s_->iram[a] = v; }
uint8_t Cpu8051::direct(uint8_t a) const { return a < 0x80 ? s_->iram[a] : s_->sfr[a - 0x80]; }
void Cpu8051::setDirect(uint8_t a, uint8_t v) { if (a < 0x80) s_->iram[a] = v; else s_->sfr[a - 0x80] = v; }
uint16_t Cpu8051::pc() const { return s_->pc; }
void Cpu8051::setPc(uint16_t pc) { s_->pc = pc; }
int Cpu8051::step() { ++s_->pc; ++s_->cycles; return 1; }
uint64_t Cpu8051::machineCycles() const { return s_->cycles; }
bool Cpu8051::inIdle() const { return false; }
bool Cpu8051::inPowerDown() const { return false; }
bool Cpu8051::inInterrupt() const { return false; }
std::vector<uint8_t> Cpu8051::takeSerialOutput() { std::vector<uint8_t> out; out.swap(s_->serial); return out; }
std::string Cpu8051::disassemble(uint16_t, int* length) const { if (length) *length = 1; return "NOP"; }

}  // namespace qmx::emu
