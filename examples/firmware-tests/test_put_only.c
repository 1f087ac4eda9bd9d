/* Only fills the buffer: on its own it covers part of the library (its coverage page shows
   get, peek and the full-buffer path untouched); with the other tests' coverage all but the
   zero-capacity guard is covered. */
#include "qmx_test.h"
#include "ringbuf.h"

static __xdata unsigned char storage[16];
static ringbuf_t rb;

void main(void)
{
    unsigned char i;
    ringbuf_init(&rb, storage, sizeof storage);
    for (i = 0; i < 10; i++)
        CHECK(ringbuf_put(&rb, i));
    CHECK(ringbuf_count(&rb) == 10);
    CHECK(ringbuf_space(&rb) == 6);
    test_end();
}
