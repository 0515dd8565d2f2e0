#include "upgrade/builder.h"

#include <algorithm>

#include "platform/platform.h"
#include "record/layout.h"
#include "record/names.h"
#include "upgrade/image_clone.h"
#include "upgrade/image_copy.h"
#include "upgrade/texts.h"

namespace lorvantele::upgrade {
namespace {

using namespace checksum;
using namespace record;

// The type becomes part of a file name in the current folder; with a separator in it, the
// working and final names would lead into other folders.
bool typeFitsFileName(std::string_view type) {
    return type.find_first_of("/\\") == std::string_view::npos &&
           type.find_first_of(platform::charactersBarredFromNames()) == std::string_view::npos;
}

// A regular image that changed between the open and the last read may be torn: the start of
// one build and the end of another. A pipe or device has no size or times to compare, nor has
// a file the system makes up as it is read. An ordinary file that was empty at the open and
// then yields bytes did change: a linker truncates the image and writes it anew.
bool changedWhileRead(const std::optional<platform::FileStatus>& atOpen,
                      const std::optional<platform::FileStatus>& atEnd, std::uint64_t bytesRead) {
    if (!atOpen || !atOpen->regular || atOpen->generated) return false;
    return !atEnd || *atEnd != *atOpen || bytesRead != atOpen->size;
}

// One note per check value, the bytes a direct computation would write, sent in large pieces:
// one-byte sections of a 1 MiB image would otherwise cost a million system calls.
void noteUnknownType(const Console& console, std::string_view typeName, std::uint64_t count) {
    const std::string note = std::string(texts::unknownType) + std::string(typeName);
    constexpr std::size_t pieceBytes = std::size_t{64} << 10;
    const std::uint64_t perPiece = std::max<std::size_t>(1, pieceBytes / note.size());
    std::string piece;
    while (count > 0) {
        const std::uint64_t notes = std::min(count, perPiece);
        piece.clear();
        for (std::uint64_t i = 0; i < notes; ++i) piece += note;
        console.err(piece);
        count -= notes;
    }
}

// The image copied into the working file in `layout`, its check values taken on the way. Whole-file
// mode holds the image's bytes unchanged: where the file system shares extents, the working file
// takes them without a copy. An image that changed while it was read stops the run.
Result<CopyResult> copyChecked(platform::InputFile& input, platform::OutputFile& output,
                               const std::optional<platform::FileStatus>& statusAtOpen, const RecordLayout& layout,
                               ChecksumType checksumType, const std::string& name, const std::string& type,
                               const Console& console) {
    std::optional<CopyResult> cloned;
    if (layout.sectionSize == 0 && statusAtOpen) cloned = cloneWholeImage(input, output, *statusAtOpen, checksumType);
    CopyResult copy = cloned ? std::move(*cloned) : copyImage(input, output, layout, checksumType);
    if (checksumType == ChecksumType::Unknown) noteUnknownType(console, type, copy.checkValues);
    if (!copy.status.ok()) return copy.status.failure();
    if (changedWhileRead(statusAtOpen, input.status(), copy.bytesRead)) {
        return Failure{"read " + name + std::string(texts::changedWhileRead)};
    }
    return copy;
}

// A failed close or rename is reported and the run goes on to its end; only a rename that loses
// the file this run wrote stops it.
Result<BuildStatus> closeAndRename(platform::OutputFile& output, const std::string& final, BuildStatus status,
                                   const Console& console) {
    if (Status closed = output.close(); !closed.ok()) {
        console.out(closed.failure().text + "\n");
        status = BuildStatus::Reported;
    }
    const Result<Status> renamed = output.renameTo(final);
    if (!renamed.ok()) return renamed.failure();  // the file this run wrote is lost to it
    if (!renamed->ok()) {
        console.out(std::string(texts::renameFailed) + renamed->failure().text + "\n");
        status = BuildStatus::Reported;
    }
    return status;
}

}  // namespace

Result<BuildStatus> ReadBinFile(const std::string& name, const std::string& type, const std::string& en,
                         std::int64_t section, std::int64_t addcheck, std::int64_t addpos,
                         const Console& console) {
    if (!typeFitsFileName(type)) return Failure{"type " + type + std::string(texts::typeNotUsableInName)};
    const std::string working = workingName(name, type);

    Result<platform::InputFile> input = platform::InputFile::open(name);
    if (!input.ok()) return input.failure();
    const std::optional<platform::FileStatus> statusAtOpen = input->status();
    const auto waiting = [&] { console.err(std::string(texts::waitingForRun) + working + "\n"); };
    Result<platform::OutputFile> output = platform::OutputFile::openWorking(working, waiting);
    if (!output.ok()) return output.failure();

    const std::optional<ByteOrder> order = byteOrderFromName(en);
    if (!order) {
        console.out(std::string(texts::unknownByteOrder) + en + "\n");
        return BuildStatus::Reported;
    }
    // A working name that leads to the image itself (a name the system folds onto it) would
    // have the image emptied under the reader.
    if (platform::sameFile(*input, *output)) {
        return Failure{"open " + working + std::string(texts::sameFileAsImage) + name};
    }
    // A working file left by an earlier failed run must not put its bytes in front of ours.
    if (Status truncated = output->truncate(); !truncated.ok()) return truncated.failure();

    const ChecksumType checksumType = checksumTypeFromName(type);
    const RecordLayout layout{sectionSizeFor(section), addpos == 1, *order};
    const Result<CopyResult> copy = copyChecked(*input, *output, statusAtOpen, layout, checksumType, name, type, console);
    if (!copy.ok()) return copy.failure();

    if (addcheck == 1) {
        const auto whole = encode32(copy->wholeValue, *order);
        if (Status written = output->writeAll(whole); !written.ok()) return written.failure();
    }

    const std::string tag = hexTag(copy->wholeValue, *order);
    const std::string final = finalName(working, tag);
    // The lock guards the file, not its name: a name removed or replaced during the run (a
    // clean step, another run started since) must not have another's file renamed as ours.
    if (Status named = output->checkName(final); !named.ok()) return named.failure();
    // The size is what the upgrade file carries: the image did not change while it was read.
    console.out(name + " " + std::to_string(copy->bytesRead) + " " + type + " " + tag + "\n");

    const BuildStatus status = checksumType == ChecksumType::Unknown ? BuildStatus::Reported : BuildStatus::Complete;
    return closeAndRename(*output, final, status, console);
}

}  // namespace lorvantele::upgrade
