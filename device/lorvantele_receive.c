/* Lorvantele receiver: checks an upgrade file while it streams in, on the device.
 *
 * SPDX-License-Identifier: MIT
 * Copyright (c) 2026 The Lorvantele developers
 *
 * A record is the section's data, then its mark and index (with addpos), then its check value;
 * the last record may be short, and the whole value may follow it. Without the image size the
 * receiver cannot know where the last record's data stops: a byte is surely data once
 * trailer + whole value bytes (at most 8 + 4) have come after it, and a section is surely full
 * once that many bytes have come after its last possible data byte. So it hands back every byte
 * but the last trailer + whole value ones at once, holds those back, and judges a full section
 * once they are in (they are then its trailer and the first bytes of what follows). At the end,
 * the bytes held back are the last record's trailer and the whole value.
 *
 * Every call is safe in any order: lvr_finish() ends the stream (lvr_feed() then only repeats
 * its next event) until lvr_rewind() reopens it, a rewind must be answered by the section's
 * verdict before the end can be OK, and a record is judged only on bytes that were consumed.
 *
 * Build with LVR_CRC_TABLE_256 defined for a 256-entry CRC-32 table (1 KiB of flash, about
 * twice the speed) instead of the default 16-entry one (64 bytes).
 */
#include "lorvantele_receive.h"

enum {
    FLAG_CRC = 1,
    FLAG_BIG = 2,
    FLAG_JUDGED = 4,  /* the last event was a section verdict: lvr_rewind() may go back */
    FLAG_ENDED = 8,   /* lvr_finish() was called: the stream is over until a rewind */
    FLAG_REWOUND = 16 /* rewound, and the section asked for not judged again yet */
};

/* Code shared by lvr_feed() and lvr_finish() stays out of line: flash is what counts. */
#if defined(__GNUC__)
#define LVR_OUT_OF_LINE __attribute__((noinline))
#else
#define LVR_OUT_OF_LINE
#endif

#define LVR_MARK 0xaaaau
#define LVR_WHOLE_FILE 0xffffffffu
#define LVR_UNKNOWN_SIZE 0xffffffffu

/* The reflected IEEE polynomial, shifted through a nibble or a byte at compile time. */
#define LVR_P 0xedb88320u
#define LVR_S1(c) (((c) >> 1) ^ (((c) & 1u) ? LVR_P : 0u))
#define LVR_S4(c) LVR_S1(LVR_S1(LVR_S1(LVR_S1((uint32_t)(c)))))
#ifdef LVR_CRC_TABLE_256
#define LVR_E(c) LVR_S4(LVR_S4(c))
#define LVR_E4(n) LVR_E(n), LVR_E((n) + 1), LVR_E((n) + 2), LVR_E((n) + 3)
#define LVR_E16(n) LVR_E4(n), LVR_E4((n) + 4), LVR_E4((n) + 8), LVR_E4((n) + 12)
#define LVR_E64(n) LVR_E16(n), LVR_E16((n) + 16), LVR_E16((n) + 32), LVR_E16((n) + 48)
static const uint32_t crc_table[256] = {LVR_E64(0), LVR_E64(64), LVR_E64(128), LVR_E64(192)};
#define LVR_CRC_STEPS 1
#define LVR_CRC_SHIFT(c) (c = (c >> 8) ^ crc_table[c & 0xffu])
#else
static const uint32_t crc_table[16] = {
    LVR_S4(0),  LVR_S4(1),  LVR_S4(2),  LVR_S4(3),  LVR_S4(4),  LVR_S4(5),  LVR_S4(6),  LVR_S4(7),
    LVR_S4(8),  LVR_S4(9),  LVR_S4(10), LVR_S4(11), LVR_S4(12), LVR_S4(13), LVR_S4(14), LVR_S4(15)};
#define LVR_CRC_STEPS 2
#define LVR_CRC_SHIFT(c) (c = (c >> 4) ^ crc_table[c & 15u])
#endif

/* ceil(size / section) by shifts: the Cortex-M0 has no divide instruction, and a library
 * divide would cost more flash than this loop. */
static uint32_t records_in(uint32_t size, uint32_t section)
{
    uint32_t count = 0;
    unsigned bit = 32;
    while (bit--) {
        if ((size >> bit) >= section) {
            size -= section << bit;
            count += 1u << bit;
        }
    }
    return count + (size != 0);
}

/* Only what the kind and status name is set: a store per field costs flash. */
static void new_event(lvr_event *event, int kind)
{
    event->kind = kind;
    event->status = LVR_OK;
}

static void set_problem(lvr_event *event, int status, uint32_t expected, uint32_t found)
{
    event->status = status;
    event->expected = expected;
    event->found = found;
}

/* One byte into a running check value, kept as the CRC-32 itself (pre- and post-inverted) or
 * the sum. One value at a time, nibble by nibble: smaller than doing both values together. */
LVR_OUT_OF_LINE static uint32_t step(uint32_t value, unsigned byte, unsigned flags)
{
    unsigned i;
    if (!(flags & FLAG_CRC))
        return value + byte;
    value = ~value ^ byte;
    for (i = 0; i < LVR_CRC_STEPS; i++)
        LVR_CRC_SHIFT(value);
    return ~value;
}

