// The entry of each body of bin_positions (cpu/detail/dispatch.h):
// bin_positions.cpp defines the portable one, bin_positions_avx2.cpp the
// AVX2 one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cpu/isa.h"
#include "hashing/bin_positions.h"

namespace patchfield::detail {

template <cpu::Isa, class Proj>
void bin_positions(const BinDigits& digits, const Proj* values, std::size_t stride,
                   std::size_t count, int32_t* out);

}  // namespace patchfield::detail
