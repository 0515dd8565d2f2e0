/* Lorvantele receiver: checks an upgrade file while it streams in, on the device.
 *
 * SPDX-License-Identifier: MIT
 * Copyright (c) 2026 The Lorvantele developers
 *
 * C99 (also compiles as C++), no allocation, no callbacks, no state outside the receiver the
 * caller owns, so several receivers can run at once. Copy this file and lorvantele_receive.c
 * into a firmware project as they are, or add this folder with add_subdirectory() and link
 * lorvantele::receive.
 *
 * A pull loop: lvr_feed() takes bytes in chunks of any size and returns how many it consumed
 * and one event; lvr_finish() at the end of the stream returns the remaining events, the last
 * of them LVR_END. Image bytes come back as LVR_DATA events, each byte exactly once, in order,
 * with its image offset, before the LVR_SECTION verdict of the section that holds it. The
 * receiver holds back at most 12 bytes (what may still turn out to be the last record's mark,
 * index and check value and the whole value). Events and image bytes do not depend on how the
 * stream is cut into chunks.
 *
 * Any order of calls on a set-up receiver is safe: it reads and writes only its state and the
 * bytes it is given, and its end is OK only when the bytes it consumed (from a rewound section's
 * record on, those fed again) have the shape of a complete upgrade file of its layout; whether
 * each record checks is its section's own verdict.
 *
 * Sizes, offsets and counts are 32-bit: upgrade files under 2^32 - 1 bytes, streams (with any
 * bytes after the file's end) under 4 GiB.
 */
#ifndef LORVANTELE_RECEIVE_H
#define LORVANTELE_RECEIVE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The layout, in the builder's own terms (its -t, -e, -s, -p and -c options). */
enum lvr_type { LVR_SUM32 = 1, LVR_CRC32 = 2 };
enum lvr_order { LVR_LITTLE = 1, LVR_BIG = 2 };

typedef struct lvr_layout {
    int type;         /* LVR_SUM32 or LVR_CRC32 */
    int order;        /* LVR_LITTLE or LVR_BIG */
    int64_t section;  /* section size; 0 or less: whole file; over 2^30: 2^30 */
    int64_t addpos;   /* exactly 1: records carry mark and index; anything else: not */
    int64_t addcheck; /* exactly 1: the whole value follows the last record; anything else: not */
} lvr_layout;

/* lvr_init()'s result. */
enum lvr_setup { LVR_SETUP_OK = 0, LVR_SETUP_UNKNOWN_TYPE = 1, LVR_SETUP_UNKNOWN_ORDER = 2 };

enum lvr_kind {
    LVR_NEED_MORE = 0, /* every byte given was consumed; feed more, or finish */
    LVR_DATA = 1,      /* data, length: image bytes at image offset `offset` */
    LVR_SECTION = 2,   /* section number `section` judged: `status` */
    LVR_END = 3        /* the end of the stream judged: `status` */
};

enum lvr_status {
    LVR_OK = 0,
    LVR_WRONG_MARK = 1,  /* section: expected 0xaaaa, found */
    LVR_WRONG_INDEX = 2, /* section: a section missing, repeated or out of order; expected, found */
    LVR_WRONG_CHECK = 3, /* section: the data's check value (expected) differs from the record's (found) */
    LVR_WRONG_WHOLE = 4, /* end: the image's check value (expected) differs from the whole value (found) */
    LVR_BAD_TAIL = 5,    /* end: the last `length` bytes are not a last record and whole value */
    LVR_CUT_SHORT = 6,   /* end, image size given: `length` bytes of the upgrade file missing */
    LVR_EXTRA_BYTES = 7  /* end, image size given: `length` bytes after the upgrade file's end */
};

