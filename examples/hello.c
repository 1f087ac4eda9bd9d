/* Prints a few numbered greeting lines over the UART, then waits in an endless loop. */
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

static void puts_uart(const char *s)
{
    while (*s)
        putch(*s++);
}

void main(void)
{
    unsigned char i;
    uart_init();
    for (i = 1; i <= 3; i++) {
        puts_uart("Hello from the 8051 #");
        putch('0' + i);
        puts_uart("\r\n");
    }
    for (;;)
        ;
}
