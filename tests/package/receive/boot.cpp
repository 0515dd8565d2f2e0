// A C++ boot loader: the receiver's C source needs C enabled in its project.
#include "lorvantele_receive.h"

int main()
{
    const lvr_layout layout = {LVR_CRC32, LVR_LITTLE, 16, 1, 1};
    lvr_receiver rx;
    return lvr_init(&rx, &layout);
}
