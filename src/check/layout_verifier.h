#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "check/upgrade_layout.h"
#include "checksum/checksum.h"

namespace lorvantele::check {

/// Byte orders as a set, for a layout that either order might fit.
using OrderSet = unsigned;
constexpr OrderSet littleOrder = 1;
constexpr OrderSet bigOrder = 2;
constexpr OrderSet eitherOrder = littleOrder | bigOrder;

/// The first order of the set, little before big.
record::ByteOrder firstOrder(OrderSet orders);

/// A part of the image checked on its own: image bytes [begin, end), starting on a section's
/// start. The whole value and the tag are checked once every part is in (see mergeSlices).
struct ImageSlice {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    bool last = true;
};

/// Checks one candidate layout against the bytes of a file, fed from its start in pieces of any
/// size: every mark, index and check value, the whole value, the tag and where the file ends.
/// It stops at the first problem. Both byte orders can be followed at once; each trailer keeps
/// the orders it matches.
class LayoutVerifier {
public:
    /// `imageSize` is the image the layout puts in the file (see record::imageSizeFor); the file
    /// then ends after its records and the whole value. An empty `tag` is not checked.
    LayoutVerifier(const UpgradeLayout& layout, OrderSet orders, checksum::ChecksumType type,
                   std::uint64_t imageSize, std::string tag);

    /// Checks only `slice` of the image, fed from the file offset where its records start.
    LayoutVerifier(const UpgradeLayout& layout, OrderSet orders, checksum::ChecksumType type,
                   std::uint64_t imageSize, const ImageSlice& slice);

    /// The file offset where the records of this verifier's slice start, and the bytes they
    /// take up to the next slice (the last slice: to the end of the file).
    std::uint64_t sliceOffset() const { return sliceStart_; }
    std::uint64_t sliceBytes() const;
    bool lastSlice() const { return slice_.last; }

    /// Verifiers for `count` consecutive slices of the image, each starting on a section, that
    /// together check what this one checks. Without a sink only: the pieces would arrive out
    /// of order.
    std::vector<LayoutVerifier> split(std::size_t count) const;
    bool hasSink() const { return static_cast<bool>(sink_); }
    const std::string& tag() const { return tag_; }

    /// Joins the verifiers of consecutive slices that together cover the image into `first`,
    /// checking the whole value and tag: the outcome of one verifier fed the whole file. False
    /// when the slices fit only different byte orders, which one verifier fed the whole file
    /// would have to tell.
    static bool mergeSlices(std::span<LayoutVerifier> slices, const std::string& tag);

    /// Also computes a CRC-32 of the image, to tell images apart where the check values are
    /// byte sums.
    void fingerprintImage() { fingerprint_ = true; }

    /// Hands every piece of image data to `sink` in order; a false return stops the check.
    void sendImageTo(std::function<bool(std::span<const std::byte>)> sink) { sink_ = std::move(sink); }

    /// The next bytes of the file.
    void feed(std::span<const std::byte> bytes);

    /// The file ended after the bytes fed so far.
    void finish();

    /// Whether feeding more bytes can change the outcome.
    bool done() const { return problem_.has_value() || stopped_; }
    /// Whether the file fits: every byte checked and nothing wrong.
    bool fits() const { return finished_ && !problem_ && !stopped_; }
    bool stopped() const { return stopped_; }
    const std::optional<Problem>& problem() const { return problem_; }

    const UpgradeLayout& layout() const { return layout_; }
    /// The orders every number matched in so far.
    OrderSet orders() const { return orders_; }
    std::uint64_t imageSize() const { return imageSize_; }
    std::uint64_t sectionCount() const;
    std::uint32_t wholeValue() const { return wholeValue_; }
    /// What tells this image from another: the whole CRC-32 (the whole value under crc32).
    std::uint32_t imageFingerprint() const;
    /// Check values that matched before the first problem: how far the layout held.
    std::uint64_t matchedValues() const { return matchedValues_; }
    /// Whether the file ended part way into a trailer or the whole value, the bytes there
    /// matching.
    bool endedInsideTrailer() const { return endedInsideTrailer_; }

private:
    enum class Phase { Data, Trailer, Whole, Done };

    void endData();
    void checkTrailer();
    void checkWhole();
    void endLayout();
    void fail(Problem::Kind kind, std::uint64_t offset, std::string expected, std::string found);
    void startSection();
    void endSlice();

    UpgradeLayout layout_;
    OrderSet orders_;
    checksum::ChecksumType type_;
    std::uint64_t imageSize_;
    std::string tag_;
    ImageSlice slice_;
    bool sliced_ = false;  // the whole value is kept for mergeSlices, not checked
    std::array<std::byte, 4> wholeBytes_{};
    std::uint64_t wholeOffset_ = 0;
    std::uint64_t sliceStart_ = 0;
    checksum::ChecksumJoin fullSectionJoin_;
    bool fingerprint_ = false;
    std::function<bool(std::span<const std::byte>)> sink_;

    Phase phase_ = Phase::Data;
    std::uint64_t offset_ = 0;       // file bytes fed so far
    std::uint64_t imageOffset_ = 0;  // image bytes seen so far
    std::uint64_t section_ = 0;
    std::uint64_t sectionLength_ = 0;
    std::uint64_t dataLeft_ = 0;
    std::uint32_t sectionValue_ = 0;
    std::uint32_t wholeValue_ = 0;
    std::uint32_t imageCrc_ = 0;
    std::array<std::byte, 8> trailer_{};
    std::size_t trailerFill_ = 0;
    std::uint64_t trailerStart_ = 0;
    std::uint64_t matchedValues_ = 0;
    bool finished_ = false;
    bool endedInsideTrailer_ = false;
    bool stopped_ = false;
    std::optional<Problem> problem_;
};

/// The bytes as lowercase hex digits, as the tag spells the whole value.
std::string hexBytes(std::span<const std::byte> bytes);

}  // namespace lorvantele::check
