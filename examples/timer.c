/* Timer 0 interrupt every 1000 machine cycles: counts ticks and toggles P1.0; every 8 ticks
   it toggles P1.1 as well. Runs forever. */
#include <8052.h>

volatile unsigned int ticks;
volatile unsigned char slow;

void timer0_isr(void) __interrupt(1)
{
    TH0 = (65536 - 1000) >> 8;
    TL0 = (65536 - 1000) & 0xFF;
    ticks++;
    P1_0 = !P1_0;
    if ((ticks & 7) == 0) {
        slow++;
        P1_1 = !P1_1;
    }
}

void main(void)
{
    TMOD = 0x01;  /* timer 0 mode 1: 16 bits */
    TH0 = (65536 - 1000) >> 8;
    TL0 = (65536 - 1000) & 0xFF;
    ET0 = 1;
    EA = 1;
    TR0 = 1;
    for (;;)
        ;
}
