#pragma once

#include <functional>
#include <string_view>

namespace lorvantele::upgrade {

/// Where a run's messages go: the entry hands in the process's standard streams, tests hand in
/// collectors.
struct Console {
    std::function<void(std::string_view)> out;
    std::function<void(std::string_view)> err;
};

}  // namespace lorvantele::upgrade
