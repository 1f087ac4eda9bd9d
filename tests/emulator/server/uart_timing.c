/* The serial port's timing as a program sees it, for uart_timing_test.cpp. Timer 0 is a
 * stopwatch counting machine cycles (16 bits; 65535 when it overflowed). For each row of ROWS
 * (rows.h, written by the test) the program sets up and starts the row's baud clock, measures,
 * and prints one line, its numbers in decimal, through a transmitter clocked by timer 2 at its
 * fastest rate:
 *
 *   TRANSMIT  ":N"   an SBUF write (the ':'), then N cycles to TI
 *   RECEIVE   "N c"  the receiver enabled while no clock runs, then the row's clock programmed
 *                    and started: N cycles from the start of the clock to RI, c the byte
 *                    received
 *   NO_CLOCK  "c d"  the receiver enabled with the row's clock as it is (a receiver clock that
 *                    does not run): c is what arrived within 65536 cycles ('-' for nothing), d
 *                    the byte received once timers 1 and 2 have both been started
 */
#include <8052.h>

#define TRANSMIT 0
#define RECEIVE 1
#define NO_CLOCK 2

struct row {
    unsigned char kind, scon, pcon, tmod, th1, tr1, t2con;
    unsigned int rcap2;
};

#include "rows.h"

static __code const struct row rows[] = {ROWS};

/* Timer 0 counts from the instruction after START_WATCH to the "TR0 = 0" that ends the watch. */
#define START_WATCH() do { TR0 = 0; TF0 = 0; TH0 = 0; TL0 = 0; TR0 = 1; } while (0)

static unsigned int watch(void)
{
    if (TF0)
        return 0xFFFF;
    return (unsigned int)TH0 << 8 | TL0;
}

/* Results go out in mode 1 at a bit every 8 machine cycles (timer 2 reloading 0xFFFD). */
static void print_setup(void)
{
    SCON = 0x40;
    PCON = 0;
    RCAP2H = 0xFF;
    RCAP2L = 0xFD;
    T2CON = 0x14; /* TCLK, TR2 */
    TI = 1;
}

static void putch(char c)
{
    while (!TI)
        ;
    TI = 0;
    SBUF = c;
}

static void print_number(unsigned int n)
{
    char digits[5];
    unsigned char i = 0;
    do {
        digits[i++] = '0' + n % 10;
        n /= 10;
    } while (n);
    while (i)
        putch(digits[--i]);
}

/* The row's clock, stopped: timer 0 in mode 1 as the stopwatch, timers 1 and 2 loaded so that
 * their first overflow comes one full period after they start. */
static void clock_setup(__code const struct row *r)
{
    T2CON = 0;
    TR1 = 0;
    TMOD = 0x01 | r->tmod;
    TH1 = r->th1;
    TL1 = r->th1;
    RCAP2H = TH2 = r->rcap2 >> 8;
    RCAP2L = TL2 = r->rcap2;
    PCON = r->pcon;
}

void main(void)
{
    unsigned char i, t2con, tr1;
    unsigned int n;
    char c, d;
    print_setup();
    for (i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        __code const struct row *r = &rows[i];
        t2con = r->t2con;
        tr1 = r->tr1;
        while (!TI) /* the last result is out */
            ;
        if (r->kind == TRANSMIT) {
            clock_setup(r);
            SCON = r->scon;
            T2CON = t2con;
            TR1 = tr1;
            START_WATCH();
            SBUF = ':';
            while (!TI)
                ;
            TR0 = 0;
            n = watch();
            print_setup();
            print_number(n);
        } else if (r->kind == RECEIVE) {
            T2CON = 0; /* no clock: timer 2 off, timer 1 stopped in mode 0 */
            TR1 = 0;
            TMOD = 0x01;
            SCON = r->scon; /* the receiver is ready before its clock is programmed */
            clock_setup(r);
            START_WATCH();
            T2CON = t2con;
            TR1 = tr1;
            while (!RI)
                ;
            TR0 = 0;
            n = watch();
            c = SBUF;
            print_setup();
            print_number(n);
            putch(' ');
            putch(c);
        } else {
            clock_setup(r);
            SCON = r->scon;
            T2CON = t2con;
            TR1 = tr1;
            START_WATCH();
            while (!TF0 && !RI)
                ;
            c = RI ? SBUF : '-';
            RI = 0;
            TR1 = 1;
            T2CON |= 0x04; /* TR2 */
            while (!RI)
                ;
            d = SBUF;
            print_setup();
            putch(c);
            putch(' ');
            putch(d);
        }
        putch('\n');
    }
    for (;;)
        ;
}
