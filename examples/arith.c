/* Self-checking arithmetic: 8-, 16- and 32-bit sums, products, quotients and remainders.
   Writes the number of failed checks to XDATA 0x0100 and 0xA5 (pass) or 0x5A (fail) to
   XDATA 0x0101, prints "PASS" or "FAIL" over the UART and loops forever at arith_done. */
#include <8052.h>

__xdata __at(0x0100) volatile unsigned char failures;
__xdata __at(0x0101) volatile unsigned char verdict;

static volatile unsigned char errs;

static void check(unsigned char ok)
{
    if (!ok)
        errs++;
}

static void putch(char c)
{
    while (!TI)
        ;
    TI = 0;
    SBUF = c;
}

static void puts_uart(const char *s)
{
    while (*s)
        putch(*s++);
}

/* volatile so the compiler cannot fold the arithmetic away at compile time */
static volatile unsigned char a8 = 200, b8 = 7;
static volatile signed char s8 = -100;
static volatile unsigned int a16 = 50000u, b16 = 123;
static volatile int s16 = -12345;
static volatile unsigned long a32 = 3000000000ul, b32 = 65521ul;
static volatile long s32 = -123456789l;

void main(void)
{
    unsigned long acc;
    unsigned char i;

    SCON = 0x50;
    TMOD = 0x20;
    TH1 = 0xFD;
    TR1 = 1;
    TI = 1;

    check((unsigned char)(a8 + b8) == 207);
    check((unsigned char)(a8 * b8) == (unsigned char)1400);
    check(a8 / b8 == 28);
    check(a8 % b8 == 4);
    check(s8 / 7 == -14);
    check(s8 % 7 == -2);
    check((unsigned int)(a16 + b16) == 50123u);
    check((unsigned int)(a16 - b16) == 49877u);
    check(a16 / b16 == 406);
    check(a16 % b16 == 62);
    check((unsigned long)a16 * b16 == 6150000ul);
    check(s16 / 100 == -123);
    check(s16 % 100 == -45);
    check(a32 + b32 == 3000065521ul);
    check(a32 / b32 == 45786ul);
    check(a32 % b32 == 55494ul);
    check(a32 * 3 == 410065408ul);  /* wraps modulo 2^32 */
    check(s32 / 1000 == -123456l);
    check(s32 * -3 == 370370367l);
    check((a32 >> 7) == 23437500ul);
    check((b32 << 9) == 33546752ul);

    /* a running checksum: sum of i*i*i for i = 0..49 */
    acc = 0;
    for (i = 0; i < 50; i++)
        acc += (unsigned long)i * i * i;
    check(acc == 1500625ul);

    failures = errs;
    verdict = errs ? 0x5A : 0xA5;
    puts_uart(errs ? "FAIL\r\n" : "PASS\r\n");
    __asm
_arith_done::
        sjmp _arith_done
    __endasm;
}
