// The device receiver under any order of its calls, checked against a reference of its own.
//
// The input chooses a layout, an image (from a seed) and then calls: feeding the image's upgrade
// file from a cursor in chunks it chooses, feeding raw bytes, flipping a bit of the file ahead of
// the cursor, moving the cursor, finishing, rewinding (the sender then repeats from the record's
// offset) and giving an image size at any time. The reference knows only the bytes the receiver
// consumed and the image bytes it handed back, and from those alone decides what every verdict
// must be (status, expected and found, counts), when a section must be judged, which image bytes
// may come back, whether a rewind or a size is taken, and that after the end nothing changes.
//
// Input: byte 0 the type, order, marks, whole value, and whether the size is given first (bit 5;
// bit 6: a size from the next 4 bytes instead of the image's); byte 1 the section size (0: whole
// file, 254: negative, 255: over 2^30); bytes 2-3 the image size (at most 2048); bytes 4-5 the
// image's seed; then one byte per call (low 3 bits the call, the rest its argument).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "lorvantele_receive.h"

namespace {

[[noreturn]] void fail() { std::abort(); }

void require(bool condition) {
    if (!condition) fail();
}

struct Layout {
    bool crc = false;
    bool big = false;
    std::uint64_t section = 0;  // 0: whole file
    std::uint64_t trailer = 0;
    std::uint64_t whole = 0;
};

std::uint32_t checkValue(bool crc, const std::vector<std::uint8_t>& bytes) {
    std::uint32_t value = crc ? 0xffffffffu : 0u;
    for (std::uint8_t byte : bytes) {
        if (!crc) {
            value += byte;
            continue;
        }
        value ^= byte;
        for (int bit = 0; bit < 8; bit++) value = (value >> 1) ^ ((value & 1u) ? 0xedb88320u : 0u);
    }
    return crc ? ~value : value;
}

std::vector<std::uint8_t> encode(const Layout& l, const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> out;
    auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; i++) {
            int shift = l.big ? size - 1 - i : i;
            out.push_back(static_cast<std::uint8_t>(value >> (8 * shift)));
        }
    };
    std::size_t section = l.section ? static_cast<std::size_t>(l.section) : image.size();
    std::uint32_t index = 0;
    for (std::size_t done = 0; done < image.size(); done += section, index++) {
        std::size_t n = std::min(section, image.size() - done);
        std::vector<std::uint8_t> data(image.begin() + static_cast<long>(done),
                                       image.begin() + static_cast<long>(done + n));
        out.insert(out.end(), data.begin(), data.end());
        if (!l.section) continue;
        if (l.trailer == 8) {
            put(0xaaaa, 2);
            put(index & 0xffffu, 2);
        }
        put(checkValue(l.crc, data), 4);
    }
    if (l.whole) put(checkValue(l.crc, image), 4);
    return out;
}

struct Expected {
    int kind = LVR_END;
    int status = LVR_OK;
    std::uint32_t length = 0, section = 0, expected = 0, found = 0;
};

bool same(const Expected& x, const lvr_event& e) {
    if (e.kind != x.kind || e.status != x.status) return false;
    if (x.kind == LVR_SECTION && e.section != x.section) return false;
    if (x.status >= LVR_WRONG_MARK && x.status <= LVR_WRONG_WHOLE)
        return e.expected == x.expected && e.found == x.found;
    if (x.status >= LVR_BAD_TAIL) return e.length == x.length;
    return true;
}

// The reference: the bytes consumed (from the record of the last rewind on), the image bytes
// handed back, and where the calls have left the stream.
class Reference {
public:
    explicit Reference(const Layout& l) : l_(l) {}

    std::uint64_t fileSize(std::uint64_t image) const {
        std::uint64_t records = l_.section ? (image + l_.section - 1) / l_.section : 0;
        return image + records * l_.trailer + l_.whole;
    }

    void expectSize(std::uint32_t size, int taken) {
        bool take = !touched_ && fileSize(size) <= 0xfffffffeu;
        require(taken == (take ? 1 : 0));
        if (take) known_ = size;
    }

