/* Data of every kind for the debugger's C-level tests: a struct in internal RAM and an array
   of them in external RAM, arrays, pointers into several memory spaces, a static local, a
   reentrant function with its locals on the stack, and a timer interrupt whose locals live
   in register bank 1. Runs forever; the timer interrupt counts. */
#include <8052.h>

struct point {
    int x;
    unsigned char tag;
    char name[4];
};

struct point origin = {3, 'o', "org"};
__xdata struct point path[3];
__idata unsigned char scratch[8];
__code const char banner[] = "types";
__xdata unsigned char *xptr;
__idata unsigned char *iptr;
char *gptr;
long total;
volatile unsigned int ticks;

static unsigned char bump(unsigned char step)
{
    static unsigned char calls;
    calls++;
    return step + calls;
}

int sum(int a, int b) __reentrant
{
    int s = a + b;
    return s;
}

void timer0_isr(void) __interrupt(1) __using(1)
{
    unsigned char low = TL0;
    ticks++;
    scratch[0] = low;
}

void main(void)
{
    unsigned char i;
    int s;
    xptr = &path[1].tag;
    iptr = &scratch[2];
    gptr = origin.name;
    for (i = 0; i < 3; i++) {
        path[i].x = i * 10;
        path[i].tag = 'a' + i;
        scratch[i] = bump(i);
    }
    s = sum(origin.x, path[2].x);
    total = s * 1000L;
    TMOD = 0x01;
    ET0 = 1;
    EA = 1;
    TR0 = 1;
    for (;;)
        ;
}
