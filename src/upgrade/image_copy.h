#pragma once

#include <cstdint>
#include <optional>

#include "checksum/checksum.h"
#include "platform/platform.h"
#include "record/layout.h"
#include "upgrade/console.h"

namespace lorvantele::upgrade {

struct CopyResult {
    std::uint64_t bytesRead = 0;
    std::uint32_t wholeValue = 0;
    /// A failure to read the input or to write the upgrade file; the copy stopped there.
    std::optional<Failure> failure;
};

/// Reads `input` once to its end and writes its bytes to `output` in `layout`, each section
/// followed by its check value. The whole image's check value comes from the same bytes and is
/// returned, not written. Memory stays bounded whatever the image or section size. An unknown
/// `type` notes `typeName` on console.err once per check value, as a direct computation would.
CopyResult copyImage(platform::InputFile& input, platform::OutputFile& output,
                     const record::RecordLayout& layout, checksum::ChecksumType type, std::string_view typeName,
                     const Console& console);

}  // namespace lorvantele::upgrade
