#pragma once

#include <cstddef>

#include "record/byte_order.h"

namespace lorvantele::record {

/// Byte orders as a set, for a reading that either order might fit.
using OrderSet = unsigned;
constexpr OrderSet littleOrder = 1;
constexpr OrderSet bigOrder = 2;
constexpr OrderSet eitherOrder = littleOrder | bigOrder;

constexpr OrderSet orderBit(ByteOrder order) { return order == ByteOrder::Little ? littleOrder : bigOrder; }
/// The order's place in a pair of per-order values, little first.
constexpr std::size_t orderSlot(ByteOrder order) { return order == ByteOrder::Little ? 0 : 1; }
constexpr ByteOrder bothOrders[] = {ByteOrder::Little, ByteOrder::Big};

/// The first order of the set, little before big; little for the empty set.
constexpr ByteOrder firstOrder(OrderSet orders) {
    return (orders & littleOrder) || orders == 0 ? ByteOrder::Little : ByteOrder::Big;
}

}  // namespace lorvantele::record