/* Hands back image bytes: both running check values take them. */
static void hand_back(lvr_receiver *r, const uint8_t *bytes, uint32_t size, lvr_event *event)
{
    event->kind = LVR_DATA;
    event->data = bytes;
    event->length = size;
    event->offset = r->offset;
    r->offset += size;
    while (size--) {
        r->value = step(r->value, *bytes, r->flags);
        r->whole = step(r->whole, *bytes++, r->flags);
    }
}

/* The held bytes are the last `held` of the hold, so that those handed back from its front stay
 * where the event points until the next call. New bytes go in at the end, the held ones moving
 * forward over whatever went before. */
LVR_OUT_OF_LINE static void hold(lvr_receiver *r, const uint8_t *bytes, uint32_t size)
{
    unsigned held = r->held, i;
    uint8_t *to = r->hold + sizeof r->hold - held - size;
    for (i = 0; i < held + size; i++)
        to[i] = i < held ? to[i + size] : bytes[i - held];
    r->held = (uint8_t)(held + size);
}

/* After a verdict, what the last call left for this one: the next section begins. */
static void settle(lvr_receiver *r)
{
    if (r->flags & FLAG_JUDGED) {
        r->flags = (uint8_t)(r->flags & ~FLAG_JUDGED);
        r->number++;
        r->section_start = r->offset;
        r->whole_at_start = r->whole;
        r->value = 0;
    }
}

/* When a held field differs from `expected`, the event names it by `status`. A verdict is given
 * when the hold ends with the whole value (if any, 32 bits), after the trailer, whose check value
 * (32) comes last, after the index (16) and, before that, the mark (16). So field `status` starts
 * at 2 x (status + 1), the whole value at 12, less the whole value's size. A field is in the
 * file's byte order and read byte by byte, so at any alignment. */
LVR_OUT_OF_LINE static void wrong(lvr_receiver *r, lvr_event *event, int status, uint32_t expected)
{
    unsigned size = status < LVR_WRONG_CHECK ? 2u : 4u;
    const uint8_t *bytes = r->hold + 2 * (status + 1 + (status >> 2)) - r->whole_size;
    uint32_t found = 0;
    int step = 1;
    if (!(r->flags & FLAG_BIG)) {
        bytes += size - 1u; /* least significant byte first: read from the last one */
        step = -1;
    }
    while (size--) {
        found = found << 8 | *bytes;
        bytes += step;
    }
    if (found != expected)
        set_problem(event, status, expected, found);
}

/* The held bytes are the current section's trailer and the whole value's size after it: judge the
 * section by the trailer, field by field (mark, index, check value; without marks the check
 * value alone), and drop it. */
static void judge(lvr_receiver *r, lvr_event *event)
{
    event->kind = LVR_SECTION;
    event->section = r->number;
    /* Last field first: the first wrong one is what the event keeps. */
    wrong(r, event, LVR_WRONG_CHECK, r->value);
    if (r->trailer == 8) {
        wrong(r, event, LVR_WRONG_INDEX, r->number & 0xffffu);
        wrong(r, event, LVR_WRONG_MARK, LVR_MARK);
    }
    r->held = (uint8_t)(r->held - r->trailer);
    r->flags = (uint8_t)((r->flags & ~FLAG_REWOUND) | FLAG_JUDGED);
}

/* The held bytes are the whole value, or there is none: the end verdict. */
static void judge_whole(lvr_receiver *r, lvr_event *event)
{
    if (r->whole_size)
        wrong(r, event, LVR_WRONG_WHOLE, r->whole);
}

int lvr_init(lvr_receiver *receiver, const lvr_layout *layout)
{
    /* LVR_SUM32 and LVR_CRC32 are 1 and 2, as are LVR_LITTLE and LVR_BIG: the flags follow. */
    unsigned type = (unsigned)layout->type - 1u, order = (unsigned)layout->order - 1u, trailer = 0;
    int64_t section = layout->section;
    if (type > 1)
        return LVR_SETUP_UNKNOWN_TYPE;
    if (order > 1)
        return LVR_SETUP_UNKNOWN_ORDER;
    if (section > 0) {
        trailer = layout->addpos == 1 ? 8 : 4;
        /* The builder reads at most 2^30 bytes at a time, and each read is a section. */
        if (section > 1 << 30)
            section = 1 << 30;
    } else {
        section = -1; /* whole file: all ones */
    }
    /* Field by field: a memset would bring the library's into the image. */
    receiver->trailer = (uint8_t)trailer;
    receiver->whole_size = layout->addcheck == 1 ? 4 : 0;
    receiver->section_size = (uint32_t)section;
    receiver->image_size = LVR_UNKNOWN_SIZE;
    receiver->file_size = LVR_UNKNOWN_SIZE;
    receiver->held = 0;
    receiver->offset = 0;
    receiver->section_start = 0;
    receiver->number = 0;
    receiver->value = 0;
    receiver->whole = 0;
    receiver->whole_at_start = 0;
    receiver->consumed = 0;
    receiver->flags = (uint8_t)(type * FLAG_CRC + order * FLAG_BIG);
    return LVR_SETUP_OK;
}

