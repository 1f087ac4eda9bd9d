/* Prints its lines with printf and a bare "\n", as C programs do, then waits in an endless loop. */
#include <8052.h>
#include <stdio.h>

static void uart_init(void)
{
    SCON = 0x50;  /* mode 1, receiver enabled */
    TMOD = 0x20;  /* timer 1 mode 2: baud rate generator */
    TH1 = 0xFD;   /* 9600 baud from 11.0592 MHz */
    TR1 = 1;
    TI = 1;       /* transmitter idle */
}

/* printf's output goes to the UART. */
int putchar(int c)
{
    while (!TI)
        ;
    TI = 0;
    SBUF = c;
    return c;
}

void main(void)
{
    unsigned char i;
    uart_init();
    for (i = 1; i <= 3; i++)
        printf("line %d of 3\n", i);
    printf("done\n");
    for (;;)
        ;
}
