#include "cpu8051.h"

#include "opcode_table.h"

#include <cstdio>
#include <cstring>
#include <deque>

namespace qmx::emu {

namespace {

// SFR addresses.
enum : uint8_t {
    P0 = 0x80, SP = 0x81, DPL = 0x82, DPH = 0x83, PCON = 0x87,
    TCON = 0x88, TMOD = 0x89, TL0 = 0x8A, TL1 = 0x8B, TH0 = 0x8C, TH1 = 0x8D,
    P1 = 0x90, SCON = 0x98, SBUF = 0x99, P2 = 0xA0, IE = 0xA8, P3 = 0xB0, IP = 0xB8,
    T2CON = 0xC8, RCAP2L = 0xCA, RCAP2H = 0xCB, TL2 = 0xCC, TH2 = 0xCD,
    PSW = 0xD0, ACC = 0xE0, B = 0xF0,
};

// PSW bits.
enum : uint8_t { kCY = 0x80, kAC = 0x40, kOV = 0x04, kRS = 0x18 };
// TCON bits.
enum : uint8_t { kTF1 = 0x80, kTR1 = 0x40, kTF0 = 0x20, kTR0 = 0x10, kIE1 = 0x08, kIT1 = 0x04,
                 kIE0 = 0x02, kIT0 = 0x01 };
// T2CON bits.
enum : uint8_t { kTF2 = 0x80, kEXF2 = 0x40, kRCLK = 0x20, kTCLK = 0x10, kTR2 = 0x04,
                 kCT2 = 0x02, kCPRL2 = 0x01 };
// PCON bits.
enum : uint8_t { kSMOD = 0x80, kIDL = 0x01, kPD = 0x02 };
// SCON bits.
enum : uint8_t { kREN = 0x10, kRB8 = 0x04, kTI = 0x02, kRI = 0x01 };

constexpr bool parityOdd(uint8_t v) {
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1;
}

// Interrupt sources in their polling order within one priority level.
struct Source {
    uint8_t ieBit;    // enable bit in IE, priority bit in IP (same position)
    uint16_t vector;
};
constexpr Source kSources[6] = {
    {0x01, 0x0003},  // external 0
    {0x02, 0x000B},  // timer 0
    {0x04, 0x0013},  // external 1
    {0x08, 0x001B},  // timer 1
    {0x10, 0x0023},  // serial port
    {0x20, 0x002B},  // timer 2
};

// Why a step cannot take the fast path (Cpu8051::State::attention).
enum : uint8_t { kAttIdle = 0x01, kAttPowerDown = 0x02, kAttHold = 0x04, kAttReceive = 0x08,
                 kAttTransmit = 0x10, kAttSelfJump = 0x20 };
constexpr uint8_t kAttSerial = kAttReceive | kAttTransmit;
// What counts machine cycles (Cpu8051::State::timerRun).
enum : uint8_t { kRunT0 = 0x01, kRunTH0 = 0x02, kRunT1 = 0x04, kRunT2 = 0x08 };

// Overflows of timers 1 and 2 in one step: the baud clocks of serial modes 1 and 3.
struct Overflows {
    unsigned t1 = 0, t2 = 0;
};

// The serial port counts its frames in thirty-seconds of a bit time (a "tick" below): a timer 1
// overflow is one tick (two with SMOD, whose baud rate is double), a timer 2 overflow two (its
// rate is overflows / 16), a state time (fosc/2) one in mode 2 (two with SMOD), a machine cycle
// 32 in mode 0 (one bit per machine cycle).
constexpr unsigned kTicksPerBit = 32;

}  // namespace

struct Cpu8051::State {
    uint8_t code[0x10000];
    uint8_t xdata[0x10000];
    uint8_t iram[0x100];
    uint8_t sfr[0x80];  // latches and registers at 0x80-0xFF; SBUF's slot is the receive buffer
    uint16_t pc = 0;
    uint64_t cycles = 0;
    // Idle, power-down, an interrupt held for one instruction (after RETI or an IE/IP write),
    // the serial port's frames (on the line or starting) and an unconditional jump to itself
    // just executed (for run()'s stop, which then clears it): all zero on the fast path.
    uint8_t attention = 0;
    // Transmitter and receiver: ticks left in the frame on the line. A frame starts at the end
    // of the step that started it (txStarting, rxStarting until then): the cycles of the
    // instruction that writes SBUF or makes the receiver ready are not part of it.
    unsigned txLeft = 0, rxLeft = 0;
    bool txStarting = false, rxStarting = false;
    // The timers that count machine cycles, from TCON, TMOD, T2CON and the GATE pins; kept up
    // to date by every write to those, so that no step evaluates a stopped timer.
    uint8_t timerRun = 0;
    bool active[2] = {false, false};  // interrupt in progress at low / high priority
    int interruptCallCycles = 2;
    std::vector<uint8_t> serial;
    std::deque<uint8_t> rxPin;   // bytes arriving at the receiver

    uint8_t& S(uint8_t a) { return sfr[a - 0x80]; }
    uint8_t S(uint8_t a) const { return sfr[a - 0x80]; }

