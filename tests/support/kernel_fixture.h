#pragma once

// The GoogleTest side of the kernel tests: one fixture per kernel family that runs its test
// once for every kernel built, shown by name, and skips a kernel this CPU lacks rather than
// faking it.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "checksum/kernels.h"
#include "support/test_support.h"

namespace lorvantele::checksum {

// Test names and failure messages show the kernel's name rather than its bytes.
template <typename Kernel>
void PrintTo(const KernelEntry<Kernel>& kernel, std::ostream* out) {
    *out << kernel.name;
}

}  // namespace lorvantele::checksum

namespace lorvantele::test {

template <typename Kernel>
class KernelTest : public testing::TestWithParam<checksum::KernelEntry<Kernel>> {
protected:
    void SetUp() override {
        if (!this->GetParam().supported()) GTEST_SKIP() << "this CPU lacks " << this->GetParam().name;
    }
};

using Crc32KernelTest = KernelTest<checksum::Crc32Kernel>;
using Sum32KernelTest = KernelTest<checksum::Sum32Kernel>;

template <typename Kernel>
std::string kernelName(const testing::TestParamInfo<checksum::KernelEntry<Kernel>>& info) {
    return info.param.name;
}

}  // namespace lorvantele::test
