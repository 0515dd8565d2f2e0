#include "lorvantele_receive.h"

int boot_core_start(lvr_receiver *rx);
