/* Feeds a few bytes, so that the CRC-32 table is linked in. */
#include "boot_core.h"

int main(void)
{
    static const unsigned char bytes[] = "some image bytes";
    lvr_receiver rx;
    lvr_event ev;
    if (boot_core_start(&rx) != 0)
        return 1;
    (void)lvr_feed(&rx, bytes, sizeof bytes, &ev);
    return 0;
}
