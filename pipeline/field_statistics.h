// What a field's numbers say about it, over the slots that hold a match
// only: a slot without one (row -1, the largest SSD) is no error of any size.
// The tool's summary.txt, pictures and batch tables.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pipeline/field.h"
#include "pipeline/large_buffer.h"

namespace patchfield {

struct MatchedSsd {
  std::size_t matched = 0;  // slots holding a match
  std::size_t slots = 0;    // all slots: positions x k
  double mean = 0;          // of the matched slots' patch SSD; 0 when none
  double median = 0;        // the element of rank matched / 2; 0 when none
};

// On up to `threads` threads; the figures are the same on any number.
MatchedSsd matched_ssd(const Field& field, int threads = 1);

// The key of rank `rank` (0-based) in ascending order, the one that
// std::nth_element puts there; requires rank < keys.size(). A radix
// selection on up to `threads` threads: each round counts the keys' next 16
// bits (below the range's top) and keeps the keys of the bucket that holds
// the rank, so a field's millions of values take a few passes rather than
// one thread's partitioning.
using Keys = LargeArray<uint64_t>;
uint64_t kth_smallest(Keys keys, std::size_t rank, int threads = 1);

// Keys of a double >= 0 and of a float >= 0 (not NaN) that order as the
// numbers do.
uint64_t order_key(double value);
uint64_t order_key(float value);
double double_of_key(uint64_t key);
float float_of_key(uint64_t key);

// key(i) for every i of [0, n) for which keep(i), in the order of i,
// gathered on up to `threads` threads (each writing, and so first touching,
// its own part). Each part calls a copy of `key`, which may keep state.
template <class Keep, class Key>
Keys gathered_keys(std::size_t n, const Keep& keep, const Key& key, int threads) {
  const int chunks = static_cast<int>(std::clamp<std::size_t>(n >> 16, 1, std::max(threads, 1)));
  std::vector<std::size_t> start(chunks + 1, 0);
  const auto first = [&](int chunk) { return n * chunk / chunks; };
#pragma omp parallel for num_threads(chunks) schedule(static, 1)
  for (int chunk = 0; chunk < chunks; ++chunk)
    for (std::size_t i = first(chunk); i < first(chunk + 1); ++i) start[chunk + 1] += keep(i);
  for (int chunk = 0; chunk < chunks; ++chunk) start[chunk + 1] += start[chunk];
  Keys keys(start[chunks], pages_for(start[chunks] * sizeof(uint64_t), chunks));
#pragma omp parallel for num_threads(chunks) schedule(static, 1)
  for (int chunk = 0; chunk < chunks; ++chunk) {
    Key chunk_key = key;
    std::size_t at = start[chunk];
    for (std::size_t i = first(chunk); i < first(chunk + 1); ++i)
      if (keep(i)) keys[at++] = chunk_key(i);
  }
  return keys;
}

}  // namespace patchfield
