/* The receiver under call orders outside the plain feed-then-finish loop: a chunk consumed in
 * part and then the end, bytes after the end, image sizes that cannot be, and a rewind left
 * unanswered. Plain C99 with static buffers and no allocation, so that the same program runs on
 * the host, under qemu-user and on the bare-metal boards.
 *
 * Upgrade files come from a small encoder that follows the record layout. */
#include "lorvantele_receive.h"

#include <stdio.h>
#include <string.h>

static int failures;

#define EXPECT(cond, ...)                                            \
    do {                                                             \
        if (!(cond)) {                                               \
            failures++;                                              \
            printf("FAILED %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            printf(__VA_ARGS__);                                     \
            printf("\n");                                            \
        }                                                            \
    } while (0)

/* ---- layouts, images and their upgrade files ---- */

/* Both types and orders, whole file or sections, marks, whole value. */
static lvr_layout layout_at(unsigned i)
{
    static const int64_t sections[] = {0, 4, 5, 16, 64};
    lvr_layout l;
    l.type = (i & 1) ? LVR_CRC32 : LVR_SUM32;
    l.order = (i & 2) ? LVR_BIG : LVR_LITTLE;
    l.addcheck = (i & 4) ? 1 : 0;
    l.addpos = (i & 8) ? 1 : 0;
    l.section = sections[(i >> 4) % 5];
    return l;
}
#define LAYOUTS 80

static const char *describe(const lvr_layout *l)
{
    static char text[96];
    sprintf(text, "%s %s -s %ld -p %ld -c %ld", l->type == LVR_CRC32 ? "crc32" : "sum32",
            l->order == LVR_BIG ? "big" : "little", (long)l->section, (long)l->addpos,
            (long)l->addcheck);
    return text;
}

static unsigned trailer_of(const lvr_layout *l)
{
    return l->section <= 0 ? 0u : l->addpos == 1 ? 8u : 4u;
}

static unsigned whole_of(const lvr_layout *l)
{
    return l->addcheck == 1 ? 4u : 0u;
}

static uint32_t check_value(int type, const uint8_t *bytes, size_t size)
{
    uint32_t value = type == LVR_SUM32 ? 0u : 0xffffffffu;
    size_t i;
    int bit;
    for (i = 0; i < size; i++) {
        if (type == LVR_SUM32) {
            value += bytes[i];
            continue;
        }
        value ^= bytes[i];
        for (bit = 0; bit < 8; bit++)
            value = (value >> 1) ^ ((value & 1u) ? 0xedb88320u : 0u);
    }
    return type == LVR_SUM32 ? value : ~value;
}

static size_t put_number(uint8_t *out, uint32_t value, unsigned size, int order)
{
    unsigned i;
    for (i = 0; i < size; i++)
        out[i] = (uint8_t)(value >> (8u * (order == LVR_BIG ? size - 1u - i : i)));
    return size;
}

/* The upgrade file of `image` in `layout` (sections of at most 64 bytes here), into out. */
static size_t encode(const lvr_layout *l, const uint8_t *image, size_t size, uint8_t *out)
{
    size_t at = 0, done = 0, section = l->section > 0 ? (size_t)l->section : size;
    uint32_t index = 0;
    while (done < size) {
        size_t n = size - done < section ? size - done : section;
        memcpy(out + at, image + done, n);
        at += n;
        if (l->section > 0) {
            if (l->addpos == 1) {
                at += put_number(out + at, 0xaaaa, 2, l->order);
                at += put_number(out + at, index & 0xffffu, 2, l->order);
            }
            at += put_number(out + at, check_value(l->type, image + done, n), 4, l->order);
        }
        done += n;
        index++;
    }
    if (l->addcheck == 1)
        at += put_number(out + at, check_value(l->type, image, size), 4, l->order);
    return at;
}

#define MAX_IMAGE 200
#define MAX_FILE (MAX_IMAGE + 51 * 8 + 4)
static uint8_t image[MAX_IMAGE], file[MAX_FILE], good[MAX_FILE], back[MAX_IMAGE];

static void make_image(size_t size, uint32_t seed)
{
    size_t i;
    for (i = 0; i < size; i++) {
        seed = seed * 1664525u + 1013904223u;
        image[i] = (uint8_t)(seed >> 24);
    }
}

/* ---- driving the receiver ---- */

/* What came back: image bytes (with a check that offsets run on), verdicts, the end. */
typedef struct {
    size_t handed;
    int in_order;
    int sections, bad_sections, last_section, last_status;
    int ended, end_status;
    uint32_t end_length;
} seen;

static void note(seen *s, const lvr_event *e)
{
    if (e->kind == LVR_DATA) {
        if (e->offset > s->handed || e->offset + e->length > MAX_IMAGE || e->length == 0)
            s->in_order = 0;
        else
            memcpy(back + e->offset, e->data, e->length);
        s->handed = e->offset + e->length;
    } else if (e->kind == LVR_SECTION) {
        s->sections++;
        s->bad_sections += e->status != LVR_OK;
        s->last_section = (int)e->section;
        s->last_status = e->status;
    } else if (e->kind == LVR_END) {
        s->ended = 1;
        s->end_status = e->status;
        s->end_length = e->status >= LVR_BAD_TAIL ? e->length : 0;
    }
}

/* Feeds bytes in chunks of `chunk` until a bad section verdict (then stops there: *at is the
 * next byte) or the end of the bytes. Returns 1 at a bad verdict. */
static int feed_until_bad(lvr_receiver *r, const uint8_t *bytes, size_t size, size_t *at, size_t chunk,
                          seen *s)
{
    lvr_event e;
    while (*at < size) {
        size_t n = size - *at < chunk ? size - *at : chunk;
        *at += lvr_feed(r, bytes + *at, n, &e);
        note(s, &e);
        if (e.kind == LVR_SECTION && e.status != LVR_OK)
            return 1;
    }
    return 0;
}

static void finish_all(lvr_receiver *r, seen *s)
{
    lvr_event e;
    int calls = 0;
    do {
        lvr_finish(r, &e);
        note(s, &e);
    } while (e.kind != LVR_END && ++calls < 4);
}

static int same_event(const lvr_event *a, const lvr_event *b)
{
    if (a->kind != b->kind || a->status != b->status)
        return 0;
    if (a->status >= LVR_BAD_TAIL && a->length != b->length)
        return 0;
    if (a->status >= LVR_WRONG_MARK && a->status <= LVR_WRONG_WHOLE &&
        (a->expected != b->expected || a->found != b->found))
        return 0;
    return 1;
}

/* ---- the rows ---- */

/* A chunk taken only in part (the event handed back held bytes), then the end, as when a link
 * drops: the record is judged on consumed bytes only, the end is not OK, and every later call
 * stays inside the state. */
static void test_end_after_part_of_a_chunk(void)
{
    lvr_layout l = {LVR_CRC32, LVR_LITTLE, 1024, 1, 1};
    lvr_receiver r;
    lvr_event e, end;
    size_t size;
    make_image(100, 1);
    size = encode(&l, image, 100, file);
    lvr_init(&r, &l);
    EXPECT(lvr_feed(&r, file, 14, &e) == 2 && e.kind == LVR_DATA && e.length == 2, "first feed");
    EXPECT(lvr_feed(&r, file + 2, 12, &e) == 12 && e.kind == LVR_NEED_MORE, "second feed");
    EXPECT(lvr_feed(&r, file + 14, 10, &e) == 0 && e.kind == LVR_DATA && e.offset == 2 && e.length == 10,
           "third feed: kind %d, %u bytes", e.kind, (unsigned)e.length);
    lvr_finish(&r, &end);
    EXPECT(end.kind == LVR_END && end.status == LVR_BAD_TAIL && end.length == 2, "end: kind %d status %d length %u",
           end.kind, end.status, (unsigned)end.length);
    lvr_finish(&r, &e);
    EXPECT(same_event(&e, &end), "a second finish: kind %d status %d", e.kind, e.status);
    EXPECT(lvr_feed(&r, file + 14, size - 14, &e) == size - 14 && same_event(&e, &end), "fed after the end");
    EXPECT(lvr_rewind(&r) == 0, "rewind after the end");
    (void)size;
}

/* Whether the first n bytes of an upgrade file of `size` bytes (of a random image) are an upgrade
 * file themselves: all of them; without the whole value, any prefix in whole-file mode, and
 * whole records. */
static int is_file(const lvr_layout *l, size_t n, size_t size)
{
    if (n == size)
        return 1;
    if (whole_of(l))
        return 0;
    return l->section <= 0 || n % ((size_t)l->section + trailer_of(l)) == 0;
}

/* Every layout, every place where a chunk can stop in part: feed a prefix, then one call with the
 * rest, then finish. The end is OK only when the bytes consumed are an upgrade file, and image
 * bytes come back in order and within the image. */
static void test_every_partial_end(void)
{
    unsigned li;
    for (li = 0; li < LAYOUTS; li++) {
        lvr_layout l = layout_at(li);
        size_t image_size = l.section > 0 ? 2 * (size_t)l.section + 3 : 40, size, cut;
        make_image(image_size, li);
        size = encode(&l, image, image_size, file);
        for (cut = 0; cut <= size; cut++) {
            lvr_receiver r;
            lvr_event e;
            seen s;
            size_t used = 0, at = 0;
            memset(&s, 0, sizeof s);
            s.in_order = 1;
            lvr_init(&r, &l);
            while (at < cut) {
                at += lvr_feed(&r, file + at, cut - at, &e);
                note(&s, &e);
            }
            used = lvr_feed(&r, file + cut, size - cut, &e);
            note(&s, &e);
            finish_all(&r, &s);
            EXPECT(s.ended && s.in_order && s.handed <= image_size, "%s, cut %u: ended %d, %u bytes",
                   describe(&l), (unsigned)cut, s.ended, (unsigned)s.handed);
            EXPECT((s.end_status == LVR_OK && s.bad_sections == 0) == is_file(&l, cut + used, size),
                   "%s, cut %u, %u more consumed: end %d", describe(&l), (unsigned)cut, (unsigned)used,
                   s.end_status);
        }
    }
}

/* After LVR_END the receiver stays ended: feeding consumes everything, hands nothing back and
 * returns the same end; finishing again too; a rewind is refused. */
static void test_ended_stays_ended(void)
{
    static const uint8_t abc[] = {0x61, 0x62, 0x63, 0xaa, 0xaa, 0x00, 0x00, 0x26,
                                  0x01, 0x00, 0x00, 0x26, 0x01, 0x00, 0x00}; /* lorvantele abc.bin -s 4 */
    static const uint8_t more[9] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    lvr_layout l = {LVR_SUM32, LVR_LITTLE, 4, 1, 1};
    unsigned li, chunk;
    lvr_receiver r;
    lvr_event e, end;
    seen s;
    size_t at = 0;
    memset(&s, 0, sizeof s);
    lvr_init(&r, &l);
    feed_until_bad(&r, abc, sizeof abc, &at, sizeof abc, &s);
    finish_all(&r, &s);
    EXPECT(s.end_status == LVR_OK && s.sections == 1 && s.bad_sections == 0 && s.handed == 3, "abc: end %d",
           s.end_status);
    lvr_finish(&r, &end);
    EXPECT(lvr_feed(&r, more, sizeof more, &e) == sizeof more && same_event(&e, &end) && e.status == LVR_OK,
           "9 bytes after the end: kind %d status %d", e.kind, e.status);
    EXPECT(lvr_feed(&r, NULL, 0, &e) == 0 && same_event(&e, &end), "nothing after the end");
    EXPECT(lvr_rewind(&r) == 0, "rewind after the end");
    /* Every layout, whatever the end said, with chunks of 1 and 5 bytes. */
    for (li = 0; li < LAYOUTS; li++) {
        size_t size;
        l = layout_at(li);
        make_image(30, li);
        size = encode(&l, image, 30, file);
        for (chunk = 1; chunk <= 5; chunk += 4) {
            size_t cut = size - chunk; /* also an end that is not OK */
            lvr_init(&r, &l);
            at = 0;
            memset(&s, 0, sizeof s);
            feed_until_bad(&r, file, cut, &at, chunk, &s);
            finish_all(&r, &s);
            lvr_finish(&r, &end);
            at = 0;
            while (at < size) {
                size_t n = size - at < chunk ? size - at : chunk;
                size_t used = lvr_feed(&r, file + at, n, &e);
                EXPECT(used == n && same_event(&e, &end), "%s, chunk %u: %u of %u taken, kind %d", describe(&l),
                       chunk, (unsigned)used, (unsigned)n, e.kind);
                at += n;
            }
            lvr_finish(&r, &e);
            EXPECT(same_event(&e, &end) && lvr_rewind(&r) == 0, "%s: the end changed", describe(&l));
        }
    }
}

/* The upgrade file's size for an image of `size` bytes, in 64 bits. */
static uint64_t file_size_of(const lvr_layout *l, uint64_t size)
{
    uint64_t section = (uint64_t)(l->section > (1 << 30) ? (1 << 30) : l->section);
    uint64_t records = l->section > 0 ? (size + section - 1) / section : 0;
    return size + records * trailer_of(l) + whole_of(l);
}

/* Sizes whose upgrade file would reach 2^32 - 1 bytes are refused, and the receiver stays as it
 * was; a size is refused once feeding has begun. The largest size taken counts its missing bytes
 * without wrapping. */
static void test_sizes_that_cannot_be(void)
{
    lvr_layout l = {LVR_SUM32, LVR_LITTLE, 8, 1, 1};
    static const int64_t sections[] = {0, 1, 2, 7, 4096, (int64_t)1 << 30, (int64_t)1 << 40};
    lvr_receiver r;
    lvr_event e;
    unsigned si, variant;
    seen s;
    size_t size, at = 0;
    make_image(64, 3);
    size = encode(&l, image, 64, file);
    EXPECT(size == 132, "a 64-byte image in 8-byte sections: %u bytes", (unsigned)size);
    for (variant = 0; variant < 2; variant++) {
        lvr_init(&r, &l);
        EXPECT(lvr_expect_size(&r, 64u + 0x80000000u + variant) == 0, "64 + 2^31 + %u taken", variant);
        at = 0;
        memset(&s, 0, sizeof s);
        feed_until_bad(&r, file, size, &at, 13, &s);
        finish_all(&r, &s);
        EXPECT(s.end_status == LVR_OK && s.sections == 8 && s.bad_sections == 0,
               "after a refused size: end %d, %d sections", s.end_status, s.sections);
    }
    /* The boundary in every family of layouts, found by bisection in 64 bits. */
    for (si = 0; si < sizeof sections / sizeof sections[0]; si++) {
        for (variant = 0; variant < 4; variant++) {
            lvr_layout b = {LVR_CRC32, LVR_BIG, sections[si], variant & 1, variant >> 1};
            uint64_t low = 0, high = 0xffffffffu; /* file_size_of(low) fits, high's does not */
            while (high - low > 1) {
                uint64_t middle = (low + high) / 2;
                if (file_size_of(&b, middle) <= 0xfffffffeu)
                    low = middle;
                else
                    high = middle;
            }
            lvr_init(&r, &b);
            EXPECT(lvr_expect_size(&r, (uint32_t)high) == 0, "%s: %lu taken", describe(&b), (unsigned long)high);
            EXPECT(lvr_expect_size(&r, 0xffffffffu) == 0, "%s: 2^32 - 1 taken", describe(&b));
            EXPECT(lvr_expect_size(&r, (uint32_t)low) == 1, "%s: %lu refused", describe(&b), (unsigned long)low);
            lvr_finish(&r, &e);
            EXPECT(e.kind == LVR_END && e.status == LVR_CUT_SHORT && e.length == file_size_of(&b, low),
                   "%s, %lu: status %d, %lu missing", describe(&b), (unsigned long)low, e.status,
                   (unsigned long)e.length);
        }
    }
    /* Too late: after a byte was fed, after the end, after a rewind to section 0. Not too late:
     * after feeding nothing. */
    lvr_init(&r, &l);
    lvr_feed(&r, NULL, 0, &e);
    EXPECT(lvr_expect_size(&r, 64) == 1, "refused after feeding nothing");
    lvr_init(&r, &l);
    lvr_feed(&r, file, 1, &e);
    EXPECT(lvr_expect_size(&r, 64) == 0, "taken after a byte");
    lvr_finish(&r, &e);
    EXPECT(e.status == LVR_BAD_TAIL && e.length == 1, "a refused late size changed the end: %d", e.status);
    lvr_init(&r, &l);
    lvr_finish(&r, &e);
    EXPECT(lvr_expect_size(&r, 0) == 0, "taken after the end");
    lvr_init(&r, &l);
    at = 0;
    do
        at += lvr_feed(&r, file + at, 20 - at, &e);
    while (e.kind != LVR_SECTION && at < 20);
    EXPECT(e.kind == LVR_SECTION && lvr_rewind(&r) == 1, "section 0 judged: kind %d", e.kind);
    EXPECT(lvr_expect_size(&r, 64) == 0, "taken after a rewind to section 0");
}

/* One rewind: section `which` of the file in `good` (size bytes) arrives with a bit flipped, is
 * rewound, and `more` bytes of it come again (all of the rest when more is SIZE_MAX). */
static void rewind_case(const lvr_layout *l, size_t image_size, size_t size, unsigned which, int known,
                        size_t more)
{
    size_t record = (size_t)l->section + trailer_of(l), at = 0, resume;
    lvr_receiver r;
    lvr_event e;
    seen s;
    memcpy(file, good, size);
    file[which * record + 1] ^= 0x40;
    memset(&s, 0, sizeof s);
    lvr_init(&r, l);
    if (known)
        lvr_expect_size(&r, (uint32_t)image_size);
    if (!feed_until_bad(&r, file, size, &at, 7, &s)) {
        lvr_finish(&r, &e); /* the last section, judged by the end */
        note(&s, &e);
    }
    EXPECT(s.bad_sections == 1 && s.last_section == (int)which && lvr_rewind(&r) == 1,
           "%s, section %u, size %s: %d bad, last %d", describe(l), which, known ? "given" : "not given",
           s.bad_sections, s.last_section);
    resume = lvr_record_offset(&r, which);
    EXPECT(resume == which * record, "%s: section %u resumes at %u", describe(l), which, (unsigned)resume);
    if (more > size - resume)
        more = size - resume;
    at = resume;
    feed_until_bad(&r, good, resume + more, &at, 7, &s);
    finish_all(&r, &s);
    if (resume + more == size)
        EXPECT(s.end_status == LVR_OK && s.last_status == LVR_OK && s.bad_sections == 1 &&
                   s.handed == image_size && memcmp(back, image, image_size) == 0,
               "%s, section %u: fed again, end %d", describe(l), which, s.end_status);
    else if (known)
        EXPECT(s.end_status == LVR_CUT_SHORT && s.end_length == size - resume - more,
               "%s, section %u, %u fed again: end %d, %u missing", describe(l), which, (unsigned)more,
               s.end_status, (unsigned)s.end_length);
    else
        EXPECT(s.end_status == LVR_BAD_TAIL && s.end_length == more, "%s, section %u, %u fed again: end %d, length %u",
               describe(l), which, (unsigned)more, s.end_status, (unsigned)s.end_length);
    EXPECT(lvr_rewind(&r) == 0, "%s: rewind after the end", describe(l));
}

/* A rewind must be answered: after it, an end before that section was fed again and judged is
 * CUT_SHORT (size given, with the count) or BAD_TAIL, in every layout, whether the bad verdict
 * came from lvr_feed() or, for the last section, from lvr_finish(); fed again, all ends OK. */
static void test_rewind_must_be_answered(void)
{
    unsigned li, known, which;
    for (li = 0; li < LAYOUTS; li++) {
        lvr_layout l = layout_at(li);
        size_t section = (size_t)l.section, image_size = 2 * section + section / 2 + 1, size;
        /* Fed again: nothing, 1 byte, the trailer and the whole value's size, all. */
        size_t refed[4] = {0, 1, 0, (size_t)-1}, i;
        if (l.section <= 0)
            continue;
        refed[2] = trailer_of(&l) + whole_of(&l);
        make_image(image_size, li);
        size = encode(&l, image, image_size, good);
        for (which = 1; which <= 2; which++) /* section 1, or the short last one, 2 */
            for (known = 0; known < 2; known++)
                for (i = 0; i < 4; i++)
                    rewind_case(&l, image_size, size, which, (int)known, refed[i]);
    }
}

/* The stream offset of a section's record, for the sender. */
static void test_record_offset(void)
{
    lvr_layout marks = {LVR_CRC32, LVR_LITTLE, 1024, 1, 1}, plain = {LVR_SUM32, LVR_BIG, 100, 0, 0};
    lvr_layout whole = {LVR_SUM32, LVR_BIG, 0, 1, 1};
    lvr_receiver r;
    lvr_init(&r, &marks);
    EXPECT(lvr_record_offset(&r, 0) == 0 && lvr_record_offset(&r, 3) == 3 * 1032, "with marks");
    lvr_init(&r, &plain);
    EXPECT(lvr_record_offset(&r, 7) == 7 * 104, "without marks");
    lvr_init(&r, &whole);
    EXPECT(lvr_record_offset(&r, 0) == 0, "whole file");
}

int main(void)
{
    test_end_after_part_of_a_chunk();
    test_every_partial_end();
    test_ended_stays_ended();
    test_sizes_that_cannot_be();
    test_rewind_must_be_answered();
    test_record_offset();
    if (failures) {
        printf("%d checks FAILED\n", failures);
        return 1;
    }
    printf("receiver sequence tests passed\n");
    return 0;
}