int lvr_expect_size(lvr_receiver *r, uint32_t image_size)
{
    /* The upgrade file's size, added up so that a carry shows: every count stays below 2^32. */
    uint32_t file = image_size, records = records_in(image_size, r->section_size);
    unsigned trailers = r->trailer;
    /* Too late once a byte was consumed, the stream ended, or a rewind (to section 0) was asked. */
    if (r->consumed || (r->flags & (FLAG_ENDED | FLAG_REWOUND)))
        return 0;
    while (trailers--) {
        file += records;
        if (file < records)
            return 0;
    }
    if (file >= LVR_UNKNOWN_SIZE - r->whole_size)
        return 0;
    file += r->whole_size;
    r->image_size = image_size;
    r->file_size = file;
    return 1;
}

uint32_t lvr_record_offset(const lvr_receiver *r, uint32_t section)
{
    return section * (r->section_size + r->trailer);
}

/* Every call begins here: a fresh event, and what the last call left done. */
LVR_OUT_OF_LINE static void start(lvr_receiver *r, lvr_event *event, int kind)
{
    new_event(event, kind);
    settle(r);
}

size_t lvr_feed(lvr_receiver *r, const void *bytes, size_t length, lvr_event *event)
{
    const uint8_t *in = (const uint8_t *)bytes;
    uint32_t limit, need, room, done, take;
    size_t used;
    int phase; /* 0: in a section's data; 1: in its trailer; 2: past the image (size given) */
    if (r->flags & FLAG_ENDED) {
        /* The stream is over: whatever comes now is past its end, and changes nothing. */
        lvr_finish(r, event);
        return length;
    }
    start(r, event, LVR_NEED_MORE);
    need = (uint32_t)(r->trailer + r->whole_size);
    done = r->offset - r->section_start;
    /* A section's data ends after section_size bytes, the last one's at the image size (all
     * ones while that is not known). */
    limit = r->image_size - r->section_start;
    if (limit > r->section_size)
        limit = r->section_size;
    phase = done >= limit;
    if (phase && (!r->trailer || r->section_start == r->image_size)) {
        /* Image size given, and every image byte in: the rest of the whole value, then bytes
         * that should not be there. */
        need = r->whole_size;
        phase = 2;
    }
    room = need - r->held;
    if (!phase && length > room) {
        /* What comes after the first bytes tells them from the trailer: they are data. The
         * oldest are in the hold: those first. */
        unsigned held = r->held;
        take = limit - done;
        if (take > length - room)
            take = (uint32_t)(length - room);
        used = take;
        if (held) {
            if (take > held)
                take = held;
            in = r->hold + sizeof r->hold - held;
            r->held = (uint8_t)(held - take);
            used = 0;
        }
        hand_back(r, in, take, event);
    } else {
        /* Too few bytes yet to tell data from what follows it, or the trailer (and as many
         * bytes more as the whole value takes, to be sure that this record is not the last). */
        take = room;
        if (take > length)
            take = (uint32_t)length;
        hold(r, in, take);
        used = phase == 2 ? length : take;
        if (phase == 1 && r->held == need)
            judge(r, event);
    }
    r->consumed += (uint32_t)used;
    return used;
}

void lvr_finish(lvr_receiver *r, lvr_event *event)
{
    uint32_t tail = r->whole_size;
    r->flags = (uint8_t)(r->flags | FLAG_ENDED);
    start(r, event, LVR_END);
    if (r->image_size != LVR_UNKNOWN_SIZE) {
        if (r->consumed < r->file_size) {
            event->status = LVR_CUT_SHORT;
            event->length = r->file_size - r->consumed;
            return;
        }
    } else {
        /* Without the size, either a short last record's data was handed back and its trailer
         * and the whole value are held, or no byte of a further record came and the whole value
         * alone is held (after a full record, or of an empty image). A section asked for again
         * and not yet judged leaves the file short whatever is held. */
        int record = r->trailer && r->offset != r->section_start;
        if (record)
            tail += r->trailer;
        if (r->held != tail || (!record && (r->flags & FLAG_REWOUND))) {
            event->status = LVR_BAD_TAIL;
            event->length = r->held;
            return;
        }
        if (record) {
            judge(r, event);
            return;
        }
    }
    judge_whole(r, event);
    if (event->status == LVR_OK && r->consumed > r->file_size) { /* only with the size given */
        event->status = LVR_EXTRA_BYTES;
        event->length = r->consumed - r->file_size;
    }
}

int lvr_rewind(lvr_receiver *r)
{
    if (!(r->flags & FLAG_JUDGED))
        return 0;
    r->flags = (uint8_t)((r->flags & ~(FLAG_JUDGED | FLAG_ENDED)) | FLAG_REWOUND);
    r->offset = r->section_start;
    r->whole = r->whole_at_start;
    r->value = 0;
    r->held = 0;
    r->consumed = lvr_record_offset(r, r->number);
    return 1;
}
