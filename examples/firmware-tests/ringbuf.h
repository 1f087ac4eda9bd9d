/* A byte FIFO over storage the caller provides, for a UART's receive and transmit queues.
   Any capacity from 1 to 255 bytes; put and get never block. */
#ifndef RINGBUF_H
#define RINGBUF_H

typedef struct {
    unsigned char *data;
    unsigned char capacity;
    unsigned char head;   /* where the next byte goes */
    unsigned char tail;   /* where the next byte comes from */
    unsigned char count;
} ringbuf_t;

void ringbuf_init(ringbuf_t *rb, unsigned char *storage, unsigned char capacity);
void ringbuf_clear(ringbuf_t *rb);
/* 1 when the byte was stored, 0 when the buffer is full. */
unsigned char ringbuf_put(ringbuf_t *rb, unsigned char byte);
/* 1 with the oldest byte taken out into *byte, 0 when the buffer is empty. */
unsigned char ringbuf_get(ringbuf_t *rb, unsigned char *byte);
/* As ringbuf_get, leaving the byte in the buffer. */
unsigned char ringbuf_peek(ringbuf_t *rb, unsigned char *byte);
unsigned char ringbuf_count(ringbuf_t *rb);
unsigned char ringbuf_space(ringbuf_t *rb);

#endif
