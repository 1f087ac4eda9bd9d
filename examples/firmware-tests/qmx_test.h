/* A small harness for firmware unit tests run by `qmx-emu --run`: CHECK() counts the failures
   and reports each one on the UART; test_end() gives the emulator the verdict, the number of
   failures written to XDATA 0xFFFF (0 is a pass), which ends the run and sets qmx-emu's exit
   status. On qmx-emu the UART's transmitter needs no set-up: TI rises as soon as SBUF is
   written. */
#ifndef QMX_TEST_H
#define QMX_TEST_H

#include <8052.h>

static unsigned char test_failures;

static void test_putc(char c)
{
    SBUF = c;
    while (!TI)
        ;
    TI = 0;
}

static void test_puts(const char *s)
{
    while (*s)
        test_putc(*s++);
}

static void test_put_number(unsigned int n)
{
    char digits[5];
    unsigned char i = 0;
    do {
        digits[i++] = '0' + n % 10;
        n /= 10;
    } while (n);
    while (i)
        test_putc(digits[--i]);
}

static void test_fail(unsigned int line, const char *what)
{
    test_failures++;
    test_puts("FAIL line ");
    test_put_number(line);
    test_puts(": ");
    test_puts(what);
    test_puts("\r\n");
}

#define CHECK(condition) \
    do { \
        if (!(condition)) \
            test_fail(__LINE__, #condition); \
    } while (0)

static void test_end(void)
{
    *(volatile __xdata unsigned char *)0xFFFF = test_failures;
    for (;;)
        ;
}

#endif
