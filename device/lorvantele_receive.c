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
 * Build with LVR_CRC_TABLE_256 defined for a 256-entry CRC-32 table (1 KiB of flash, about
 * twice the speed) instead of the default 16-entry one (64 bytes).
 */
#include "lorvantele_receive.h"

enum {
    FLAG_CRC = 1,
    FLAG_BIG = 2,
    FLAG_JUDGED = 4 /* the last event was a section verdict: lvr_rewind() may go back */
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
#define LVR_CRC_BYTE(c, b) (c = (c >> 8) ^ crc_table[(c ^ (b)) & 0xffu])
#else
static const uint32_t crc_table[16] = {
    LVR_S4(0),  LVR_S4(1),  LVR_S4(2),  LVR_S4(3),  LVR_S4(4),  LVR_S4(5),  LVR_S4(6),  LVR_S4(7),
    LVR_S4(8),  LVR_S4(9),  LVR_S4(10), LVR_S4(11), LVR_S4(12), LVR_S4(13), LVR_S4(14), LVR_S4(15)};
#define LVR_CRC_BYTE(c, b) \
    (c ^= (b), c = (c >> 4) ^ crc_table[c & 15u], c = (c >> 4) ^ crc_table[c & 15u])
#endif

/* A 16- or 32-bit number of the file, in its byte order; byte by byte, so any alignment. */
LVR_OUT_OF_LINE static uint32_t number_at(const uint8_t *bytes, unsigned size, unsigned flags)
{
    uint32_t value = 0;
    int step = 1;
    if (!(flags & FLAG_BIG)) {
        bytes += size - 1u; /* least significant byte first: read from the last one */
        step = -1;
    }
    while (size--) {
        value = value << 8 | *bytes;
        bytes += step;
    }
    return value;
}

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

/* Hands back image bytes: both running check values take them in one pass. */
static void hand_back(lvr_receiver *r, const uint8_t *bytes, uint32_t size, lvr_event *event)
{
    uint32_t value = r->value, whole = r->whole;
    uint32_t i;
    event->kind = LVR_DATA;
    event->data = bytes;
    event->length = size;
    event->offset = r->offset;
    for (i = 0; i < size; i++) {
        if (r->flags & FLAG_CRC) {
            /* The running values are kept as CRC-32 values (pre- and post-inverted). */
            value = ~value;
            whole = ~whole;
            LVR_CRC_BYTE(value, bytes[i]);
            LVR_CRC_BYTE(whole, bytes[i]);
            value = ~value;
            whole = ~whole;
        } else {
            value += bytes[i];
            whole += bytes[i];
        }
    }
    r->value = value;
    r->whole = whole;
    r->offset += size;
}

static void hold(lvr_receiver *r, const uint8_t *bytes, uint32_t size)
{
    uint32_t i;
    for (i = 0; i < size; i++)
        r->hold[r->held + i] = bytes[i];
    r->held = (uint8_t)(r->held + size);
}

/* What the last call left for this one: bytes handed back from the hold are dropped from it
 * only now (the event pointed at them), and after a verdict the next section begins. */
static void settle(lvr_receiver *r)
{
    unsigned i;
    if (r->begin) {
        for (i = 0; i < r->held; i++)
            r->hold[i] = r->hold[r->begin + i];
        r->begin = 0;
    }
    if (r->flags & FLAG_JUDGED) {
        r->flags = (uint8_t)(r->flags & ~FLAG_JUDGED);
        r->number++;
        r->section_start = r->offset;
        r->whole_at_start = r->whole;
        r->value = 0;
    }
}

/* The held bytes start with the current section's trailer: judge the section by it, field by
 * field (mark, index, check value; without marks the check value alone). */
static void judge(lvr_receiver *r, lvr_event *event)
{
    const uint8_t *field = r->hold;
    unsigned i;
    event->kind = LVR_SECTION;
    event->section = r->number;
    for (i = r->trailer == 8 ? 0 : 2; i < 3; i++) {
        unsigned size = i < 2 ? 2u : 4u;
        uint32_t expected = i == 0 ? LVR_MARK : i == 1 ? r->number & 0xffffu : r->value;
        uint32_t found = number_at(field, size, r->flags);
        if (found != expected) {
            set_problem(event, (int)i + LVR_WRONG_MARK, expected, found);
            break;
        }
        field += size;
    }
    r->begin = r->trailer;
    r->held = (uint8_t)(r->held - r->trailer);
    r->flags = (uint8_t)(r->flags | FLAG_JUDGED);
}

/* The held bytes are the whole value (or there is none): the end verdict. */
static void judge_whole(lvr_receiver *r, lvr_event *event)
{
    uint32_t found;
    if (!r->whole_size)
        return;
    found = number_at(r->hold, 4, r->flags);
    if (found != r->whole)
        set_problem(event, LVR_WRONG_WHOLE, r->whole, found);
}

int lvr_init(lvr_receiver *receiver, const lvr_layout *layout)
{
    /* LVR_SUM32 and LVR_CRC32 are 1 and 2, as are LVR_LITTLE and LVR_BIG: the flags follow. */
    unsigned type = (unsigned)layout->type - 1u, order = (unsigned)layout->order - 1u, trailer = 0;
    uint32_t section = LVR_WHOLE_FILE;
    if (type > 1)
        return LVR_SETUP_UNKNOWN_TYPE;
    if (order > 1)
        return LVR_SETUP_UNKNOWN_ORDER;
    if (layout->section > 0) {
        trailer = 4;
        /* The builder reads at most 2^30 bytes at a time, and each read is a section. */
        section = layout->section > (1 << 30) ? (uint32_t)1 << 30 : (uint32_t)layout->section;
        if (layout->addpos == 1)
            trailer = 8;
    }
    /* Field by field: a memset would bring the library's into the image. */
    receiver->trailer = (uint8_t)trailer;
    receiver->whole_size = layout->addcheck == 1 ? 4 : 0;
    receiver->section_size = section;
    receiver->image_size = LVR_UNKNOWN_SIZE;
    receiver->section_start = 0;
    receiver->number = 0;
    receiver->whole_at_start = 0;
    /* Rewinding to section 0 sets the rest. */
    receiver->flags = (uint8_t)(type * FLAG_CRC + order * FLAG_BIG + FLAG_JUDGED);
    (void)lvr_rewind(receiver);
    return LVR_SETUP_OK;
}

void lvr_expect_size(lvr_receiver *receiver, uint32_t image_size)
{
    receiver->image_size = image_size;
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
    uint32_t limit, need, done, take;
    size_t used;
    int in_trailer = 0;
    start(r, event, LVR_NEED_MORE);
    need = (uint32_t)(r->trailer + r->whole_size);
    done = r->offset - r->section_start;
    /* A section's data ends after section_size bytes, the last one's at the image size (all
     * ones while that is not known). */
    limit = r->image_size - r->section_start;
    if (limit > r->section_size)
        limit = r->section_size;
    if (done < limit) {
        size_t available = r->held + length;
        if (available > need) {
            take = limit - done;
            if (take > available - need)
                take = (uint32_t)(available - need);
            if (!r->held) {
                hand_back(r, in, take, event);
                return take;
            }
            /* The oldest bytes are in the hold: hand them back first. */
            if (take > r->held)
                take = r->held;
            hand_back(r, r->hold, take, event);
            r->begin = (uint8_t)take;
            r->held = (uint8_t)(r->held - take);
            return 0;
        }
        /* Too few bytes yet to tell data from what follows it. */
        take = (uint32_t)length;
        used = length;
    } else {
        if (!r->trailer || r->section_start == r->image_size) {
            /* Image size given, and every image byte in: the rest of the whole value, then
             * bytes that should not be there. */
            need = r->whole_size;
            used = length;
        } else {
            /* The section's data is all in: its trailer follows, and as many bytes more as the
             * whole value takes, to be sure that this record is not the last. */
            in_trailer = 1;
            used = need - r->held;
            if (used > length)
                used = length;
        }
        take = need - r->held;
        if (take > length)
            take = (uint32_t)length;
        r->extra += (uint32_t)(used - take);
    }
    hold(r, in, take);
    if (in_trailer && r->held == need)
        judge(r, event);
    return used;
}

void lvr_finish(lvr_receiver *r, lvr_event *event)
{
    start(r, event, LVR_END);
    if (r->image_size != LVR_UNKNOWN_SIZE) {
        /* What is missing of this record's data, its trailer and every later record's, and the
         * whole value (in unsigned arithmetic: the held bytes are part of what came). */
        uint32_t missing = r->image_size - r->offset + r->whole_size - r->held +
                           r->trailer * records_in(r->image_size - r->section_start, r->section_size);
        if (missing) {
            event->status = LVR_CUT_SHORT;
            event->length = missing;
            return;
        }
    } else if (r->trailer && r->offset - r->section_start + r->held > (uint32_t)(r->trailer + r->whole_size)) {
        /* Without the size: a short last record, its trailer and the whole value are held. */
        judge(r, event);
        return;
    } else if (r->held != r->whole_size) {
        /* Neither that nor the whole value alone (after a full record or of an empty image). */
        event->status = LVR_BAD_TAIL;
        event->length = r->held;
        return;
    }
    judge_whole(r, event);
    if (event->status == LVR_OK && r->extra) { /* only with the size given */
        event->status = LVR_EXTRA_BYTES;
        event->length = r->extra;
    }
}

int lvr_rewind(lvr_receiver *r)
{
    if (!(r->flags & FLAG_JUDGED))
        return 0;
    r->flags = (uint8_t)(r->flags & ~FLAG_JUDGED);
    r->offset = r->section_start;
    r->whole = r->whole_at_start;
    r->value = 0;
    r->held = 0;
    r->begin = 0;
    r->extra = 0;
    return 1;
}
