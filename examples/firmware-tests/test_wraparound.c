/* Indexes wrap at the capacity: many rounds through a three-byte buffer keep the order. */
#include "qmx_test.h"
#include "ringbuf.h"

static __xdata unsigned char storage[3];
static ringbuf_t rb;

void main(void)
{
    unsigned char round, byte, next = 0, expected = 0;
    ringbuf_init(&rb, storage, sizeof storage);
    for (round = 0; round < 100; round++) {
        CHECK(ringbuf_put(&rb, next++));
        CHECK(ringbuf_put(&rb, next++));
        CHECK(ringbuf_get(&rb, &byte) && byte == expected++);
        CHECK(ringbuf_get(&rb, &byte) && byte == expected++);
        CHECK(ringbuf_count(&rb) == 0);
    }
    test_end();
}
