/*
 * Shares one fixed-layout receiver setup between library and program.
 */
#ifndef BOOT_CORE_H
#define BOOT_CORE_H
#include "lorvantele_receive.h"

/* Call before lvr_feed; non-zero is lvr_init's failure, passed through. */
int boot_core_start(lvr_receiver *rx);
#endif
