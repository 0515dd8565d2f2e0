/* The vector table and the reset handler of the test firmware: initialised data copied from
 * flash, the rest zeroed, semihosting opened, then main(); its result ends the program (through
 * semihosting under QEMU). */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

extern uint32_t __stack_top, __data_load, __data_start, __data_end, __bss_start__, __bss_end__;
extern void initialise_monitor_handles(void);
int main(void);

void reset_handler(void)
{
    memcpy(&__data_start, &__data_load, (size_t)((char *)&__data_end - (char *)&__data_start));
    memset(&__bss_start__, 0, (size_t)((char *)&__bss_end__ - (char *)&__bss_start__));
    initialise_monitor_handles();
    exit(main());
}

/* NMI and HardFault (an unaligned load on a Cortex-M0, for one): stop with a status of its own. */
static void fault(void)
{
    exit(99);
}

__attribute__((section(".vectors"), used)) const void *const vectors[4] = {
    &__stack_top, (const void *)reset_handler, (const void *)fault, (const void *)fault};
