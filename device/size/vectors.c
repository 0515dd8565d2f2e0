/* The least a Cortex-M image needs: the initial stack pointer and the reset handler. */
#include <stdint.h>

extern uint32_t __stack_top;
int main(void);

void reset_handler(void)
{
    (void)main();
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) const void *const vectors[2] = {&__stack_top, (const void *)reset_handler};
