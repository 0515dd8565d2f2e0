#include "upgrade/image_copy.h"

#include <array>
#include <limits>
#include <span>
#include <vector>

namespace lorvantele::upgrade {
namespace {

// One read fills this buffer; the bytes then go out by gathered writes straight from it, so
// the image is never copied inside the process. 1 MiB keeps a chunk in cache while its check
// values are computed and makes system calls rare.
constexpr std::size_t readBufferSize = std::size_t{1} << 20;

// Section trailers (mark, index, check value) waiting for the next gathered write. Bounds the
// memory for tiny sections; each batch is one or two writev calls.
constexpr std::size_t trailersPerBatch = 1024;

using Bytes = std::span<const std::byte>;

// The upgrade file's bytes of one read buffer, as pieces pointing into that buffer and into
// the trailers made for it.
class PendingWrites {
public:
    PendingWrites() {
        trailers_.reserve(trailersPerBatch + 1);
        pieces_.reserve(2 * trailersPerBatch + 2);
    }

    bool full() const { return trailers_.size() >= trailersPerBatch; }

    void addData(Bytes data) { pieces_.push_back(data); }

    // Mark, index and check value as one piece; mark and index may be empty.
    void addTrailer(Bytes first, Bytes second, Bytes third) {
        auto& slot = trailers_.emplace_back();
        auto at = std::copy(first.begin(), first.end(), slot.bytes.begin());
        at = std::copy(second.begin(), second.end(), at);
        at = std::copy(third.begin(), third.end(), at);
        slot.size = static_cast<std::size_t>(at - slot.bytes.begin());
        pieces_.push_back(Bytes(slot.bytes.data(), slot.size));
    }

    std::optional<Failure> flush(platform::OutputFile& output) {
        auto failure = output.writeAll(pieces_);
        pieces_.clear();
        trailers_.clear();
        return failure;
    }

private:
    struct Trailer {
        std::array<std::byte, 8> bytes{};
        std::size_t size = 0;
    };
    std::vector<Trailer> trailers_;
    std::vector<Bytes> pieces_;
};

constexpr std::array<std::byte, 2> sectionMark{std::byte{0xAA}, std::byte{0xAA}};

}  // namespace

CopyResult copyImage(platform::InputFile& input, platform::OutputFile& output,
                     const RecordLayout& layout, ChecksumType type, std::string_view typeName,
                     const Console& console) {
    const bool sectioned = layout.sectionSize > 0;
    const std::uint64_t sectionSize =
        sectioned ? layout.sectionSize : std::numeric_limits<std::uint64_t>::max();
    const ChecksumJoin fullSectionJoin = checksumJoinFor(type, sectionSize);

    std::vector<std::byte> buffer(readBufferSize);
    PendingWrites pending;
    CopyResult result;
    std::uint64_t sectionFill = 0;
    std::uint32_t sectionValue = 0;
    std::uint32_t sectionIndex = 0;

    const auto noteValue = [&] {
        if (type == ChecksumType::Unknown) console.err(unknownTypeNote(typeName));
    };
    const auto finishSection = [&] {
        noteValue();
        const ChecksumJoin join =
            sectionFill == sectionSize ? fullSectionJoin : checksumJoinFor(type, sectionFill);
        result.wholeValue = checksumCombine(join, result.wholeValue, sectionValue);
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
        const platform::ReadResult read = input.read(buffer);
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
    noteValue();  // the whole image's check value
    if (auto failure = pending.flush(output)) result.failure = failure;
    return result;
}

}  // namespace lorvantele::upgrade
