/*
 * Keeps a byte FIFO in caller storage: put writes at head, get and peek read at tail, and each
 * index wraps to 0 at capacity. The separate count tells full from empty, since head equals tail
 * in both states.
 */
#include "ringbuf.h"

void ringbuf_init(ringbuf_t *rb, unsigned char *storage, unsigned char capacity)
{
    if (capacity == 0)
        capacity = 1;  /* a zero-sized buffer would divide the indexes by zero */
    rb->data = storage;
    rb->capacity = capacity;
    ringbuf_clear(rb);
}

void ringbuf_clear(ringbuf_t *rb)
{
    rb->head = 0;
    rb->tail = 0;
    rb->count = 0;
}

unsigned char ringbuf_put(ringbuf_t *rb, unsigned char byte)
{
    if (rb->count == rb->capacity)
        return 0;
    rb->data[rb->head] = byte;
    /* With capacity 3, head goes from 2 back to 0 instead of 3. */
    if (++rb->head == rb->capacity)
        rb->head = 0;
    rb->count++;
    return 1;
}

unsigned char ringbuf_get(ringbuf_t *rb, unsigned char *byte)
{
    if (rb->count == 0)
        return 0;
    *byte = rb->data[rb->tail];
    if (++rb->tail == rb->capacity)
        rb->tail = 0;
    rb->count--;
    return 1;
}

unsigned char ringbuf_peek(ringbuf_t *rb, unsigned char *byte)
{
    if (rb->count == 0)
        return 0;
    *byte = rb->data[rb->tail];
    return 1;
}

unsigned char ringbuf_count(ringbuf_t *rb)
{
    return rb->count;
}

unsigned char ringbuf_space(ringbuf_t *rb)
{
    /* Cannot underflow, because put keeps count at most capacity. */
    return rb->capacity - rb->count;
}