    uint8_t& A() { return sfr[ACC - 0x80]; }
    uint8_t& psw() { return sfr[PSW - 0x80]; }
    uint8_t& R(int n) { return iram[(sfr[PSW - 0x80] & kRS) + n]; }
    uint16_t dptr() const { return uint16_t(S(DPH) << 8 | S(DPL)); }
    void setDptr(uint16_t v) { S(DPH) = uint8_t(v >> 8); S(DPL) = uint8_t(v); }
    void setCY(bool c) { psw() = c ? (psw() | kCY) : (psw() & ~kCY); }
    bool cy() const { return S(PSW) & kCY; }

    uint8_t readSfr(uint8_t a) const {
        if (a == PSW) return uint8_t((S(PSW) & 0xFE) | (parityOdd(S(ACC)) ? 1 : 0));
        return S(a);
    }
    // Direct-address read as an instruction sees it. Ports return their latches: no external
    // hardware drives the pins, so pins and latches agree.
    uint8_t rd(uint8_t a) const { return a < 0x80 ? iram[a] : readSfr(a); }
    // Direct-address write by an instruction, with the SFRs' side effects.
    void wr(uint8_t a, uint8_t v) {
        if (a < 0x80) { iram[a] = v; return; }
        switch (a) {
        case SBUF:
            transmit(v);
            return;
        case IE:
        case IP:
            attention |= kAttHold;
            break;
        case PCON:
            if (v & kPD) attention |= kAttPowerDown;
            else if (v & kIDL) attention |= kAttIdle;
            break;
        case TCON:
            S(TCON) = v;
            followLevelInterrupts();
            updateTimerRun();
            return;
        case TMOD:
        case T2CON:
            S(a) = v;
            updateTimerRun();
            return;
        case P3: {
            const uint8_t fell = S(P3) & ~v;
            S(P3) = v;
            port3Fell(fell);
            return;
        }
        case P1: {
            const uint8_t fell = S(P1) & ~v;
            S(P1) = v;
            if (fell & 0x03) port1Fell(fell);
            return;
        }
        case SCON:
            S(SCON) = v;
            receiverReady();
            return;
        default:
            break;
        }
        S(a) = v;
    }

    bool bit(uint8_t b) const {
        uint8_t byte = b < 0x80 ? uint8_t(0x20 + (b >> 3)) : uint8_t(b & 0xF8);
        return (rd(byte) >> (b & 7)) & 1;
    }
    void setBit(uint8_t b, bool v) {
        uint8_t byte = b < 0x80 ? uint8_t(0x20 + (b >> 3)) : uint8_t(b & 0xF8);
        uint8_t m = uint8_t(1u << (b & 7));
        uint8_t old = rd(byte);  // latch, not pins: read-modify-write
        wr(byte, v ? (old | m) : (old & ~m));
    }

    void push(uint8_t v) { iram[++S(SP)] = v; }
    uint8_t pop() { return iram[S(SP)--]; }

    void add(uint8_t b, bool withCarry) {
        uint8_t a = A();
        unsigned c = withCarry && cy() ? 1 : 0;
        unsigned r = a + b + c;
        uint8_t f = psw() & ~(kCY | kAC | kOV);
        if (r > 0xFF) f |= kCY;
        if ((a & 0x0F) + (b & 0x0F) + c > 0x0F) f |= kAC;
        if (~(a ^ b) & (a ^ r) & 0x80) f |= kOV;
        psw() = f;
        A() = uint8_t(r);
    }
    void subb(uint8_t b) {
        uint8_t a = A();
        int c = cy() ? 1 : 0;
        int r = a - b - c;
        uint8_t f = psw() & ~(kCY | kAC | kOV);
        if (r < 0) f |= kCY;
        if ((a & 0x0F) - (b & 0x0F) - c < 0) f |= kAC;
        if ((a ^ b) & (a ^ r) & 0x80) f |= kOV;
        psw() = f;
        A() = uint8_t(r);
    }

    void updateTimerRun();
    void followLevelInterrupts();
    void port3Fell(uint8_t fell);
    void port1Fell(uint8_t fell);
    // kCount: return the overflows of timers 1 and 2 (the serial port's clock needs them only
    // while a frame is on the line, and then the step is off the fast path).
    template <bool kCount>
    Overflows tickTimers(int n, uint8_t run);
    unsigned countTimer01(uint8_t tl, uint8_t th, int mode, unsigned n, uint8_t tfMask);
    unsigned countTimer2(unsigned n);
    unsigned frameTicks() const;
    unsigned serialTicks(int n, Overflows o, uint8_t timer2Select) const;
    void clockSerial(int n, Overflows o);
    void startFrames();
    // Out of line: wr() is inlined into every instruction that writes a direct address, and
    // the transmitter's work there would crowd the instruction loop.
    __attribute__((noinline)) void transmit(uint8_t v);
    void receiverReady();
    void receiveDone();
    // The serial port needs the slow path while a frame is on the line or about to start.
    void serialAttention() {
        uint8_t a = uint8_t(attention & ~kAttSerial);
        if (txLeft || txStarting) a |= kAttTransmit;
        if (rxLeft || rxStarting) a |= kAttReceive;
        attention = a;
    }
    bool takeInterrupt();
    bool interruptCanFire() const;
    int execute();
    int slowStep();

