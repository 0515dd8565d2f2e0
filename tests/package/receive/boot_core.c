/* The boot loader's part in a library: it sets the receiver up. */
#include "boot_core.h"

int boot_core_start(lvr_receiver *rx)
{
    const lvr_layout layout = {LVR_CRC32, LVR_LITTLE, 16, 1, 1};
    return lvr_init(rx, &layout);
}
