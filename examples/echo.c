/* Reads lines from the UART and sends each back in capitals: type into it with qmx-debug's
   "send" (or at the terminal while it runs). Each finished line passes through line_done(),
   a place for a breakpoint. */
#include <8052.h>

static void uart_init(void)
{
    SCON = 0x50;  /* mode 1, receiver enabled */
    TMOD = 0x20;  /* timer 1 mode 2: baud rate generator */
    TH1 = 0xFD;   /* 9600 baud from 11.0592 MHz */
    TR1 = 1;
    TI = 1;       /* transmitter idle */
}

static void putch(char c)
{
    while (!TI)
        ;
    TI = 0;
    SBUF = c;
}

static char getch(void)
{
    while (!RI)
        ;
    RI = 0;
    return SBUF;
}

unsigned char lines;

void line_done(unsigned char length)
{
    lines++;
    (void)length;
}

void main(void)
{
    unsigned char length = 0;
    uart_init();
    for (;;) {
        char c = getch();
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
        if (c == '\r' || c == '\n') {
            putch('\r');
            putch('\n');
            line_done(length);
            length = 0;
        } else {
            putch(c);
            length++;
        }
    }
}
