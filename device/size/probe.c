/* A firmware that uses every public function of the receiver: linked with the receiver, its map
 * shows what the receiver takes of the image, its code and tables and anything they pull in from
 * the C or compiler library. */
#include "lorvantele_receive.h"
volatile uint32_t input;
static const lvr_layout layout = {LVR_CRC32, LVR_LITTLE, 1024, 1, 1};
int main(void)
{
    lvr_receiver receiver;
    lvr_event event;
    const uint8_t *bytes = (const uint8_t *)(uintptr_t)input;
    if (lvr_init(&receiver, &layout) != LVR_SETUP_OK)
        return 1;
    if (input && !lvr_expect_size(&receiver, input))
        return 2;
    while (lvr_feed(&receiver, bytes, input, &event) && event.kind != LVR_SECTION) {
    }
    if (lvr_rewind(&receiver))
        input = lvr_record_offset(&receiver, event.section);
    lvr_finish(&receiver, &event);
    return event.status;
}
