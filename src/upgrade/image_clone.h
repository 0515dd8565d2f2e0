#pragma once

#include <optional>

#include "checksum/checksum.h"
#include "platform/platform.h"
#include "upgrade/image_copy.h"

namespace lorvantele::upgrade {

/// Whole-file mode without copying: makes the empty `output` share the image's bytes, then
/// reads the image once for its whole value, returned, not written. Nothing when that cannot be
/// done here (the copy's pipeline writes the file then, and the output is still empty): an
/// image that is no regular file or is empty, one with pages not yet on the disk (the clone
/// would write them first, slower than copying them) or whose pages the system cannot count,
/// a clone the system refuses. The caller holds the image's status from before this call
/// against its status after it: the value is the cloned bytes' only when the image did not
/// change in between.
std::optional<CopyResult> cloneWholeImage(const platform::InputFile& input, platform::OutputFile& output,
                                          const platform::FileStatus& atOpen, checksum::ChecksumType type);

}  // namespace lorvantele::upgrade
