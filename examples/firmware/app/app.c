/* The application that gets flashed: a stand-in that counts through a table forever. What
 * matters here is that it is a real image, turned into a .bin and then into an upgrade file. */
#include <stdint.h>

static const uint16_t steps[256] = {
#define STEP(i) (uint16_t)((i) * 2654435761u >> 16)
#define STEP4(i) STEP(i), STEP(i + 1), STEP(i + 2), STEP(i + 3)
#define STEP16(i) STEP4(i), STEP4(i + 4), STEP4(i + 8), STEP4(i + 12)
    STEP16(0),   STEP16(16),  STEP16(32),  STEP16(48),  STEP16(64),  STEP16(80),
    STEP16(96),  STEP16(112), STEP16(128), STEP16(144), STEP16(160), STEP16(176),
    STEP16(192), STEP16(208), STEP16(224), STEP16(240)};

volatile uint32_t counter;

int main(void)
{
    unsigned i = 0;
    for (;;) {
        counter += steps[i];
        i = (i + 1) & 255u;
    }
}
