#include "projection/box_projection.h"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "projection/linear_chain.h"

namespace patchfield {

void validate_box_projection(int32_t rows, int32_t cols, int32_t width) {
  if (width < 1 || width > rows || width > cols) {
    throw std::invalid_argument("nWidth16u is " + std::to_string(width) +
                                "; it must lie between 1 and the smaller image side, " +
                                std::to_string(rows < cols ? rows : cols));
  }
}

template <class Out>
void box_projection(const uint8_t* image, int32_t rows, int32_t cols, int32_t width, Out* out) {
  // One pass, column by column, with no integral image: row_sums(i) is the
  // sum of image(i, j .. j + width - 1), moved along as j advances; the box
  // sums of column j are the sliding sums of width row_sums down the column,
  // a running sum that linear_chain solves, written straight into the output.
  // All of it wraps modulo 2^32, or modulo 2^16 for the int16 output, which
  // only keeps those bits: each value is the true box sum modulo 2^32 or
  // 2^16, the same words an integral image gives.
  using Word = std::make_unsigned_t<Out>;
  const std::size_t m = static_cast<std::size_t>(rows);
  const int32_t c = width;
  const int32_t last_row = rows - c;
  std::vector<Word> row_sums(m, 0);
  for (int32_t k = 0; k < c; ++k) {
    const uint8_t* from = image + k * m;
    for (std::size_t i = 0; i < m; ++i) row_sums[i] = static_cast<Word>(row_sums[i] + from[i]);
  }
  for (int32_t j = 0; j + c <= cols; ++j) {
    if (j > 0) {
      const uint8_t* entering = image + (j + c - 1) * m;
      const uint8_t* leaving = image + (j - 1) * m;
      for (std::size_t i = 0; i < m; ++i) {
        row_sums[i] = static_cast<Word>(row_sums[i] + entering[i] - leaving[i]);
      }
    }
    Word top = 0;
    for (int32_t i = 0; i < c; ++i) top = static_cast<Word>(top + row_sums[i]);
    // out(0) = top; out(i) = out(i - 1) + row_sums(i + c - 1) - row_sums(i - 1).
    Word* column = reinterpret_cast<Word*>(out + j * m);
    column[0] = top;
    detail::linear_chain<Word, 1, false, true>(row_sums.data() + c, row_sums.data(), column + 1,
                                               last_row, top);
  }
}

template void box_projection<int16_t>(const uint8_t*, int32_t, int32_t, int32_t, int16_t*);
template void box_projection<int32_t>(const uint8_t*, int32_t, int32_t, int32_t, int32_t*);

}  // namespace patchfield
