#include "upgrade/image_clone.h"

#include "upgrade/image_value.h"

namespace lorvantele::upgrade {

std::optional<CopyResult> cloneWholeImage(const platform::InputFile& input, platform::OutputFile& output,
                                          const platform::FileStatus& atOpen, checksum::ChecksumType type) {
    if (!atOpen.regular || atOpen.generated || atOpen.size == 0) return std::nullopt;
    // A freshly written image, as right after a link, would have its pages written to the disk
    // by the clone first; the pipeline leaves them to the system.
    if (input.pagesNotWrittenBack() != std::optional<std::uint64_t>(0)) return std::nullopt;
    const Result<bool> cloned = platform::cloneInto(input, output);
    if (!cloned.ok()) return CopyResult{CopyProgress{}, cloned.failure()};
    if (!*cloned) return std::nullopt;
    return wholeValueOf(input, atOpen.size, type);
}

}  // namespace lorvantele::upgrade