/* kind and status are always set; the other fields only where their comments say so. */
typedef struct lvr_event {
    int kind;             /* enum lvr_kind */
    int status;           /* enum lvr_status, for LVR_SECTION and LVR_END */
    const uint8_t *data;  /* LVR_DATA: valid until the next call on the receiver */
    uint32_t length;      /* LVR_DATA: bytes at data; LVR_BAD_TAIL, LVR_CUT_SHORT,
                           * LVR_EXTRA_BYTES: how many bytes */
    uint32_t offset;      /* LVR_DATA: image offset of data[0] */
    uint32_t section;     /* LVR_SECTION: its number, from 0 */
    uint32_t expected;    /* wrong mark, index, check value or whole value */
    uint32_t found;
} lvr_event;

/* The receiver's state: the caller owns it; only these functions touch it. */
typedef struct lvr_receiver {
    uint8_t flags;
    uint8_t trailer;         /* bytes after a record's data: mark, index, check value */
    uint8_t whole_size;      /* 4 with the whole value, else 0 */
    uint8_t held;            /* bytes held back, the last of hold */
    uint8_t hold[12];
    uint32_t section_size;   /* data bytes of a full section; all ones in whole-file mode */
    uint32_t image_size;     /* the expected image size; all ones when not given */
    uint32_t offset;         /* image bytes handed back */
    uint32_t section_start;  /* image offset of the current section */
    uint32_t number;         /* the current section's number */
    uint32_t value;          /* check value of the current section's bytes handed back */
    uint32_t whole;          /* check value of every image byte handed back */
    uint32_t whole_at_start; /* `whole` at section_start, for lvr_rewind() */
    uint32_t file_size;      /* the upgrade file's size for that image size; all ones */
    uint32_t consumed;       /* bytes of the upgrade file consumed (rewound: to the record) */
} lvr_receiver;

/* Sets the receiver up for one upgrade file of this layout. Returns LVR_SETUP_OK, or
 * LVR_SETUP_UNKNOWN_TYPE / LVR_SETUP_UNKNOWN_ORDER for a layout it cannot take (the receiver is
 * then unusable). */
int lvr_init(lvr_receiver *receiver, const lvr_layout *layout);

/* Optional, right after lvr_init(): the image's size in bytes, when the transport knows it. The
 * end then tells a file cut short or with extra bytes, with how many, and no byte past the image
 * is handed back as image data. Returns 1; or 0, changing nothing, when the upgrade file of an
 * image that size (data, trailers and whole value) would be 2^32 - 1 bytes or more, or when
 * lvr_feed() was already given a byte or lvr_finish() was called. */
int lvr_expect_size(lvr_receiver *receiver, uint32_t image_size);

/* Consumes up to length bytes of the upgrade file and returns how many it took (possibly 0, with
 * an event) and one event in *event. LVR_NEED_MORE means all of them were taken. bytes may be
 * NULL when length is 0. After lvr_finish() (unless lvr_rewind() then went back) the stream is
 * over: it takes every byte, hands none back and returns lvr_finish()'s next event, so once
 * LVR_END has come, the same LVR_END again. */
size_t lvr_feed(lvr_receiver *receiver, const void *bytes, size_t length, lvr_event *event);

/* The stream has ended: returns the next remaining event, the last section's verdict or LVR_END.
 * Call it until it returns LVR_END; from then on it returns that LVR_END again. A rewound section
 * not fed again and judged makes the end LVR_CUT_SHORT (image size given) or LVR_BAD_TAIL. */
void lvr_finish(lvr_receiver *receiver, lvr_event *event);

/* Right after an LVR_SECTION event, from lvr_feed() or lvr_finish(): goes back to the start of
 * that section (its image offset, number, running check values and the whole value restored), so
 * that its record can be fed again, for example after asking the sender to repeat it. Bytes
 * consumed after the record are dropped too; feed from the record's first byte, at
 * lvr_record_offset() in the upgrade file. The end is not OK until that section is judged again.
 * Returns 1, or 0 (and changes nothing) at any other time. */
int lvr_rewind(lvr_receiver *receiver);

/* Where section `section`'s record starts in the upgrade file, in bytes: section x (section size
 * + trailer); where the sender must resume after lvr_rewind(). 0 for section 0 (whole-file mode
 * has no other). */
uint32_t lvr_record_offset(const lvr_receiver *receiver, uint32_t section);

#ifdef __cplusplus
}
#endif

#endif
