#include "upgrade/image_copy.h"

#include "platform/page_buffer.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <vector>

namespace lorvantele::upgrade {
namespace {

using namespace checksum;
using record::encode16;
using record::encode32;
using record::RecordLayout;

// One read fills this buffer; long data pieces then go out by gathered writes straight from
// it. Small enough that the bytes stay in a core's L2 cache (512 KiB here) from the read
// through the checksum to the write. Whole-file crc32 of a 1 GiB image in the page cache,
// medians of 7 interleaved runs: 128 KiB 0.96 s, 256 KiB 1.16 s, 1 MiB 1.48 s, 4 MiB 1.64 s.
constexpr std::size_t readBufferSize = std::size_t{128} << 10;

// Data pieces shorter than this are copied, with the trailers, into one staging area that goes
// out as a single piece. The kernel pays a fixed cost per piece of a gathered write (11% of a
// -s 1024 run, 2048 pieces per MiB); a copy within the cache is cheaper: -s 1024 over 256 MiB
// took a median 315 ms of CPU staged against 364 ms with every piece gathered.
constexpr std::size_t directPieceSize = 4096;
constexpr std::size_t stagingSize = std::size_t{128} << 10;
constexpr std::size_t longestTrailer = 8;  // mark, index and check value

using Bytes = std::span<const std::byte>;

// The upgrade file's bytes of one read buffer, in order: pieces pointing into that buffer and
// into the staging area.
class PendingWrites {
public:
    PendingWrites() : staging_(stagingSize) { pieces_.reserve(2 * (readBufferSize / directPieceSize) + 8); }

    /// Whether the staging area may lack room for one more short piece and its trailer.
    bool full() const { return stagingSize - staged_ < directPieceSize + longestTrailer; }

    void addData(Bytes data) {
        if (data.size() >= directPieceSize) {
            pieces_.push_back(data);
            lastIsStaged_ = false;
        } else {
            stage(data);
        }
    }

    // Mark, index and check value; mark and index may be empty.
    void addTrailer(Bytes first, Bytes second, Bytes third) {
        stage(first);
        stage(second);
        stage(third);
    }

    std::optional<Failure> flush(platform::OutputFile& output) {
        auto failure = output.writeAll(pieces_);
        pieces_.clear();
        staged_ = 0;
        lastIsStaged_ = false;
        return failure;
    }

private:
    void stage(Bytes bytes) {
        if (bytes.empty()) return;
        std::byte* at = staging_.data() + staged_;
        std::copy(bytes.begin(), bytes.end(), at);
        staged_ += bytes.size();
        // Bytes staged one after the other form one piece.
        if (lastIsStaged_) {
            pieces_.back() = Bytes(pieces_.back().data(), pieces_.back().size() + bytes.size());
        } else {
            pieces_.push_back(Bytes(at, bytes.size()));
            lastIsStaged_ = true;
        }
    }

    std::vector<std::byte> staging_;
    std::size_t staged_ = 0;
    bool lastIsStaged_ = false;
    std::vector<Bytes> pieces_;
};

using record::sectionMark;

}  // namespace

CopyResult copyImage(platform::InputFile& input, platform::OutputFile& output,
                     const RecordLayout& layout, ChecksumType type) {
    const bool sectioned = layout.sectionSize > 0;
    const std::uint64_t sectionSize =
        sectioned ? layout.sectionSize : std::numeric_limits<std::uint64_t>::max();
    const ChecksumJoin fullSectionJoin = checksumJoinFor(type, sectionSize);

    platform::PageBuffer buffer(readBufferSize);
    PendingWrites pending;
    CopyResult result;
    std::uint64_t sectionFill = 0;
    std::uint32_t sectionValue = 0;
    std::uint32_t sectionIndex = 0;

    const auto finishSection = [&] {
        ++result.checkValues;
        result.wholeValue =
            sectionFill == sectionSize
                ? checksumCombine(fullSectionJoin, result.wholeValue, sectionValue)
                : checksumCombine(checksumJoinFor(type, sectionFill), result.wholeValue, sectionValue);
        const auto value = encode32(sectionValue, layout.order);
        if (layout.sectionMarks) {
            const auto index = encode16(static_cast<std::uint16_t>(sectionIndex), layout.order);
            pending.addTrailer(sectionMark, index, value);
        } else {
            pending.addTrailer({}, {}, value);
        }
        ++sectionIndex;
        sectionFill = 0;
        sectionValue = 0;
    };

    for (;;) {
        const platform::ReadResult read = input.read(buffer.bytes());
        if (read.failure) {
            result.failure = read.failure;
            return result;
        }
        if (read.endOfFile) break;
        result.bytesRead += read.count;
        Bytes data(buffer.data(), read.count);
        while (!data.empty()) {
            const std::uint64_t room = sectionSize - sectionFill;
            const Bytes piece = data.first(room < data.size() ? static_cast<std::size_t>(room) : data.size());
            sectionValue = checksumUpdate(type, sectionValue, piece);
            pending.addData(piece);
            sectionFill += piece.size();
            data = data.subspan(piece.size());
            if (sectionFill == sectionSize) finishSection();
            if (pending.full()) {
                if (auto failure = pending.flush(output)) {
                    result.failure = failure;
                    return result;
                }
            }
        }
        // The pieces point into the buffer, which the next read overwrites.
        if (auto failure = pending.flush(output)) {
            result.failure = failure;
            return result;
        }
    }

    if (sectioned && sectionFill > 0) finishSection();
    if (!sectioned) result.wholeValue = sectionValue;
    ++result.checkValues;  // the whole image's
    if (auto failure = pending.flush(output)) result.failure = failure;
    return result;
}

}  // namespace lorvantele::upgrade