    // Machine cycles pass; the timers that counted before the step count them, so a timer does
    // not count the cycles of the instruction that starts it, and does count those of the one
    // that stops it.
    void advance(int n, uint8_t run) {
        cycles += unsigned(n);
        if (run) tickTimers<false>(n, run);
    }
    // One step: an interrupt's call to its vector or one instruction.
    int stepOne() {
        if (__builtin_expect(attention != 0, 0)) return slowStep();
        if ((S(IE) & 0x80) && takeInterrupt()) {
            const int n = interruptCallCycles;
            advance(n, timerRun);
            return n;
        }
        const uint8_t run = timerRun;
        const int n = execute();
        advance(n, run);
        return n;
    }
    template <bool kBreakpoints>
    RunResult runLoop(const RunOptions& o);
};

// Timer 0 and 1 count machine cycles when they are timers (C/T = 0) and run: TRx set and either
// GATE clear or their INTx pin high. With timer 0 in mode 3, TL0 is that timer, TH0 counts under
// TR1 alone, and timer 1 runs in modes 0-2 with no run bit of its own. Timer 2 counts as a timer
// (C/T2 = 0) under TR2.
void Cpu8051::State::updateTimerRun() {
    const uint8_t tcon = S(TCON), tmod = S(TMOD), p3 = S(P3), t2con = S(T2CON);
    const int mode0 = tmod & 3, mode1 = (tmod >> 4) & 3;
    const bool run0 = (tcon & kTR0) && !(tmod & 0x04) && (!(tmod & 0x08) || (p3 & 0x04));
    const bool run1 = (tcon & kTR1) && !(tmod & 0x40) && (!(tmod & 0x80) || (p3 & 0x08));
    uint8_t r = run0 ? kRunT0 : 0;
    if (mode0 == 3) {
        if (tcon & kTR1) r |= kRunTH0;
        if (mode1 != 3 && !(tmod & 0x40)) r |= kRunT1;
    } else if (run1 && mode1 != 3) {
        r |= kRunT1;
    }
    if ((t2con & kTR2) && !(t2con & kCT2)) r |= kRunT2;
    timerRun = r;
}

// INT0/INT1 in level mode (ITx = 0): IEx follows its pin, set while the pin is low.
void Cpu8051::State::followLevelInterrupts() {
    uint8_t tcon = S(TCON);
    const uint8_t p3 = S(P3);
    if (!(tcon & kIT0)) tcon = uint8_t((tcon & ~kIE0) | ((p3 & 0x04) ? 0 : kIE0));
    if (!(tcon & kIT1)) tcon = uint8_t((tcon & ~kIE1) | ((p3 & 0x08) ? 0 : kIE1));
    S(TCON) = tcon;
}

// The program wrote P3; `fell` has the pins that went from 1 to 0. A falling INTx edge latches
// IEx in edge mode; a falling T0/T1 edge is one count for a counter (C/T = 1) that runs.
void Cpu8051::State::port3Fell(uint8_t fell) {
    const uint8_t tcon = S(TCON), tmod = S(TMOD), p3 = S(P3);
    if ((fell & 0x04) && (tcon & kIT0)) S(TCON) |= kIE0;
    if ((fell & 0x08) && (tcon & kIT1)) S(TCON) |= kIE1;
    const int mode0 = tmod & 3, mode1 = (tmod >> 4) & 3;
    if ((fell & 0x10) && (tmod & 0x04) && (tcon & kTR0) && (!(tmod & 0x08) || (p3 & 0x04))) {
        if (mode0 == 3) {
            if (++S(TL0) == 0) S(TCON) |= kTF0;
        } else {
            countTimer01(TL0, TH0, mode0, 1, kTF0);
        }
    }
    if ((fell & 0x20) && (tmod & 0x40) && mode1 != 3) {
        Overflows o;
        if (mode0 == 3) o.t1 = countTimer01(TL1, TH1, mode1, 1, 0);  // TR1 belongs to TH0
        else if ((tcon & kTR1) && (!(tmod & 0x80) || (p3 & 0x08))) o.t1 = countTimer01(TL1, TH1, mode1, 1, kTF1);
        if (attention & kAttSerial) clockSerial(0, o);  // timer 1 as a counter can clock the UART
    }
    followLevelInterrupts();
    updateTimerRun();  // GATE follows INT0/INT1
}

// The program wrote P1 and pin T2 (P1.0) or T2EX (P1.1) fell. T2 is one count for timer 2 as a
// counter; T2EX with EXEN2 sets EXF2 and captures (CP/RL2 = 1) or reloads (auto-reload mode).
void Cpu8051::State::port1Fell(uint8_t fell) {
    const uint8_t t2con = S(T2CON);
    if ((fell & 0x01) && (t2con & kTR2) && (t2con & kCT2)) {
        Overflows o;
        o.t2 = countTimer2(1);
        if (attention & kAttSerial) clockSerial(0, o);
    }
    if ((fell & 0x02) && (t2con & 0x08)) {
        S(T2CON) |= kEXF2;
        if (t2con & (kRCLK | kTCLK)) return;  // baud-rate mode: the flag only
        if (t2con & kCPRL2) {
            S(RCAP2L) = S(TL2);
            S(RCAP2H) = S(TH2);
        } else {
            S(TL2) = S(RCAP2L);
            S(TH2) = S(RCAP2H);
        }
    }
}

// Advances timer `tl`/`th` in mode 0, 1 or 2 by n counts and returns its overflows; tfMask is the
// TCON flag raised on overflow (0 when the overflow raises nothing, as for timer 1 while timer 0
// is in mode 3).
unsigned Cpu8051::State::countTimer01(uint8_t tl, uint8_t th, int mode, unsigned n, uint8_t tfMask) {
    unsigned overflow = 0;
    switch (mode) {
    case 0: {  // 13 bits: TH, then the low five bits of TL
        unsigned v = unsigned(S(th)) << 5 | (S(tl) & 0x1F);
        v += n;
        if (v > 0x1FFF) overflow = 1;
        S(th) = uint8_t(v >> 5);
        S(tl) = uint8_t((S(tl) & 0xE0) | (v & 0x1F));
        break;
    }
    case 1: {
        unsigned v = (unsigned(S(th)) << 8 | S(tl)) + n;
        if (v > 0xFFFF) overflow = 1;
        S(th) = uint8_t(v >> 8);
        S(tl) = uint8_t(v);
        break;
    }
    default: {  // mode 2: TL counts, reloads from TH
        unsigned v = S(tl) + n;
        while (v > 0xFF) {
            ++overflow;
            v = v - 0x100 + S(th);
        }
        S(tl) = uint8_t(v);
        break;
    }
    }
    if (overflow) S(TCON) |= tfMask;
    return overflow;
}

// Timer 2 by n counts, returning its overflows: an overflow reloads from RCAP2H:RCAP2L in
// auto-reload and baud-rate modes, and raises TF2 except in baud-rate mode.
unsigned Cpu8051::State::countTimer2(unsigned n) {
    const uint8_t t2con = S(T2CON);
    unsigned v = (unsigned(S(TH2)) << 8 | S(TL2)) + n;
    unsigned overflows = 0;
    if (v > 0xFFFF) {
        overflows = 1;
        const bool baud = t2con & (kRCLK | kTCLK);
        if (!baud) S(T2CON) |= kTF2;
        if (baud || !(t2con & kCPRL2)) {
            const unsigned reloadValue = unsigned(S(RCAP2H)) << 8 | S(RCAP2L);
            v -= 0x10000;
            while (true) {
                v += reloadValue;
                if (v <= 0xFFFF) break;
                v -= 0x10000;
                ++overflows;
            }
        }
    }
    S(TH2) = uint8_t(v >> 8);
    S(TL2) = uint8_t(v);
    return overflows;
}

template <bool kCount>
Overflows Cpu8051::State::tickTimers(int n, uint8_t run) {
    Overflows o;
    const uint8_t tmod = S(TMOD);
    const int mode0 = tmod & 3;
    if (run & kRunT0) {
        if (mode0 == 3) {  // TL0 alone, 8 bits
            unsigned v = S(TL0) + unsigned(n);
            if (v > 0xFF) S(TCON) |= kTF0;
            S(TL0) = uint8_t(v);
        } else {
            countTimer01(TL0, TH0, mode0, unsigned(n), kTF0);
        }
    }
    if (run & kRunTH0) {
        unsigned v = S(TH0) + unsigned(n);
        if (v > 0xFF) S(TCON) |= kTF1;
        S(TH0) = uint8_t(v);
    }
    if (run & kRunT1) {
        const unsigned v = countTimer01(TL1, TH1, (tmod >> 4) & 3, unsigned(n), mode0 == 3 ? 0 : kTF1);
        if (kCount) o.t1 = v;
    }
    if (run & kRunT2) {
        // As a baud-rate generator timer 2 counts every state time (fosc/2): six counts per
        // machine cycle; otherwise once per machine cycle.
        const unsigned v = countTimer2(S(T2CON) & (kRCLK | kTCLK) ? unsigned(n) * 6 : unsigned(n));
        if (kCount) o.t2 = v;
    }
    return o;
}

// The program writes SBUF. The byte goes to the output at once; TI follows when its frame has
// been sent. A write while a frame is on the line starts the new frame over the old one, as the
// transmitter does: the old byte's frame is cut short and raises no TI.
void Cpu8051::State::transmit(uint8_t v) {
    serial.push_back(v);
    txLeft = 0;
    txStarting = true;
    serialAttention();
}

// Ticks of one frame in the current serial mode: 8 bits in mode 0, a start bit, 8 data bits
// and a stop bit in mode 1, a ninth data bit more in modes 2 and 3.
unsigned Cpu8051::State::frameTicks() const {
    static constexpr unsigned kBits[4] = {8, 10, 11, 11};
    return kBits[S(SCON) >> 6] * kTicksPerBit;
}

// Ticks of the serial clock in `n` machine cycles with the timer overflows `o`. Mode 0 shifts
// one bit per machine cycle; mode 2 sends a bit every 64 oscillator periods (32 with SMOD);
// modes 1 and 3 take timer 1's overflows (a bit every 32, or 16 with SMOD) or, when the T2CON
// bit `timer2Select` is set (TCLK for the transmitter, RCLK for the receiver), timer 2's (a bit
// every 16). A stopped timer is no clock: nothing moves on the line.
unsigned Cpu8051::State::serialTicks(int n, Overflows o, uint8_t timer2Select) const {
    const bool smod = S(PCON) & kSMOD;
    switch (S(SCON) >> 6) {
    case 0: return kTicksPerBit * unsigned(n);
    case 2: return (smod ? 12u : 6u) * unsigned(n);  // six state times per machine cycle
    default:
        if (S(T2CON) & timer2Select) return 2 * o.t2;
        return smod ? 2 * o.t1 : o.t1;
    }
}

// The serial clock runs for `n` machine cycles (0 for a counter's external pulse) with the timer
// overflows `o`: the frames on the line move on, and those that end complete.
void Cpu8051::State::clockSerial(int n, Overflows o) {
    if (txLeft) {
        const unsigned t = serialTicks(n, o, kTCLK);
        if (t < txLeft) {
            txLeft -= t;
        } else {  // the stop bit is out
            txLeft = 0;
            S(SCON) |= kTI;
        }
    }
    if (rxLeft) {
        const unsigned t = serialTicks(n, o, kRCLK);
        if (t < rxLeft) {
            rxLeft -= t;
        } else {
            rxLeft = 0;
            receiveDone();
        }
    }
}

// The frames started since the serial clock last ran go on the line: the clock's next ticks
// count for them.
void Cpu8051::State::startFrames() {
    if (txStarting) {
        txStarting = false;
        txLeft = frameTicks();
    }
    if (rxStarting) {
        rxStarting = false;
        rxLeft = frameTicks();
    }
}

// Starts receiving the next byte if the receiver is ready for it: REN set, RI clear, a byte
// waiting at the pin, none in progress. Stops a reception in progress when REN is cleared.
void Cpu8051::State::receiverReady() {
    const uint8_t scon = S(SCON);
    if (!(scon & kREN)) {
        rxLeft = 0;
        rxStarting = false;
    } else if (!rxLeft && !rxStarting && !(scon & kRI) && !rxPin.empty()) {
        rxStarting = true;
    }
    serialAttention();
}

// A reception completes: the byte goes to SBUF, the stop bit (or the ninth bit, sent as 1) to
// RB8, and RI is set. If the program set RI meanwhile, the byte waits for the next reception.
void Cpu8051::State::receiveDone() {
    const uint8_t scon = S(SCON);
    if (scon & kRI) return;
    S(SBUF) = rxPin.front();
    rxPin.pop_front();
    S(SCON) = uint8_t(scon | kRI | ((scon >> 6) ? kRB8 : 0));
}

// Vectors to the most urgent pending interrupt that may preempt what is running.
bool Cpu8051::State::takeInterrupt() {
    const uint8_t ie = S(IE);
    if (!(ie & 0x80) || active[1]) return false;
    const uint8_t tcon = S(TCON), scon = S(SCON), t2con = S(T2CON);
    uint8_t pending = 0;
    if (tcon & kIE0) pending |= 0x01;
    if (tcon & kTF0) pending |= 0x02;
    if (tcon & kIE1) pending |= 0x04;
    if (tcon & kTF1) pending |= 0x08;
    if (scon & 0x03) pending |= 0x10;
    if (t2con & (kTF2 | kEXF2)) pending |= 0x20;
    pending &= ie;
    if (!pending) return false;
    const uint8_t ip = S(IP);
    for (int level = 1; level >= 0; --level) {
        if (level == 0 && active[0]) break;
        for (const Source& src : kSources) {
            if (!(pending & src.ieBit)) continue;
            if (bool(ip & src.ieBit) != bool(level)) continue;
            // Flags the hardware clears on vectoring: timer 0/1 overflow, edge-triggered
            // external requests. Serial and timer 2 flags stay for the routine to clear.
            switch (src.ieBit) {
            case 0x01: if (tcon & kIT0) S(TCON) &= ~kIE0; break;
            case 0x02: S(TCON) &= ~kTF0; break;
            case 0x04: if (tcon & kIT1) S(TCON) &= ~kIE1; break;
            case 0x08: S(TCON) &= ~kTF1; break;
            default: break;
            }
            active[level] = true;
            push(uint8_t(pc));
            push(uint8_t(pc >> 8));
            pc = src.vector;
            return true;
        }
    }
    return false;
}

// Whether an enabled interrupt could still vector: interrupts on, some source enabled, and not
// shut out by a routine in progress (a high-priority one blocks all, a low-priority one all but
// the high-priority sources).
bool Cpu8051::State::interruptCanFire() const {
    const uint8_t ie = S(IE);
    if (!(ie & 0x80) || !(ie & 0x3F) || active[1]) return false;
    return !active[0] || (ie & S(IP) & 0x3F);
}

// A step off the fast path: power-down, idle, an interrupt held back by one instruction, or the
// serial port with a frame on the line.
int Cpu8051::State::slowStep() {
    attention &= uint8_t(~kAttSelfJump);  // a step() after a self-jump: no run() looks at it
    if (attention & kAttPowerDown) return 1;
    if (attention & kAttSerial) startFrames();  // started by the step before or between steps
    const uint8_t run = timerRun;  // the timers that ran before the step count its cycles
    int n;
    if (attention & kAttHold) {
        attention &= uint8_t(~kAttHold);
        n = (attention & kAttIdle) ? 1 : execute();
    } else if (takeInterrupt()) {
        if (attention & kAttIdle) {
            attention &= uint8_t(~kAttIdle);
            S(PCON) &= ~kIDL;
        }
        n = interruptCallCycles;
    } else {
        n = (attention & kAttIdle) ? 1 : execute();
    }
    cycles += unsigned(n);
    const Overflows o = run ? tickTimers<true>(n, run) : Overflows{};
    if (attention & kAttSerial) {
        clockSerial(n, o);
        startFrames();
        serialAttention();
    }
    return n;
}

template <bool kBreakpoints>
Cpu8051::RunResult Cpu8051::State::runLoop(const RunOptions& o) {
    RunResult r;
    const uint64_t start = cycles;
    const uint64_t* const map = o.breakpoints;
    uint64_t steps = 0;
    for (; steps < o.maxSteps; ++steps) {
        if (kBreakpoints && ((map[pc >> 6] >> (pc & 63)) & 1)) {
            r.stop = Stop::Breakpoint;
            break;
        }
        stepOne();
        if (__builtin_expect(attention & (kAttIdle | kAttPowerDown | kAttSelfJump), 0)) {
            if (attention & kAttSelfJump) {
                attention &= uint8_t(~kAttSelfJump);
                if (o.stopAtSelfJump && !interruptCanFire()) {
                    r.stop = Stop::SelfJump;
                    ++steps;
                    break;
                }
            }
            if (attention & kAttPowerDown) {
                r.stop = Stop::PowerDown;
                ++steps;
                break;
            }
            if ((attention & kAttIdle) && o.stopAtIdle) {
                r.stop = Stop::Idle;
                ++steps;
                break;
            }
        }
    }
    r.steps = steps;
    r.cycles = cycles - start;
    return r;
}

Cpu8051::Cpu8051() : s_(new State()) {
    std::memset(s_->code, 0, sizeof s_->code);
    std::memset(s_->xdata, 0, sizeof s_->xdata);
    std::memset(s_->iram, 0, sizeof s_->iram);
    reset();
}

Cpu8051::~Cpu8051() { delete s_; }

void Cpu8051::reset() {
    std::memset(s_->sfr, 0, sizeof s_->sfr);
    s_->S(P0) = s_->S(P1) = s_->S(P2) = s_->S(P3) = 0xFF;
    s_->S(SP) = 0x07;
    s_->pc = 0;
    s_->attention = 0;
    s_->txLeft = s_->rxLeft = 0;
    s_->txStarting = s_->rxStarting = false;
    s_->active[0] = s_->active[1] = false;
    s_->updateTimerRun();
}

uint8_t Cpu8051::code(uint16_t a) const { return s_->code[a]; }
void Cpu8051::setCode(uint16_t a, uint8_t v) { s_->code[a] = v; }
uint8_t Cpu8051::xdata(uint16_t a) const { return s_->xdata[a]; }
void Cpu8051::setXdata(uint16_t a, uint8_t v) { s_->xdata[a] = v; }
uint8_t Cpu8051::iram(uint8_t a) const { return s_->iram[a]; }
void Cpu8051::setIram(uint8_t a, uint8_t v) { s_->iram[a] = v; }
uint8_t Cpu8051::direct(uint8_t a) const { return s_->rd(a); }
// A debugger's write: no edges, no interrupt requests, no transmission; only what the core
// derives from the written register (which timers run, whether the receiver is ready) follows.
void Cpu8051::setDirect(uint8_t a, uint8_t v) {
    if (a < 0x80) {
        s_->iram[a] = v;
        return;
    }
    s_->S(a) = v;
    switch (a) {
    case TCON: case TMOD: case T2CON: case P3: s_->updateTimerRun(); break;
    case SCON: s_->receiverReady(); break;
    default: break;
    }
}
uint16_t Cpu8051::pc() const { return s_->pc; }
void Cpu8051::setPc(uint16_t pc) { s_->pc = pc; }
void Cpu8051::setInterruptCallCycles(int cycles) { s_->interruptCallCycles = cycles; }
uint64_t Cpu8051::machineCycles() const { return s_->cycles; }
bool Cpu8051::inIdle() const { return s_->attention & kAttIdle; }
bool Cpu8051::inPowerDown() const { return s_->attention & kAttPowerDown; }
bool Cpu8051::inInterrupt() const { return s_->active[0] || s_->active[1]; }

std::vector<uint8_t> Cpu8051::takeSerialOutput() {
    std::vector<uint8_t> out;
    out.swap(s_->serial);
    return out;
}

void Cpu8051::receiveSerial(const uint8_t* data, std::size_t size) {
    s_->rxPin.insert(s_->rxPin.end(), data, data + size);
    s_->receiverReady();
}

std::size_t Cpu8051::serialInputPending() const { return s_->rxPin.size(); }

int Cpu8051::step() { return s_->stepOne(); }

Cpu8051::RunResult Cpu8051::run(const RunOptions& o) {
    State& s = *s_;
    return o.breakpoints ? s.runLoop<true>(o) : s.runLoop<false>(o);
}

// Executes the instruction at PC and returns its machine cycles.
int Cpu8051::State::execute() {
    const uint8_t op = code[pc];
    const OpcodeInfo& info = kOpcodeTable[op];
    const uint8_t b1 = code[uint16_t(pc + 1)];
    const uint8_t b2 = code[uint16_t(pc + 2)];
    const uint16_t next = uint16_t(pc + info.length);
    pc = next;
    auto rel = [&](uint8_t off) { pc = uint16_t(next + int8_t(off)); };
    // Operand of the low-nibble column (6,7: @Ri; 8-F: Rn).
    auto opnd = [&]() -> uint8_t& { return (op & 8) ? R(op & 7) : iram[R(op & 1)]; };

    switch (op) {
    case 0x00: case 0xA5: break;  // NOP and the reserved opcode
    case 0x01: case 0x21: case 0x41: case 0x61: case 0x81: case 0xA1: case 0xC1: case 0xE1:
        pc = uint16_t((next & 0xF800) | ((op & 0xE0) << 3) | b1);
        if (pc == uint16_t(next - 2)) attention |= kAttSelfJump;
        break;
    case 0x11: case 0x31: case 0x51: case 0x71: case 0x91: case 0xB1: case 0xD1: case 0xF1:
        push(uint8_t(next));
        push(uint8_t(next >> 8));
        pc = uint16_t((next & 0xF800) | ((op & 0xE0) << 3) | b1);
        break;
    case 0x02:
        pc = uint16_t(b1 << 8 | b2);
        if (pc == uint16_t(next - 3)) attention |= kAttSelfJump;
        break;
    case 0x12:
        push(uint8_t(next));
        push(uint8_t(next >> 8));
        pc = uint16_t(b1 << 8 | b2);
        break;
    case 0x22:
    case 0x32: {
        uint8_t hi = pop();
        uint8_t lo = pop();
        pc = uint16_t(hi << 8 | lo);
        if (op == 0x32) {
            if (active[1]) active[1] = false;
            else active[0] = false;
            attention |= kAttHold;
        }
        break;
    }
    case 0x03: A() = uint8_t(A() >> 1 | A() << 7); break;
    case 0x13: { bool c = A() & 1; A() = uint8_t(A() >> 1 | (cy() ? 0x80 : 0)); setCY(c); break; }
    case 0x23: A() = uint8_t(A() << 1 | A() >> 7); break;
    case 0x33: { bool c = A() & 0x80; A() = uint8_t(A() << 1 | (cy() ? 1 : 0)); setCY(c); break; }
    case 0x04: ++A(); break;
    case 0x05: wr(b1, uint8_t(rd(b1) + 1)); break;
    case 0x14: --A(); break;
    case 0x15: wr(b1, uint8_t(rd(b1) - 1)); break;
    case 0x06: case 0x07: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
    case 0x0E: case 0x0F: ++opnd(); break;
    case 0x16: case 0x17: case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D:
    case 0x1E: case 0x1F: --opnd(); break;

    case 0x10: if (bit(b1)) { setBit(b1, false); rel(b2); } break;
    case 0x20: if (bit(b1)) rel(b2); break;
    case 0x30: if (!bit(b1)) rel(b2); break;
    case 0x40: if (cy()) rel(b1); break;
    case 0x50: if (!cy()) rel(b1); break;
    case 0x60: if (A() == 0) rel(b1); break;
    case 0x70: if (A() != 0) rel(b1); break;
    case 0x80:
        rel(b1);
        if (b1 == 0xFE) attention |= kAttSelfJump;
        break;
    case 0x73: pc = uint16_t(dptr() + A()); break;

    case 0x24: add(b1, false); break;
    case 0x25: add(rd(b1), false); break;
    case 0x34: add(b1, true); break;
    case 0x35: add(rd(b1), true); break;
    case 0x94: subb(b1); break;
    case 0x95: subb(rd(b1)); break;
    case 0x26: case 0x27: case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D:
    case 0x2E: case 0x2F: add(opnd(), false); break;
    case 0x36: case 0x37: case 0x38: case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D:
    case 0x3E: case 0x3F: add(opnd(), true); break;
    case 0x96: case 0x97: case 0x98: case 0x99: case 0x9A: case 0x9B: case 0x9C: case 0x9D:
    case 0x9E: case 0x9F: subb(opnd()); break;

    // ORL / ANL / XRL
    case 0x42: wr(b1, rd(b1) | A()); break;
    case 0x43: wr(b1, rd(b1) | b2); break;
    case 0x44: A() |= b1; break;
    case 0x45: A() |= rd(b1); break;
    case 0x52: wr(b1, rd(b1) & A()); break;
    case 0x53: wr(b1, rd(b1) & b2); break;
    case 0x54: A() &= b1; break;
    case 0x55: A() &= rd(b1); break;
    case 0x62: wr(b1, rd(b1) ^ A()); break;
    case 0x63: wr(b1, rd(b1) ^ b2); break;
    case 0x64: A() ^= b1; break;
    case 0x65: A() ^= rd(b1); break;
    case 0x46: case 0x47: case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D:
    case 0x4E: case 0x4F: A() |= opnd(); break;
    case 0x56: case 0x57: case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D:
    case 0x5E: case 0x5F: A() &= opnd(); break;
    case 0x66: case 0x67: case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D:
    case 0x6E: case 0x6F: A() ^= opnd(); break;

    // Carry-bit logic
    case 0x72: setCY(cy() || bit(b1)); break;
    case 0xA0: setCY(cy() || !bit(b1)); break;
    case 0x82: setCY(cy() && bit(b1)); break;
    case 0xB0: setCY(cy() && !bit(b1)); break;
    case 0x92: setBit(b1, cy()); break;
    case 0xA2: setCY(bit(b1)); break;
    case 0xB2: setBit(b1, !bit(b1)); break;
    case 0xB3: setCY(!cy()); break;
    case 0xC2: setBit(b1, false); break;
    case 0xC3: setCY(false); break;
    case 0xD2: setBit(b1, true); break;
    case 0xD3: setCY(true); break;

    // Moves
    case 0x74: A() = b1; break;
    case 0x75: wr(b1, b2); break;
    case 0x76: case 0x77: case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D:
    case 0x7E: case 0x7F: opnd() = b1; break;
    case 0x85: wr(b2, rd(b1)); break;
    case 0x86: case 0x87: case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D:
    case 0x8E: case 0x8F: wr(b1, opnd()); break;
    case 0xA6: case 0xA7: case 0xA8: case 0xA9: case 0xAA: case 0xAB: case 0xAC: case 0xAD:
    case 0xAE: case 0xAF: opnd() = rd(b1); break;
    case 0x90: setDptr(uint16_t(b1 << 8 | b2)); break;
    case 0xA3: setDptr(uint16_t(dptr() + 1)); break;
    case 0x83: A() = code[uint16_t(next + A())]; break;
    case 0x93: A() = code[uint16_t(dptr() + A())]; break;
    case 0xE0: A() = xdata[dptr()]; break;
    case 0xE2: case 0xE3: A() = xdata[uint16_t(S(P2) << 8 | R(op & 1))]; break;
    case 0xF0: xdata[dptr()] = A(); break;
    case 0xF2: case 0xF3: xdata[uint16_t(S(P2) << 8 | R(op & 1))] = A(); break;
    case 0xE4: A() = 0; break;
    case 0xE5: A() = rd(b1); break;
    case 0xE6: case 0xE7: case 0xE8: case 0xE9: case 0xEA: case 0xEB: case 0xEC: case 0xED:
    case 0xEE: case 0xEF: A() = opnd(); break;
    case 0xF4: A() = uint8_t(~A()); break;
    case 0xF5: wr(b1, A()); break;
    case 0xF6: case 0xF7: case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFD:
    case 0xFE: case 0xFF: opnd() = A(); break;
    case 0xC4: A() = uint8_t(A() << 4 | A() >> 4); break;
    case 0xC5: { uint8_t t = rd(b1); wr(b1, A()); A() = t; break; }
    case 0xC6: case 0xC7: case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD:
    case 0xCE: case 0xCF: { uint8_t& r = opnd(); uint8_t t = r; r = A(); A() = t; break; }
    case 0xD6: case 0xD7: {
        uint8_t& r = opnd();
        uint8_t t = r;
        r = uint8_t((r & 0xF0) | (A() & 0x0F));
        A() = uint8_t((A() & 0xF0) | (t & 0x0F));
        break;
    }
    case 0xC0: {  // SP is incremented first: PUSH SP pushes the incremented value
        const uint8_t sp = ++S(SP);
        iram[sp] = rd(b1);
        break;
    }
    case 0xD0: wr(b1, pop()); break;

    // Multiply, divide, decimal adjust
    case 0xA4: {
        unsigned p = unsigned(A()) * S(B);
        A() = uint8_t(p);
        S(B) = uint8_t(p >> 8);
        psw() = uint8_t((psw() & ~(kCY | kOV)) | (p > 0xFF ? kOV : 0));
        break;
    }
    case 0x84: {
        uint8_t d = S(B);
        if (d == 0) {
            // Quotient and remainder are undefined; A and B keep their values.
            psw() = uint8_t((psw() & ~kCY) | kOV);
        } else {
            uint8_t a = A();
            A() = uint8_t(a / d);
            S(B) = uint8_t(a % d);
            psw() &= uint8_t(~(kCY | kOV));
        }
        break;
    }
    case 0xD4: {
        unsigned a = A();
        if ((a & 0x0F) > 9 || (psw() & kAC)) {
            a += 6;
            if (a > 0xFF) setCY(true);
            a &= 0xFF;
        }
        if ((a & 0xF0) > 0x90 || cy()) {
            a += 0x60;
            if (a > 0xFF) setCY(true);
            a &= 0xFF;
        }
        A() = uint8_t(a);
        break;
    }

    // Compare and jump, decrement and jump
    case 0xB4: setCY(A() < b1); if (A() != b1) rel(b2); break;
    case 0xB5: { uint8_t v = rd(b1); setCY(A() < v); if (A() != v) rel(b2); break; }
    case 0xB6: case 0xB7: case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD:
    case 0xBE: case 0xBF: {
        uint8_t v = opnd();
        setCY(v < b1);
        if (v != b1) rel(b2);
        break;
    }
    case 0xD5: { uint8_t v = uint8_t(rd(b1) - 1); wr(b1, v); if (v) rel(b2); break; }
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: {
        uint8_t& r = R(op & 7);
        if (--r) rel(b1);
        break;
    }
    default: break;  // every opcode is handled above
    }
    return info.cycles;
}

std::string Cpu8051::disassemble(uint16_t address, int* length) const {
    const uint8_t bytes[3] = {s_->code[address], s_->code[uint16_t(address + 1)], s_->code[uint16_t(address + 2)]};
    if (length) *length = kOpcodeTable[bytes[0]].length;
    return formatInstruction(bytes, address);
}

}  // namespace qmx::emu
