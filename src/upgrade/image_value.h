#pragma once

#include <cstdint>

#include "checksum/checksum.h"
#include "platform/platform.h"
#include "upgrade/image_copy.h"

namespace lorvantele::upgrade {

/// Reads the first `size` bytes of `input` once, in slices on several threads when it is large,
/// and returns their check value as the whole image's, with the bytes read (fewer when the file
/// ended early). Reads by position: the input's read position is left to the platform.
CopyResult wholeValueOf(const platform::InputFile& input, std::uint64_t size, checksum::ChecksumType type);

}  // namespace lorvantele::upgrade
