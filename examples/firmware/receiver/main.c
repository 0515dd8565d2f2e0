/* A boot loader's receiving side: the upgrade file arrives in odd-sized pieces (here from flash,
 * as a UART would hand them over), the receiver checks it as it streams, the image goes to
 * "flash" (a RAM buffer), and a section that arrives damaged is asked for again. The verdicts go
 * out through semihosting. */
#include <stdio.h>
#include <string.h>

#include "lorvantele_receive.h"
#include "upgrade_files.h"

extern void initialise_monitor_handles(void);

static uint8_t flash[sizeof application];

static const char *problem(int status)
{
    static const char *const texts[] = {"OK", "wrong mark", "wrong index", "wrong check value",
                                        "wrong whole value", "not a last record", "cut short",
                                        "extra bytes"};
    return texts[status];
}

/* Feeds `file`; when a section fails, rewinds and takes that section from `again` (the sender
 * repeating it). Returns 0 when everything ended OK and flash holds the application. */
static int receive(const char *title, const uint8_t *file, size_t size, const uint8_t *again)
{
    static const size_t pieces[] = {1, 3, 7, 13, 31, 61}; /* odd sizes: unaligned pointers */
    const lvr_layout layout = {LVR_CRC32, LVR_BIG, UPGRADE_SECTION, 1, 1};
    const size_t record = UPGRADE_SECTION + 8;
    lvr_receiver rx;
    lvr_event ev;
    size_t at = 0, turn = 0;
    int ok = 1;
    printf("%s:\n", title);
    memset(flash, 0, sizeof flash);
    if (lvr_init(&rx, &layout) != LVR_SETUP_OK)
        return 1;
    while (at < size) {
        size_t n = pieces[turn++ % 6];
        if (n > size - at)
            n = size - at;
        at += lvr_feed(&rx, file + at, n, &ev);
        if (ev.kind == LVR_DATA && ev.offset + ev.length <= sizeof flash) {
            memcpy(flash + ev.offset, ev.data, ev.length);
        } else if (ev.kind == LVR_SECTION && ev.status == LVR_OK) {
            printf("section %lu OK\n", (unsigned long)ev.section);
        } else if (ev.kind == LVR_SECTION) {
            printf("section %lu FAILED: %s", (unsigned long)ev.section, problem(ev.status));
            if (again && lvr_rewind(&rx)) {
                printf("; asking for it again\n");
                file = again;
                at = record * ev.section;
            } else {
                printf("\n");
                ok = 0;
            }
        }
    }
    do {
        lvr_finish(&rx, &ev);
        if (ev.kind == LVR_SECTION) {
            printf("section %lu %s\n", (unsigned long)ev.section, problem(ev.status));
            ok = ok && ev.status == LVR_OK;
        }
    } while (ev.kind != LVR_END);
    printf("end %s, flash %s the application\n", problem(ev.status),
           memcmp(flash, application, sizeof flash) == 0 ? "holds" : "does not hold");
    return !(ok && ev.status == LVR_OK && memcmp(flash, application, sizeof flash) == 0);
}

int main(void)
{
    int failed;
    initialise_monitor_handles();
    failed = receive("intact upgrade file", upgrade_file, sizeof upgrade_file, NULL);
    failed |= receive("damaged upgrade file", damaged_upgrade_file, sizeof damaged_upgrade_file, upgrade_file);
    printf(failed ? "FAILED\n" : "PASSED\n");
    return failed;
}
