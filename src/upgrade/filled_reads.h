#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/platform.h"

namespace lorvantele::upgrade {

/// What reads into one buffer gave: `count` bytes from its start, whether a read found the
/// end of the input, and the failure that stopped them, if one did.
struct Filled {
    std::size_t count = 0;
    bool ended = false;
    Status status;
};

/// Reads into `into` until it is full, the input ends or a read fails.
Filled fill(platform::InputFile& input, std::span<std::byte> into);

/// The same by position, from byte `offset` of the input on; safe from several threads at once.
Filled fillAt(const platform::InputFile& input, std::uint64_t offset, std::span<std::byte> into);

}  // namespace lorvantele::upgrade