    void feed(const std::uint8_t* bytes, std::size_t length, std::size_t used, const lvr_event& e) {
        if (ended_) {
            require(used == length && same(*ended_, e));
            return;
        }
        if (finishing_) {  // the stream is over: the call only gives the end's next event
            require(used == length);
            settle();
            conclude(e);
            return;
        }
        settle();
        require(used <= length);
        require(e.kind == LVR_NEED_MORE || e.kind == LVR_DATA || e.kind == LVR_SECTION);
        if (e.kind == LVR_NEED_MORE) require(used == length);
        if (length > 0 && used == 0) {
            require(e.kind == LVR_DATA && ++idle_ <= 12);  // held bytes handed back first
        } else {
            idle_ = 0;
        }
        std::uint64_t before = stream_.size();
        stream_.insert(stream_.end(), bytes, bytes + used);
        touched_ = touched_ || used > 0;
        if (e.kind == LVR_DATA) data(e, before + length);
        if (e.kind == LVR_SECTION) {
            std::uint64_t size = dataSize(current_);
            require(start_ == recordStart(current_) && base_ == current_ * l_.section);
            require(e.section == static_cast<std::uint32_t>(current_));
            require(handed_ == current_ * l_.section + size);
            require(stream_.size() == recordStart(current_) + size + l_.trailer + l_.whole);
            require(same(verdict(recordStart(current_), size), e));
            judged();
        } else if (l_.section && (!known_ || current_ * l_.section < *known_)) {
            // Not judged yet: its trailer and the lookahead are not all in.
            require(stream_.size() < recordStart(current_) + dataSize(current_) + l_.trailer + l_.whole);
        }
        lastSection_ = e.kind == LVR_SECTION;
    }

    void finish(const lvr_event& e) {
        touched_ = true;
        if (ended_) {
            require(same(*ended_, e));
            return;
        }
        settle();
        finishing_ = true;
        conclude(e);
    }

    void rewind(int result, std::uint32_t resume) {
        require(result == (lastSection_ ? 1 : 0));
        if (!result) return;
        require(!l_.section || resume == start_);
        stream_.resize(start_);
        handed_ = base_;
        pending_ = true;
        finishing_ = false;
        judgedLast_ = false;
        lastSection_ = false;
        touched_ = true;
    }

    bool ended() const { return ended_.has_value(); }

private:
    std::uint64_t recordStart(std::uint64_t k) const { return k * (l_.section + l_.trailer); }

    // Data bytes of record k: a full section, or with the size given what is left of the image.
    std::uint64_t dataSize(std::uint64_t k) const {
        if (!known_) return l_.section;
        return std::min<std::uint64_t>(l_.section, *known_ - k * l_.section);
    }

    std::uint64_t position(std::uint64_t offset) const {
        if (!l_.section) return offset;
        return recordStart(offset / l_.section) + offset % l_.section;
    }

    std::uint32_t number(std::uint64_t at, int size) const {
        std::uint32_t value = 0;
        for (int i = 0; i < size; i++) {
            int from = l_.big ? i : size - 1 - i;
            value = value << 8 | stream_[static_cast<std::size_t>(at) + static_cast<std::size_t>(from)];
        }
        return value;
    }

    std::vector<std::uint8_t> imageBytes(std::uint64_t size) const {
        std::vector<std::uint8_t> bytes;
        for (std::uint64_t i = 0; i < size; i++) bytes.push_back(stream_[static_cast<std::size_t>(position(i))]);
        return bytes;
    }

    // The record at `start` with `size` data bytes, its trailer after them.
    Expected verdict(std::uint64_t start, std::uint64_t size) const {
        Expected x;
        x.kind = LVR_SECTION;
        x.section = static_cast<std::uint32_t>(current_);
        std::vector<std::uint8_t> data(stream_.begin() + static_cast<long>(start),
                                       stream_.begin() + static_cast<long>(start + size));
        std::uint64_t at = start + size;
        auto field = [&](int status, std::uint32_t want, std::uint32_t found) {
            if (x.status == LVR_OK && want != found) {
                x.status = status;
                x.expected = want;
                x.found = found;
            }
        };
        if (l_.trailer == 8) {
            field(LVR_WRONG_MARK, 0xaaaa, number(at, 2));
            field(LVR_WRONG_INDEX, static_cast<std::uint32_t>(current_ & 0xffffu), number(at + 2, 2));
        }
        field(LVR_WRONG_CHECK, checkValue(l_.crc, data), number(at + l_.trailer - 4, 4));
        return x;
    }

