#include "check/file_pass.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/page_buffer.h"
#include "platform/platform.h"

namespace lorvantele::check {
namespace {

// One read fills this buffer, which stays in a core's L2 cache while every verifier goes over it.
constexpr std::size_t readBufferSize = std::size_t{128} << 10;

// One layout over a large file is checked in slices on several threads: the system's copy of
// the bytes out of the page cache costs as much as the checksums, and both scale with cores.
// A reader thread feeding one checking thread was slower than one thread: the bytes then
// cross between cores' caches (docs/performance.md).
constexpr std::uint64_t smallestSlice = std::uint64_t{16} << 20;
constexpr std::size_t mostSlices = 4;

// Feeds `verifier` the bytes from where it starts: `limit` of them, or all to the end.
std::optional<Failure> feedFrom(platform::InputFile& input, LayoutVerifier& verifier, std::uint64_t offset,
                                std::optional<std::uint64_t> limit) {
    if (offset > 0) {
        if (Status sought = input.seek(offset); !sought.ok()) return sought.failure();
    }
    platform::PageBuffer buffer(readBufferSize);
    std::uint64_t left = limit.value_or(UINT64_MAX);
    while (!verifier.done() && left > 0) {
        const auto request = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
        const Result<platform::BytesRead> read = input.read(buffer.bytes().first(request));
        if (!read.ok()) return read.failure();
        if (read->endOfFile) break;
        verifier.feed(std::span<const std::byte>(buffer.data(), read->count));
        left -= read->count;
    }
    verifier.finish();
    return std::nullopt;
}

// Checks `verifier` in slices on threads of their own; false when it must be fed whole after all.
bool runSliced(const std::string& path, LayoutVerifier& verifier, std::optional<Failure>& failure) {
    const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
    const auto count = static_cast<std::size_t>(
        std::min<std::uint64_t>({mostSlices, threads, verifier.imageSize() / smallestSlice}));
    if (count < 2 || verifier.hasSink()) return false;
    std::vector<LayoutVerifier> slices = verifier.split(count);
    std::vector<std::optional<Failure>> failures(count);
    {
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < count; ++i) {
            workers.emplace_back([&, i] {
                Result<platform::InputFile> input = platform::InputFile::open(path);
                if (!input.ok()) {
                    failures[i] = input.failure();
                    return;
                }
                LayoutVerifier& slice = slices[i];
                const auto limit = slice.lastSlice() ? std::nullopt : std::optional(slice.sliceBytes());
                failures[i] = feedFrom(*input, slice, slice.sliceOffset(), limit);
            });
        }
    }
    for (auto& each : failures) {
        if (each) {
            failure = each;
            return true;
        }
    }
    if (!LayoutVerifier::mergeSlices(slices, verifier.tag())) return false;
    verifier = std::move(slices.front());
    return true;
}

}  // namespace

std::optional<Failure> runPass(const std::string& path, std::span<LayoutVerifier* const> verifiers) {
    if (verifiers.size() == 1) {
        std::optional<Failure> failure;
        if (runSliced(path, *verifiers.front(), failure)) return failure;
    }
    Result<platform::InputFile> input = platform::InputFile::open(path);
    if (!input.ok()) return input.failure();
    const auto allDone = [&] {
        return std::all_of(verifiers.begin(), verifiers.end(), [](const LayoutVerifier* v) { return v->done(); });
    };
    platform::PageBuffer buffer(readBufferSize);
    while (!allDone()) {
        const Result<platform::BytesRead> read = input->read(buffer.bytes());
        if (!read.ok()) return read.failure();
        if (read->endOfFile) break;
        const std::span<const std::byte> bytes(buffer.data(), read->count);
        for (LayoutVerifier* verifier : verifiers) verifier->feed(bytes);
    }
    for (LayoutVerifier* verifier : verifiers) verifier->finish();
    return std::nullopt;
}

}  // namespace lorvantele::check
