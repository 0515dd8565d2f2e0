// The device receiver on arbitrary layouts, bytes and chunkings: no crash, no sanitizer
// report, and the same verdicts and the same image bytes at the same offsets whether the stream
// comes at once, in the chunks the input chooses, or a byte at a time.
//
// Input: byte 0 the type, order, marks, whole value and whether the image size is given;
// byte 1 the section size (0: whole file, 255: over 2^30); bytes 2-3 the image size when given;
// bytes 4-5 the seed of the chunk sizes; the rest is the stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lorvantele_receive.h"

namespace {

struct Outcome {
    std::string image;
    std::vector<std::uint32_t> verdicts;  // kind, section, status, expected, found; end: its fields
};

// chunking 0: at once; 1: a byte at a time; else random sizes from that seed.
Outcome receive(const lvr_layout& layout, long known, const std::uint8_t* stream, std::size_t size,
                unsigned chunking) {
    lvr_receiver receiver;
    if (lvr_init(&receiver, &layout) != LVR_SETUP_OK) std::abort();
    if (known >= 0) lvr_expect_size(&receiver, static_cast<std::uint32_t>(known));
    Outcome out;
    std::minstd_rand random(chunking);
    std::size_t at = 0;
    lvr_event event;
    auto note = [&](const lvr_event& e) {
        if (e.kind == LVR_DATA) {
            if (e.offset != out.image.size() || e.length == 0) std::abort();
            out.image.append(reinterpret_cast<const char*>(e.data), e.length);
        } else if (e.kind == LVR_SECTION || e.kind == LVR_END) {
            out.verdicts.push_back(static_cast<std::uint32_t>(e.kind));
            out.verdicts.push_back(e.kind == LVR_SECTION ? e.section : 0);
            out.verdicts.push_back(static_cast<std::uint32_t>(e.status));
            if (e.status == LVR_WRONG_MARK || e.status == LVR_WRONG_INDEX || e.status == LVR_WRONG_CHECK ||
                e.status == LVR_WRONG_WHOLE) {
                out.verdicts.push_back(e.expected);
                out.verdicts.push_back(e.found);
            }
            if (e.kind == LVR_END && e.status >= LVR_BAD_TAIL) out.verdicts.push_back(e.length);
        }
    };
    while (at < size) {
        std::size_t n = size - at;
        if (chunking == 1) n = 1;
        else if (chunking > 1) n = std::min<std::size_t>(n, 1 + random() % 40);
        while (n > 0) {
            std::size_t used = lvr_feed(&receiver, stream + at, n, &event);
            if (used > n || (used == 0 && event.kind == LVR_NEED_MORE)) std::abort();
            if (event.kind == LVR_NEED_MORE && used != n) std::abort();
            at += used;
            n -= used;
            note(event);
        }
    }
    for (std::size_t sections = 0;; sections++) {
        lvr_finish(&receiver, &event);
        if (event.kind != LVR_SECTION && event.kind != LVR_END) std::abort();
        note(event);
        if (event.kind == LVR_END) break;
        if (sections > 1) std::abort();  // the end judges at most the last section
    }
    if (known >= 0 && out.image.size() > static_cast<std::size_t>(known)) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    lvr_layout layout;
    layout.type = (data[0] & 1) ? LVR_CRC32 : LVR_SUM32;
    layout.order = (data[0] & 2) ? LVR_BIG : LVR_LITTLE;
    layout.addpos = (data[0] & 4) ? 1 : (data[0] & 8) ? 2 : 0;
    layout.addcheck = (data[0] & 16) ? 1 : 0;
    layout.section = data[1] == 255 ? (std::int64_t{1} << 40) : data[1];
    long known = (data[0] & 32) ? long{data[2]} << 8 | data[3] : -1;
    unsigned seed = 2u + (unsigned{data[4]} << 8 | data[5]);
    const std::uint8_t* stream = data + 6;
    std::size_t length = size - 6;
    Outcome whole = receive(layout, known, stream, length, 0);
    Outcome chunked = receive(layout, known, stream, length, seed);
    Outcome bytewise = receive(layout, known, stream, length, 1);
    if (whole.image != chunked.image || whole.verdicts != chunked.verdicts) std::abort();
    if (whole.image != bytewise.image || whole.verdicts != bytewise.verdicts) std::abort();
    return 0;
}
