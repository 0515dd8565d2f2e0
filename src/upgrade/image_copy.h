#pragma once

#include <cstdint>
#include <optional>

#include "checksum/checksum.h"
#include "platform/platform.h"
#include "record/layout.h"

namespace lorvantele::upgrade {

struct CopyResult {
    std::uint64_t bytesRead = 0;
    std::uint32_t wholeValue = 0;
    /// Check values computed: one per finished section, and the whole image's once the input
    /// ended. Under an unknown type each of them stands for one note on standard error.
    std::uint64_t checkValues = 0;
    /// A failure to read the input or to write the upgrade file; the copy stopped there.
    std::optional<Failure> failure;
};

/// Reads `input` once to its end and writes its bytes to `output` in `layout`, each section
/// followed by its check value. The whole image's check value comes from the same bytes and is
/// returned, not written. Memory stays bounded whatever the image or section size. Writes no
/// messages: the caller reports what the result says.
CopyResult copyImage(platform::InputFile& input, platform::OutputFile& output,
                     const record::RecordLayout& layout, checksum::ChecksumType type);

}  // namespace lorvantele::upgrade
