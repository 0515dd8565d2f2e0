/* The receiver's functions doing nothing: the baseline image. */
#include "lorvantele_receive.h"

int lvr_init(lvr_receiver *receiver, const lvr_layout *layout)
{
    (void)receiver;
    (void)layout;
    return 0;
}

void lvr_expect_size(lvr_receiver *receiver, uint32_t image_size)
{
    (void)receiver;
    (void)image_size;
}

size_t lvr_feed(lvr_receiver *receiver, const void *bytes, size_t length, lvr_event *event)
{
    (void)receiver;
    (void)bytes;
    event->kind = 0;
    /* Reports all input as consumed, so a loop advancing by the result ends after one call. */
    return length;
}

void lvr_finish(lvr_receiver *receiver, lvr_event *event)
{
    (void)receiver;
    event->status = 0;
}

int lvr_rewind(lvr_receiver *receiver)
{
    (void)receiver;
    /* Zero means nothing was rewound, so a caller testing it skips event.section, which no stub
       sets. */
    return 0;
}
