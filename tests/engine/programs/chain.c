/* The engine tests' program: a loop of ten passes, a call chain three deep whose functions all
   take arguments, and a timer interrupt that counts while main waits for it. The tests find
   their lines by the markers in the comments (bp:NAME). */
#include <8052.h>

volatile unsigned char ticks;
unsigned char seen[10];
unsigned int total;

unsigned char tagAtLeaf;
int depthAtLeaf;

int leaf(int depth, unsigned char tag)
{
    tagAtLeaf = tag; /* bp:leaf */
    depthAtLeaf = depth;
    return depth * 100 + tag;
}

int middle(int n, unsigned char tag)
{
    return leaf(n + 1, tag + 1) + 1; /* bp:middle */
}

int outer(int n, unsigned char first)
{
    return middle(n + 1, first - 2) + 2;
}

void timer0_isr(void) __interrupt(1)
{
    TH0 = 0xFC;
    ticks++; /* bp:isr */
}

static void done(void)
{
    total++; /* bp:done */
}

void main(void)
{
    unsigned char i;
    for (i = 0; i < 10; i++) {
        seen[i] = i; /* bp:loop */
        total += i;
    }
    total += outer(5, 'o'); /* bp:call */
    TMOD = 0x01;
    TH0 = 0xFC;
    ET0 = 1;
    EA = 1;
    TR0 = 1;
    while (ticks < 5)
        ;
    EA = 0;
    done(); /* bp:after-isr */
    for (;;)
        ;
}