    Expected wholeVerdict(std::uint64_t imageSize, std::uint64_t at) const {
        Expected x;
        if (l_.whole) {
            std::uint32_t want = checkValue(l_.crc, imageBytes(imageSize)), found = number(at, 4);
            if (want != found) {
                x.status = LVR_WRONG_WHOLE;
                x.expected = want;
                x.found = found;
            }
        }
        return x;
    }

    Expected problem(int status, std::uint64_t length) const {
        Expected x;
        x.status = status;
        x.length = static_cast<std::uint32_t>(length);
        return x;
    }

    // What the end decides now: the last section's verdict, or the end's.
    Expected end() const {
        std::uint64_t consumed = stream_.size();
        if (known_) {
            std::uint64_t file = fileSize(*known_);
            if (consumed < file) return problem(LVR_CUT_SHORT, file - consumed);
            Expected x = wholeVerdict(*known_, file - l_.whole);
            if (x.status == LVR_OK && consumed > file) return problem(LVR_EXTRA_BYTES, consumed - file);
            return x;
        }
        std::uint64_t start = start_, handedHere = handed_ - base_;
        std::uint64_t held = consumed - start - handedHere;
        if (l_.section && handedHere > 0) {
            if (held != l_.trailer + l_.whole) return problem(LVR_BAD_TAIL, held);
            return verdict(start, handedHere);
        }
        if (held != l_.whole || pending_) return problem(LVR_BAD_TAIL, held);
        return wholeVerdict(handed_, consumed - l_.whole);
    }

    void conclude(const lvr_event& e) {
        Expected x = end();
        require(same(x, e));
        if (x.kind == LVR_SECTION) {
            judged();
            lastSection_ = true;
        } else {
            ended_ = x;
            lastSection_ = false;
        }
    }

    void data(const lvr_event& e, std::uint64_t available) {
        require(e.offset == handed_ && e.length > 0);
        for (std::uint32_t i = 0; i < e.length; i++) {
            std::uint64_t offset = handed_ + i, at = position(offset);
            require(at < stream_.size() && e.data[i] == stream_[static_cast<std::size_t>(at)]);
            require(at + l_.trailer + l_.whole < available);  // surely data, not a tail
            require(!l_.section || offset / l_.section == current_);
            require(!known_ || offset < *known_);
        }
        handed_ += e.length;
    }

    void judged() {
        judgedLast_ = true;
        pending_ = false;
    }

    // After a verdict the next section begins: after a short one (judged by the end) too.
    void settle() {
        if (judgedLast_) {
            start_ += handed_ - base_ + l_.trailer;
            base_ = handed_;
            current_++;
            judgedLast_ = false;
        }
    }

    Layout l_;
    std::optional<std::uint32_t> known_;
    std::vector<std::uint8_t> stream_;
    // Image bytes handed back, the current section's number, its first image byte and the stream
    // position of its record.
    std::uint64_t handed_ = 0, current_ = 0, base_ = 0, start_ = 0;
    bool judgedLast_ = false, lastSection_ = false, pending_ = false, finishing_ = false, touched_ = false;
    int idle_ = 0;
    std::optional<Expected> ended_;
};

std::uint32_t read32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

struct Setup {
    lvr_layout layout;
    Layout l;
    std::vector<std::uint8_t> image;
};

Setup setUp(const std::uint8_t* data) {
    Setup s;
    s.layout.type = (data[0] & 1) ? LVR_CRC32 : LVR_SUM32;
    s.layout.order = (data[0] & 2) ? LVR_BIG : LVR_LITTLE;
    s.layout.addpos = (data[0] & 4) ? 1 : (data[0] & 8) ? 2 : 0;
    s.layout.addcheck = (data[0] & 16) ? 1 : 0;
    s.layout.section = data[1] == 255 ? (std::int64_t{1} << 40) : data[1] == 254 ? -3 : data[1];
    s.l.crc = s.layout.type == LVR_CRC32;
    s.l.big = s.layout.order == LVR_BIG;
    if (s.layout.section > 0)
        s.l.section = std::min<std::uint64_t>(static_cast<std::uint64_t>(s.layout.section), 1u << 30);
    s.l.trailer = s.l.section ? (s.layout.addpos == 1 ? 8 : 4) : 0;
    s.l.whole = s.layout.addcheck == 1 ? 4 : 0;
    s.image.resize((std::size_t{data[2]} << 8 | data[3]) % 2049);
    std::uint32_t seed = 1u + (std::uint32_t{data[4]} << 8 | data[5]);
    for (auto& byte : s.image) {
        seed = seed * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(seed >> 24);
    }
    return s;
}

