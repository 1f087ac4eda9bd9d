/* The frames tests' and benchmarks' program: a call chain five calls deep whose functions all
   take arguments, a recursive function (reentrant: each call's arguments live in its own stack
   frame), and a function of several lines with a loop and calls for line steps. It is built
   three ways: the small model, the large model and --stack-auto. The tests and benchmarks find
   their lines by the markers in the comments (bp:NAME). */
#include <8052.h>

volatile unsigned char sink;
long total;
unsigned char ring[8];

unsigned char level5(unsigned char tag, int step)
{
    sink = tag + (unsigned char)step; /* bp:level5 */
    return tag ^ (unsigned char)step;
}

int level4(int x, unsigned char y)
{
    return level5(y, x + 1) + 4; /* bp:level4 */
}

long level3(long v, unsigned char w)
{
    return level4((int)v + 1, w + 1) + 3;
}

int level2(unsigned char p, long q)
{
    return (int)level3(q + 1, p + 1) + 2;
}

int level1(int m, unsigned char k)
{
    return level2(k + 1, (long)m * 2) + 1;
}

unsigned int depth(unsigned char n, unsigned int acc) __reentrant
{
    unsigned char twice = n + n;
    if (n == 0)
        return acc; /* bp:depth-base */
    return depth(n - 1, acc + twice) + 1; /* bp:depth-step */
}

unsigned int mix(unsigned char seed, unsigned char count)
{
    unsigned int sum = seed; /* bp:mix */
    unsigned char i;
    for (i = 0; i < count; i++) {
        ring[i & 7] = seed + i;
        sum += level5(ring[i & 7], i);
    }
    sum ^= 0x5A5A;
    return sum; /* bp:mix-return */
}

void main(void)
{
    total = level1(1000, 7); /* bp:chain */
    total += depth(4, 100); /* bp:recursion */
    total += mix(3, 4); /* bp:steps */
    for (;;)
        ;
}
