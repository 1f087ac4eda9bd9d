/* A program whose line coverage the tests check against single-stepping: calls, a loop, a
   branch taken only sometimes, a switch through a jump table, a reentrant function calling
   itself, a call through a pointer, a timer interrupt, a function never called, and a global
   set by the startup code. */
#include <8052.h>

unsigned char seed = 7;
volatile unsigned char ticks;

void timer0_isr(void) __interrupt(1)
{
    ticks++;
}

static unsigned char add_saturated(unsigned char a, unsigned char b)
{
    unsigned int sum = a + b;
    if (sum > 255)
        return 255;
    return sum;
}

static unsigned char classify(unsigned char v)
{
    switch (v & 7) {
    case 0: return 10;
    case 1: return 11;
    case 2: return 12;
    case 3: return 13;
    case 4: return 14;
    case 5: return 15;
    default: return 0;
    }
}

static unsigned int factorial(unsigned char n) __reentrant
{
    if (n <= 1)
        return 1;
    return n * factorial(n - 1);
}

static unsigned char twice(unsigned char v)
{
    return v + v;
}

unsigned char (*const operation)(unsigned char) = twice;

void never_called(void)
{
    P1 = 0x55;
}

void main(void)
{
    unsigned char i, total = 0;
    TMOD = 0x02;  /* timer 0, mode 2: an interrupt every 256 cycles */
    TH0 = 0;
    ET0 = 1;
    EA = 1;
    TR0 = 1;
    for (i = 0; i < 5; i++) {
        total = add_saturated(total, seed);
        total += classify(i);
    }
    total += (unsigned char)factorial(4);
    total += operation(3);
    while (ticks < 3)
        ;
    EA = 0;
    /* 5 x 7 + 10 + 11 + 12 + 13 + 14 + 24 + 6 */
    *(volatile __xdata unsigned char *)0xFFFF = total == 125 ? 0 : 1;
}
