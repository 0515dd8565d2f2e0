/* Unit tests of the receiver: plain C99, so that the same program runs on every CPU the
 * receiver is built for (under qemu-user for other byte orders and word sizes).
 *
 * Upgrade files here come from a small encoder that follows the record layout; the
 * differential test checks the receiver against files the builder itself made. */
#include "lorvantele_receive.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures;

#define EXPECT(cond, ...)                                                   \
    do {                                                                    \
        if (!(cond)) {                                                      \
            failures++;                                                     \
            printf("FAILED %s:%d: %s: ", __FILE__, __LINE__, #cond);        \
            printf(__VA_ARGS__);                                            \
            printf("\n");                                                   \
        }                                                                   \
    } while (0)

/* ---- an encoder, as the builder lays records out ---- */

static uint32_t check_value(int type, const uint8_t *bytes, size_t size)
{
    uint32_t value = 0;
    size_t i;
    int bit;
    if (type == LVR_SUM32) {
        for (i = 0; i < size; i++)
            value += bytes[i];
        return value;
    }
    value = 0xffffffffu;
    for (i = 0; i < size; i++) {
        value ^= bytes[i];
        for (bit = 0; bit < 8; bit++)
            value = (value >> 1) ^ ((value & 1u) ? 0xedb88320u : 0u);
    }
    return ~value;
}

static size_t put_number(uint8_t *out, uint32_t value, unsigned size, int order)
{
    unsigned i;
    for (i = 0; i < size; i++) {
        unsigned shift = order == LVR_BIG ? size - 1u - i : i;
        out[i] = (uint8_t)(value >> (8u * shift));
    }
    return size;
}

static int64_t effective_section(const lvr_layout *layout)
{
    return layout->section > (1 << 30) ? (1 << 30) : layout->section;
}

static size_t trailer_of(const lvr_layout *layout)
{
    return layout->section <= 0 ? 0 : layout->addpos == 1 ? 8 : 4;
}

/* The upgrade file's size for an image of `size` bytes. */
static size_t encoded_size(const lvr_layout *layout, size_t size)
{
    size_t records = 0;
    if (layout->section > 0)
        records = (size + (size_t)effective_section(layout) - 1) / (size_t)effective_section(layout);
    return size + records * trailer_of(layout) + (layout->addcheck == 1 ? 4 : 0);
}

/* Encodes into a fresh buffer (caller frees), with room for 16 bytes more. */
static uint8_t *encode(const lvr_layout *layout, const uint8_t *image, size_t size, size_t *out_size)
{
    uint8_t *out = (uint8_t *)malloc(encoded_size(layout, size) + 16);
    size_t at = 0, done = 0;
    uint32_t index = 0;
    if (layout->section > 0) {
        size_t section = (size_t)effective_section(layout);
        while (done < size) {
            size_t n = size - done < section ? size - done : section;
            memcpy(out + at, image + done, n);
            at += n;
            if (layout->addpos == 1) {
                at += put_number(out + at, 0xaaaa, 2, layout->order);
                at += put_number(out + at, index & 0xffffu, 2, layout->order);
            }
            at += put_number(out + at, check_value(layout->type, image + done, n), 4, layout->order);
            done += n;
            index++;
        }
    } else {
        memcpy(out, image, size);
        at = size;
    }
    if (layout->addcheck == 1)
        at += put_number(out + at, check_value(layout->type, image, size), 4, layout->order);
    *out_size = at;
    return out;
}

/* ---- feeding a stream and recording what comes back ---- */


typedef struct {
    uint32_t section, status, expected, found;
    size_t handed; /* image bytes handed back before the verdict */
} verdict;

typedef struct {
    uint8_t *image; /* bytes handed back */
    size_t image_size;
    verdict *sections;
    size_t section_count;
    int end_status;
    uint32_t end_count;
    int order_ok;  /* offsets in order, each section judged after its bytes */
} outcome;

static void outcome_free(outcome *o)
{
    free(o->image);
    free(o->sections);
}

/* Chunking: 0 all at once, 1 one byte at a time, other: pseudo-random sizes 1..chunking. */
static size_t next_chunk(unsigned chunking, uint32_t *seed, size_t left)
{
    size_t n;
    if (chunking == 0)
        return left;
    *seed = *seed * 1103515245u + 12345u;
    n = chunking == 1 ? 1 : 1 + (*seed >> 8) % chunking;
    return n < left ? n : left;
}

static void record_event(outcome *o, const lvr_event *e)
{
    if (e->kind == LVR_DATA) {
        if (e->offset != o->image_size || e->length == 0)
            o->order_ok = 0;
        memcpy(o->image + o->image_size, e->data, e->length);
        o->image_size += e->length;
    } else if (e->kind == LVR_SECTION) {
        verdict *v = &o->sections[o->section_count++];
        v->section = e->section;
        v->status = (uint32_t)e->status;
        v->expected = e->status ? e->expected : 0;
        v->found = e->status ? e->found : 0;
        v->handed = o->image_size;
    }
}

/* Feeds `file` cut by `chunking`; with known >= 0 the image size is given as that. */
static outcome run(const lvr_layout *layout, const uint8_t *file, size_t size, unsigned chunking,
                   long known)
{
    outcome o;
    lvr_receiver r;
    lvr_event e;
    uint32_t seed = 12345u + chunking;
    size_t at = 0;
    memset(&o, 0, sizeof o);
    o.image = (uint8_t *)malloc(size + 1);
    o.sections = (verdict *)malloc(sizeof(verdict) * (size + 2)); /* a verdict per file byte at most */
    o.order_ok = 1;
    if (lvr_init(&r, layout) != LVR_SETUP_OK) {
        o.end_status = -1;
        return o;
    }
    if (known >= 0)
        lvr_expect_size(&r, (uint32_t)known);
    while (at < size) {
        size_t n = next_chunk(chunking, &seed, size - at);
        const uint8_t *p = file + at;
        at += n;
        while (n > 0) {
            size_t used = lvr_feed(&r, p, n, &e);
            if (used > n || (used == 0 && e.kind == LVR_NEED_MORE)) {
                o.order_ok = 0;
                break;
            }
            p += used;
            n -= used;
            record_event(&o, &e);
        }
    }
    do {
        lvr_finish(&r, &e);
        record_event(&o, &e);
    } while (e.kind != LVR_END && o.section_count < size + 2);
    o.end_status = e.status;
    o.end_count = e.status >= LVR_BAD_TAIL ? e.length : 0;
    /* Each section's bytes all came before its verdict, and none of the next section's. */
    if (layout->section > 0) {
        size_t i, section = (size_t)effective_section(layout);
        for (i = 0; i < o.section_count; i++) {
            size_t end = (i + 1) * section;
            if (o.sections[i].handed != end && !(i + 1 == o.section_count && o.sections[i].handed < end &&
                                                  o.sections[i].handed > i * section))
                o.order_ok = 0;
        }
    }
    return o;
}

static int all_ok(const outcome *o)
{
    size_t i;
    for (i = 0; i < o->section_count; i++)
        if (o->sections[i].status != LVR_OK)
            return 0;
    return o->end_status == LVR_OK;
}

static int same_verdicts(const outcome *a, const outcome *b)
{
    return a->section_count == b->section_count &&
           memcmp(a->sections, b->sections, a->section_count * sizeof(verdict)) == 0 &&
           a->end_status == b->end_status && a->end_count == b->end_count &&
           a->image_size == b->image_size && memcmp(a->image, b->image, a->image_size) == 0;
}

static const char *describe(const lvr_layout *l)
{
    static char text[96];
    sprintf(text, "%s %s -s %ld -p %ld -c %ld", l->type == LVR_CRC32 ? "crc32" : "sum32",
            l->order == LVR_BIG ? "big" : "little", (long)l->section, (long)l->addpos,
            (long)l->addcheck);
    return text;
}

/* ---- the layouts and images every table runs over ---- */

static lvr_layout layout_at(unsigned i)
{
    /* Every family: both types and orders, whole file or sections, marks, whole value. */
    static const int64_t sections[] = {0, 4, 5, 64, 1000};
    lvr_layout l;
    l.type = (i & 1) ? LVR_CRC32 : LVR_SUM32;
    l.order = (i & 2) ? LVR_BIG : LVR_LITTLE;
    l.addcheck = (i & 4) ? 1 : 0;
    l.addpos = (i & 8) ? 1 : 0;
    l.section = sections[(i >> 4) % 5];
    return l;
}
#define LAYOUTS 80

static uint8_t *make_image(unsigned kind, size_t size)
{
    uint8_t *image = (uint8_t *)malloc(size + 1);
    uint32_t seed = 7u + kind;
    size_t i;
    for (i = 0; i < size; i++) {
        seed = seed * 1664525u + 1013904223u;
        image[i] = kind == 0 ? 0 : (uint8_t)(seed >> 24);
    }
    return image;
}

/* ---- the tests ---- */

/* The builder's own examples, byte for byte. */
static void test_known_files(void)
{
    static const uint8_t abc_little[] = {0x61, 0x62, 0x63, 0x26, 0x01, 0x00, 0x00};
    static const uint8_t abc_big[] = {0x61, 0x62, 0x63, 0x00, 0x00, 0x01, 0x26};
    static const uint8_t abcdef_little[] = {0x61, 0x62, 0x63, 0x64, 0xaa, 0xaa, 0x00, 0x00, 0x8a,
                                            0x01, 0x00, 0x00, 0x65, 0x66, 0xaa, 0xaa, 0x01, 0x00,
                                            0xcb, 0x00, 0x00, 0x00, 0x55, 0x02, 0x00, 0x00};
    static const uint8_t abcdef_big[] = {0x61, 0x62, 0x63, 0x64, 0xaa, 0xaa, 0x00, 0x00, 0x00,
                                         0x00, 0x01, 0x8a, 0x65, 0x66, 0xaa, 0xaa, 0x00, 0x01,
                                         0x00, 0x00, 0x00, 0xcb, 0x00, 0x00, 0x02, 0x55};
    static const uint8_t check_string[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9',
                                           0x26, 0x39, 0xf4, 0xcb};
    static const uint8_t empty_whole[] = {0, 0, 0, 0};
    struct {
        const char *name;
        lvr_layout layout;
        const uint8_t *file;
        size_t size;
        const char *image;
        size_t sections;
    } rows[] = {
        {"abc whole file, little", {LVR_SUM32, LVR_LITTLE, 0, 1, 1}, abc_little, sizeof abc_little, "abc", 0},
        {"abc whole file, big", {LVR_SUM32, LVR_BIG, 0, 1, 1}, abc_big, sizeof abc_big, "abc", 0},
        {"abcdef in 4-byte sections, little", {LVR_SUM32, LVR_LITTLE, 4, 1, 1}, abcdef_little, sizeof abcdef_little, "abcdef", 2},
        {"abcdef in 4-byte sections, big", {LVR_SUM32, LVR_BIG, 4, 1, 1}, abcdef_big, sizeof abcdef_big, "abcdef", 2},
        {"CRC-32 of 123456789", {LVR_CRC32, LVR_LITTLE, 0, 0, 1}, check_string, sizeof check_string, "123456789", 0},
        {"empty image, sections", {LVR_CRC32, LVR_LITTLE, 1024, 1, 1}, empty_whole, 4, "", 0},
        {"empty image, whole file", {LVR_SUM32, LVR_BIG, -5, 0, 1}, empty_whole, 4, "", 0},
        {"empty image, nothing at all", {LVR_SUM32, LVR_BIG, 16, 1, 0}, empty_whole, 0, "", 0},
    };
    size_t i;
    unsigned chunking;
    for (i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        for (chunking = 0; chunking < 4; chunking++) {
            outcome o = run(&rows[i].layout, rows[i].file, rows[i].size, chunking, -1);
            EXPECT(all_ok(&o) && o.order_ok, "%s, chunking %u: end %d", rows[i].name, chunking, o.end_status);
            EXPECT(o.section_count == rows[i].sections, "%s: %u sections", rows[i].name, (unsigned)o.section_count);
            EXPECT(o.image_size == strlen(rows[i].image) && memcmp(o.image, rows[i].image, o.image_size) == 0,
                   "%s: image of %u bytes", rows[i].name, (unsigned)o.image_size);
            outcome_free(&o);
        }
    }
}

/* Layouts the receiver cannot take are refused at set-up; the builder's own rules for the
 * numbers (exactly 1 is on, section over 2^30 is 2^30) hold. */
static void test_setup(void)
{
    lvr_receiver r;
    lvr_layout md5 = {3, LVR_LITTLE, 0, 0, 0};
    lvr_layout no_type = {0, LVR_LITTLE, 0, 0, 0};
    lvr_layout odd_order = {LVR_SUM32, 0, 0, 0, 0};
    lvr_layout huge = {LVR_SUM32, LVR_LITTLE, (int64_t)1 << 40, 2, 2};
    EXPECT(lvr_init(&r, &md5) == LVR_SETUP_UNKNOWN_TYPE, "unknown type");
    EXPECT(lvr_init(&r, &no_type) == LVR_SETUP_UNKNOWN_TYPE, "no type");
    EXPECT(lvr_init(&r, &odd_order) == LVR_SETUP_UNKNOWN_ORDER, "unknown order");
    EXPECT(lvr_init(&r, &huge) == LVR_SETUP_OK, "huge section");
    EXPECT(r.section_size == (uint32_t)1 << 30 && r.trailer == 4 && r.whole_size == 0,
           "section %lu, trailer %u, whole %u: 2 is neither addpos nor addcheck",
           (unsigned long)r.section_size, r.trailer, r.whole_size);
    EXPECT(sizeof(lvr_receiver) <= 64, "state of %u bytes", (unsigned)sizeof(lvr_receiver));
}

/* Every layout family x images of telling sizes x chunkings: every section OK, the end OK, the
 * bytes handed back are the image, and nothing depends on the chunking. */
static void test_round_trips(void)
{
    static const size_t sizes[] = {0, 1, 3, 4, 5, 8, 9, 12, 13, 63, 64, 65, 100, 1000, 2000, 2001, 4099};
    static const unsigned chunkings[] = {0, 1, 2, 7, 13, 64, 700};
    unsigned li, si, ci, kind;
    for (li = 0; li < LAYOUTS; li++) {
        lvr_layout l = layout_at(li);
        for (si = 0; si < sizeof sizes / sizeof sizes[0]; si++) {
            for (kind = 0; kind < 2; kind++) {
                size_t size = sizes[si], file_size;
                uint8_t *image = make_image(kind, size);
                uint8_t *file = encode(&l, image, size, &file_size);
                outcome first = run(&l, file, file_size, 0, -1);
                size_t expected_sections = l.section > 0 ? (size + (size_t)l.section - 1) / (size_t)l.section : 0;
                EXPECT(all_ok(&first) && first.order_ok && first.section_count == expected_sections,
                       "%s, %u bytes: end %d, %u sections", describe(&l), (unsigned)size,
                       first.end_status, (unsigned)first.section_count);
                EXPECT(first.image_size == size && memcmp(first.image, image, size) == 0,
                       "%s, %u bytes: %u handed back", describe(&l), (unsigned)size, (unsigned)first.image_size);
                for (ci = 1; ci < sizeof chunkings / sizeof chunkings[0]; ci++) {
                    outcome other = run(&l, file, file_size, chunkings[ci], -1);
                    EXPECT(same_verdicts(&first, &other) && other.order_ok, "%s, %u bytes, chunking %u",
                           describe(&l), (unsigned)size, chunkings[ci]);
                    outcome_free(&other);
                }
                /* The same with the image size given. */
                {
                    outcome known = run(&l, file, file_size, 13, (long)size);
                    EXPECT(same_verdicts(&first, &known), "%s, %u bytes, size given: end %d",
                           describe(&l), (unsigned)size, known.end_status);
                    outcome_free(&known);
                }
                outcome_free(&first);
                free(file);
                free(image);
            }
        }
    }
}

/* More sections than a 16-bit index counts: the index wraps to 0 after 65,535. */
static void test_index_wraps(void)
{
    lvr_layout l = {LVR_CRC32, LVR_BIG, 1, 1, 1};
    size_t size = 65538, file_size;
    uint8_t *image = make_image(1, size);
    uint8_t *file = encode(&l, image, size, &file_size);
    outcome o = run(&l, file, file_size, 700, -1);
    EXPECT(all_ok(&o) && o.section_count == size && o.sections[65536].section == 65536,
           "%u sections, end %d", (unsigned)o.section_count, o.end_status);
    /* Section 65,536 carrying index 65,536's low bits, 0, is right; 1 there would be wrong. */
    file[65536 * 9 + 1 + 3] = 1;
    outcome_free(&o);
    o = run(&l, file, file_size, 0, -1);
    EXPECT(o.sections[65536].status == LVR_WRONG_INDEX && o.sections[65536].expected == 0 &&
               o.sections[65536].found == 1,
           "status %u", (unsigned)o.sections[65536].status);
    outcome_free(&o);
    free(file);
    free(image);
}

/* A section goes wrong in transit; the receiver rewinds, the section comes again intact, and
 * everything ends OK with the image whole. */
static void test_rewind(void)
{
    unsigned li, ci;
    for (li = 0; li < LAYOUTS; li++) {
        lvr_layout l = layout_at(li);
        size_t size = 2100, file_size, record, at = 0, n;
        uint8_t *image, *good, *bad;
        lvr_receiver r;
        lvr_event e;
        int rewound = 0, bad_seen = 0, section_ok = 1, kind;
        size_t handed = 0;
        uint8_t *back;
        if (l.section <= 0)
            continue;
        image = make_image(1, size);
        good = encode(&l, image, size, &file_size);
        bad = (uint8_t *)malloc(file_size);
        memcpy(bad, good, file_size);
        record = (size_t)l.section + trailer_of(&l);
        bad[record + 1] ^= 0x10; /* a data byte of section 1 */
        back = (uint8_t *)malloc(size + 16);
        /* Cut in 5-byte pieces, one byte at a time, and 5-byte pieces with the size given. */
        for (ci = 0; ci < 3; ci++) {
            const uint8_t *stream = bad;
            unsigned chunk = ci == 1 ? 1u : 5u;
            at = 0;
            handed = 0;
            rewound = bad_seen = 0;
            section_ok = 1;
            lvr_init(&r, &l);
            if (ci == 2)
                lvr_expect_size(&r, (uint32_t)size);
            while (at < file_size) {
                n = file_size - at < chunk ? file_size - at : chunk;
                at += lvr_feed(&r, stream + at, n, &e);
                kind = e.kind;
                if (kind == LVR_DATA) {
                    memcpy(back + e.offset, e.data, e.length);
                    handed = e.offset + e.length;
                } else if (kind == LVR_SECTION && e.status != LVR_OK) {
                    bad_seen++;
                    EXPECT(e.section == 1 && !rewound, "%s: section %u failed", describe(&l), (unsigned)e.section);
                    EXPECT(lvr_rewind(&r) == 1, "%s: rewind refused", describe(&l));
                    EXPECT(lvr_rewind(&r) == 0, "%s: rewound twice", describe(&l));
                    /* The sender repeats section 1, and goes on from there. */
                    stream = good;
                    at = record * e.section;
                    rewound = 1;
                }
            }
            do {
                lvr_finish(&r, &e);
                if (e.kind == LVR_SECTION && e.status != LVR_OK)
                    section_ok = 0;
            } while (e.kind != LVR_END);
            EXPECT(bad_seen == 1 && section_ok && e.status == LVR_OK && handed == size &&
                       memcmp(back, image, size) == 0,
                   "%s, chunk %u: bad %d, end %d, %u bytes", describe(&l), chunk, bad_seen, e.status,
                   (unsigned)handed);
        }
        /* Rewinding at any other time does nothing. */
        lvr_init(&r, &l);
        EXPECT(lvr_rewind(&r) == 0, "%s: rewind before any verdict", describe(&l));
        free(back);
        free(bad);
        free(good);
        free(image);
    }
}

/* A short last section judged at the end, then rewound and fed again. */
static void test_rewind_last_section(void)
{
    lvr_layout l = {LVR_CRC32, LVR_LITTLE, 64, 1, 1};
    size_t size = 100, file_size, second = 64 + 8;
    uint8_t *image = make_image(1, size);
    uint8_t *good = encode(&l, image, size, &file_size);
    uint8_t *bad = (uint8_t *)malloc(file_size);
    lvr_receiver r;
    lvr_event e;
    size_t at = 0;
    memcpy(bad, good, file_size);
    bad[file_size - 4 - 8 - 1] ^= 1; /* the last data byte */
    lvr_init(&r, &l);
    while (at < file_size)
        at += lvr_feed(&r, bad + at, file_size - at, &e);
    lvr_finish(&r, &e);
    EXPECT(e.kind == LVR_SECTION && e.section == 1 && e.status == LVR_WRONG_CHECK, "kind %d status %d", e.kind, e.status);
    EXPECT(lvr_rewind(&r) == 1, "rewind refused");
    at = second;
    while (at < file_size)
        at += lvr_feed(&r, good + at, file_size - at, &e);
    lvr_finish(&r, &e);
    EXPECT(e.kind == LVR_SECTION && e.section == 1 && e.status == LVR_OK,
           "kind %d status %d", e.kind, e.status);
    lvr_finish(&r, &e);
    EXPECT(e.kind == LVR_END && e.status == LVR_OK, "end %d", e.status);
    free(bad);
    free(good);
    free(image);
}

/* With the image size given, the end tells a file cut short or with extra bytes, and how many;
 * without it, a tail that is no last record. */
static void test_size_given(void)
{
    lvr_layout l = {LVR_CRC32, LVR_LITTLE, 64, 1, 1};
    size_t size = 200, file_size;
    uint8_t *image = make_image(1, size);
    uint8_t *file = encode(&l, image, size, &file_size);
    static const size_t cuts[] = {1, 4, 5, 12, 13, 100, 227};
    size_t i;
    outcome o;
    for (i = 0; i < sizeof cuts / sizeof cuts[0]; i++) {
        o = run(&l, file, file_size - cuts[i], 1, (long)size);
        EXPECT(o.end_status == LVR_CUT_SHORT && o.end_count == cuts[i], "cut by %u: end %d count %u",
               (unsigned)cuts[i], o.end_status, (unsigned)o.end_count);
        EXPECT(o.image_size <= size, "cut by %u: %u bytes", (unsigned)cuts[i], (unsigned)o.image_size);
        outcome_free(&o);
    }
    for (i = 1; i <= 12; i++) {
        o = run(&l, file, file_size + i, 3, (long)size);
        EXPECT(o.end_status == LVR_EXTRA_BYTES && o.end_count == i && o.image_size == size && o.section_count == 4,
               "extended by %u: end %d count %u", (unsigned)i, o.end_status, (unsigned)o.end_count);
        outcome_free(&o);
    }
    /* Without the size: the tail of a file cut so that no last record fits. */
    {
        lvr_layout whole = {LVR_SUM32, LVR_LITTLE, 0, 0, 1};
        static const uint8_t three[] = {1, 2, 3};
        o = run(&whole, three, 3, 0, -1);
        EXPECT(o.end_status == LVR_BAD_TAIL && o.end_count == 3 && o.image_size == 0, "end %d", o.end_status);
        outcome_free(&o);
        o = run(&l, file, 64 + 8 + 4, 1, -1); /* one full record, then 4 bytes */
        EXPECT(o.end_status == LVR_WRONG_WHOLE && o.section_count == 1, "end %d", o.end_status);
        outcome_free(&o);
        o = run(&l, file, 64 + 8 + 10, 1, -1); /* one full record, then 10 bytes */
        EXPECT(o.end_status == LVR_BAD_TAIL && o.end_count == 10, "end %d count %u", o.end_status, (unsigned)o.end_count);
        outcome_free(&o);
    }
    free(file);
    free(image);
}

/* ---- mutations ---- */

enum { FLIP, CUT, EXTEND, SWAP, REPEAT, DROP, DROP_LAST };

/* What a layout cannot show (the README lists it): true when the mutated file is, or may be,
 * another valid upgrade file of the same layout. `last` is the short last section's size,
 * `zero_tail` says it is all zeros, `c` how many bytes were cut or added. */
static int undetectable(const lvr_layout *l, int mutation, size_t c, size_t last, int zero_tail)
{
    int marks = l->section > 0 && l->addpos == 1, whole = l->addcheck == 1, sum = l->type == LVR_SUM32;
    if (l->section <= 0 && !whole)
        return 1; /* whole file without the whole value: nothing carries a check */
    switch (mutation) {
    case CUT:
        /* cut exactly the last record away; or zero bytes cut from a zero last section */
        return (!whole && c == trailer_of(l) + last) || (zero_tail && sum && !marks && !whole);
    case EXTEND:
        return zero_tail && sum && !marks && !whole; /* zero bytes added to it */
    case SWAP:
        return !marks && (sum || !whole); /* a sum does not see order */
    case REPEAT:
    case DROP:
        return !marks && !whole;
    case DROP_LAST:
        return !whole || (zero_tail && sum); /* a zero section adds nothing to a sum */
    default:
        return 0;
    }
}

static void test_mutations(void)
{
    unsigned li, kind, c;
    for (li = 0; li < LAYOUTS; li++) {
        lvr_layout l = layout_at(li);
        for (kind = 0; kind < 2; kind++) {
            /* A random image of 4 full sections and a short one; kind 1 ends in a zero section. */
            size_t section = l.section > 0 ? (size_t)l.section : 300;
            size_t size = 4 * section + (section > 2 ? section / 2 : 1), file_size, record;
            uint8_t *image = make_image(1, size), *file, *mutated;
            size_t t = trailer_of(&l), w = l.addcheck == 1 ? 4 : 0, last = size - 4 * section;
            int mutation;
            if (kind == 1)
                memset(image + 4 * section, 0, last);
            file = encode(&l, image, size, &file_size);
            record = section + t;
            mutated = (uint8_t *)malloc(file_size + 2 * record + 16);
            for (mutation = FLIP; mutation <= DROP_LAST; mutation++) {
                unsigned variants = mutation == CUT || mutation == EXTEND ? 12 : 1;
                if (l.section <= 0 && mutation >= SWAP)
                    continue;
                for (c = 1; c <= variants; c++) {
                    size_t mutated_size = file_size;
                    outcome o;
                    memcpy(mutated, file, file_size);
                    switch (mutation) {
                    case FLIP:
                        mutated[2 * record + 3] ^= 0x04; /* a data bit of section 2 */
                        break;
                    case CUT:
                        mutated_size -= c;
                        break;
                    case EXTEND:
                        memset(mutated + file_size, 0, c);
                        mutated_size += c;
                        break;
                    case SWAP:
                        memcpy(mutated + record, file + 2 * record, record);
                        memcpy(mutated + 2 * record, file + record, record);
                        break;
                    case REPEAT:
                        memcpy(mutated + 2 * record, file + record, file_size - record);
                        mutated_size += record;
                        break;
                    case DROP:
                        memcpy(mutated + record, file + 2 * record, file_size - 2 * record);
                        mutated_size -= record;
                        break;
                    case DROP_LAST:
                        memcpy(mutated + 4 * record, file + file_size - w, w);
                        mutated_size = 4 * record + w;
                        break;
                    }
                    if (undetectable(&l, mutation, c, last, kind == 1))
                        continue;
                    o = run(&l, mutated, mutated_size, 7, -1);
                    EXPECT(!all_ok(&o), "%s, image %u, mutation %d/%u went unnoticed", describe(&l), kind, mutation, c);
                    if (mutation == FLIP && l.section > 0) {
                        size_t i, first_bad = o.section_count;
                        for (i = 0; i < o.section_count; i++)
                            if (o.sections[i].status != LVR_OK) {
                                first_bad = i;
                                break;
                            }
                        EXPECT(first_bad == 2 && o.sections[2].status == LVR_WRONG_CHECK,
                               "%s: the flipped bit reported in section %u", describe(&l), (unsigned)first_bad);
                    }
                    outcome_free(&o);
                }
            }
            free(mutated);
            free(file);
            free(image);
        }
    }
}

int main(void)
{
    test_setup();
    test_known_files();
    test_round_trips();
    test_index_wraps();
    test_rewind();
    test_rewind_last_section();
    test_size_given();
    test_mutations();
    if (failures) {
        printf("%d checks FAILED\n", failures);
        return 1;
    }
    printf("receiver tests passed\n");
    return 0;
}