// One run: the receiver, its reference, the upgrade file the sender sends from a cursor, and the
// calls still to read from the input.
class Session {
public:
    Session(const Setup& setup, const std::uint8_t* data, std::size_t size)
        : reference_(setup.l), file_(encode(setup.l, setup.image)), imageSize_(setup.image.size()),
          data_(data), size_(size) {
        if (lvr_init(&receiver_, &setup.layout) != LVR_SETUP_OK) fail();
    }

    void giveSize(std::uint32_t value) { reference_.expectSize(value, lvr_expect_size(&receiver_, value)); }

    std::uint32_t next32() {
        std::uint8_t four[4] = {next(), next(), next(), next()};
        return read32(four);
    }

    bool more() const { return in_ < size_; }

    void call() {
        std::uint8_t call = next();
        unsigned argument = call >> 3u;
        switch (call & 7u) {
        case 0: {  // the file from the cursor, a chunk of the argument's size (31: longer)
            std::size_t n = argument == 31 ? std::size_t{next()} * 8u : argument;
            cursor_ += feed(file_.data() + cursor_, std::min(n, file_.size() - cursor_));
            break;
        }
        case 1: {  // bytes of the input itself
            std::size_t n = std::min<std::size_t>(argument, size_ - in_);
            std::vector<std::uint8_t> raw(data_ + in_, data_ + in_ + n);
            in_ += n;
            feed(raw.data(), raw.size());
            break;
        }
        case 2:
            finish();
            break;
        case 3:
            rewind();
            break;
        case 4:
            giveSize(argument & 16 ? next32() : static_cast<std::uint32_t>(imageSize_ + (argument & 15) - 8));
            break;
        case 5:  // damage ahead of the cursor
            if (cursor_ + argument < file_.size())
                file_[cursor_ + argument] ^= static_cast<std::uint8_t>(1u << (argument & 7u));
            break;
        case 6:
            feed(nullptr, 0);
            break;
        default:  // the cursor moves: bytes lost or repeated
            cursor_ = argument & 16 ? std::min(file_.size(), cursor_ + (argument & 15))
                                    : cursor_ - std::min<std::size_t>(cursor_, argument);
            break;
        }
    }

    // The rest of the file, then the end until LVR_END, which stays.
    void conclude() {
        while (!reference_.ended() && cursor_ < file_.size()) cursor_ += feed(file_.data() + cursor_, file_.size() - cursor_);
        for (int calls = 0; !reference_.ended(); calls++) {
            if (calls > 2) fail();
            finish();
        }
        feed(file_.data(), file_.size());
        finish();
        reference_.rewind(lvr_rewind(&receiver_), 0);
    }

private:
    std::uint8_t next() { return in_ < size_ ? data_[in_++] : 0; }

    std::size_t feed(const std::uint8_t* bytes, std::size_t length) {
        std::size_t used = lvr_feed(&receiver_, bytes, length, &event_);
        reference_.feed(bytes, length, used, event_);
        if (event_.kind == LVR_SECTION) lastSection_ = event_.section;
        return used;
    }

    void finish() {
        lvr_finish(&receiver_, &event_);
        reference_.finish(event_);
        if (event_.kind == LVR_SECTION) lastSection_ = event_.section;
    }

    // The sender repeats from the rewound section's record.
    void rewind() {
        int result = lvr_rewind(&receiver_);
        std::uint32_t resume = lvr_record_offset(&receiver_, lastSection_);
        reference_.rewind(result, resume);
        if (result) cursor_ = std::min<std::size_t>(resume, file_.size());
    }

    lvr_receiver receiver_;
    lvr_event event_;
    Reference reference_;
    std::vector<std::uint8_t> file_;
    std::size_t imageSize_;
    const std::uint8_t* data_;
    std::size_t size_, in_ = 6, cursor_ = 0;
    std::uint32_t lastSection_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 6) return 0;
    Setup setup = setUp(data);
    Session session(setup, data, size);
    if (data[0] & 32) session.giveSize(data[0] & 64 ? session.next32() : static_cast<std::uint32_t>(setup.image.size()));
    while (session.more()) session.call();
    session.conclude();
    return 0;
}
