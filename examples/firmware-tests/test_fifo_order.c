/* Bytes come out in the order they went in, and peek does not take them. */
#include "qmx_test.h"
#include "ringbuf.h"

static __xdata unsigned char storage[8];
static ringbuf_t rb;

void main(void)
{
    unsigned char i, byte;
    ringbuf_init(&rb, storage, sizeof storage);
    CHECK(ringbuf_count(&rb) == 0);
    for (i = 0; i < 5; i++)
        CHECK(ringbuf_put(&rb, 'a' + i));
    CHECK(ringbuf_count(&rb) == 5);
    CHECK(ringbuf_peek(&rb, &byte) && byte == 'a');
    CHECK(ringbuf_count(&rb) == 5);
    for (i = 0; i < 5; i++)
        CHECK(ringbuf_get(&rb, &byte) && byte == 'a' + i);
    CHECK(ringbuf_count(&rb) == 0);
    test_end();
}
