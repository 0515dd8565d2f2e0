#pragma once

#include <utility>
#include <variant>

#include "platform/failure.h"

namespace lorvantele {

/// A routine's outcome: its value, or the Failure that stopped it. There is deliberately no
/// conversion to bool: `ok()` says which, so that no caller can read a failure as a success.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }

    /// The value; only when ok().
    T& operator*() & { return std::get<0>(state_); }
    const T& operator*() const& { return std::get<0>(state_); }
    T&& operator*() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }

    /// What failed; only when not ok().
    const Failure& failure() const& { return std::get<1>(state_); }
    Failure&& failure() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, Failure> state_;
};

/// The outcome of a routine that gives nothing back: done, or the Failure that stopped it.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}

    bool ok() const { return !failed_; }

    /// What failed; only when not ok().
    const Failure& failure() const& { return failure_; }
    Failure&& failure() && { return std::move(failure_); }

private:
    Failure failure_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace lorvantele
