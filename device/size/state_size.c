/* An object exactly as large as the receiver's state, for the budget to read its size. */
#include "lorvantele_receive.h"

const unsigned char lvr_state_size[sizeof(lvr_receiver)] = {0};
