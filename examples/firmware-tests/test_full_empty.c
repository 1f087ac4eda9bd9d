/* A full buffer refuses a byte and keeps what it has; an empty one gives nothing. */
#include "qmx_test.h"
#include "ringbuf.h"

static __xdata unsigned char storage[4];
static ringbuf_t rb;

void main(void)
{
    unsigned char i, byte = 0x55;
    ringbuf_init(&rb, storage, sizeof storage);
    CHECK(!ringbuf_get(&rb, &byte) && byte == 0x55);
    CHECK(!ringbuf_peek(&rb, &byte));
    for (i = 0; i < 4; i++)
        CHECK(ringbuf_put(&rb, i));
    CHECK(ringbuf_space(&rb) == 0);
    CHECK(!ringbuf_put(&rb, 99));
    CHECK(ringbuf_count(&rb) == 4);
    CHECK(ringbuf_get(&rb, &byte) && byte == 0);
    CHECK(ringbuf_space(&rb) == 1);
    ringbuf_clear(&rb);
    CHECK(ringbuf_count(&rb) == 0 && ringbuf_space(&rb) == 4);
    test_end();
}
