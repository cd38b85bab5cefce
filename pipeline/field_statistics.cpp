/*
 * Reduces the SSDs of a field's matched slots to a mean and a median. matched_ssd gathers them
 * into one key array, sums it, then gives the array up to kth_smallest, which narrows it by
 * histograms until one value or a short array is left. The order_key functions map non-negative
 * floating-point numbers to integers, so the same selection can serve them.
 */
#include "pipeline/field_statistics.h"

#include <omp.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace patchfield {

uint64_t order_key(double value) {
  uint64_t key;
  std::memcpy(&key, &value, sizeof key);
  return key;
}
// The exponent bits lie above the mantissa, so the patterns compare as the numbers do: 1.0f is
// 0x3f800000, 2.0f is 0x40000000. A set sign bit would sort above every positive value.
uint64_t order_key(float value) {
  uint32_t key;
  std::memcpy(&key, &value, sizeof key);
  return key;
}
double double_of_key(uint64_t key) {
  double value;
  std::memcpy(&value, &key, sizeof value);
  return value;
}
float float_of_key(uint64_t key) {
  const uint32_t bits = static_cast<uint32_t>(key);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint64_t kth_smallest(Keys keys, std::size_t rank, int threads) {
  constexpr int kBits = 16;
  constexpr std::size_t kBuckets = std::size_t(1) << kBits;
  // Below this one thread partitions about as fast as a team counts.
  constexpr std::size_t kFewKeys = std::size_t(1) << 19;
  while (keys.size() > kFewKeys) {
    const std::size_t n = keys.size();
    const int team = static_cast<int>(std::clamp<std::size_t>(n >> 16, 1, std::max(threads, 1)));
    uint64_t low = std::numeric_limits<uint64_t>::max(), high = 0;
#pragma omp parallel for num_threads(team) reduction(min : low) reduction(max : high)
    for (std::size_t i = 0; i < n; ++i) {
      low = std::min(low, keys[i]);
      high = std::max(high, keys[i]);
    }
    // Equal keys end here, which also keeps zero from __builtin_clzll, whose result is then
    // undefined.
    if (low == high) return low;
    const int width = 64 - __builtin_clzll(high - low);
    // A range of 1000000 has width 20, so shift is 4 and the highest bucket is 62500, within
    // kBuckets.
    const int shift = std::max(0, width - kBits);
    // Each thread counts its own share; the sums are the same on any team.
    std::vector<uint32_t> counts(std::size_t(team) * kBuckets, 0);
    std::vector<std::size_t> chunk(team + 1);
    for (int t = 0; t <= team; ++t) chunk[t] = n * t / team;
#pragma omp parallel num_threads(team)
    {
      const int t = omp_get_thread_num();
      uint32_t* own = counts.data() + std::size_t(t) * kBuckets;
      for (std::size_t i = chunk[t]; i < chunk[t + 1]; ++i) ++own[(keys[i] - low) >> shift];
    }
    std::size_t below = 0, bucket = 0;
    for (;; ++bucket) {
      std::size_t in_bucket = 0;
      for (int t = 0; t < team; ++t) in_bucket += counts[std::size_t(t) * kBuckets + bucket];
      if (rank < below + in_bucket) break;
      below += in_bucket;
    }
    // The rank now counts from the start of the chosen bucket, the only keys kept.
    rank -= below;
    if (shift == 0) return low + bucket;  // every key of the bucket is this one
    // The bucket's keys, each thread's share after those of the threads before it.
    std::vector<std::size_t> start(team + 1, 0);
    for (int t = 0; t < team; ++t) start[t + 1] = start[t] + counts[std::size_t(t) * kBuckets + bucket];
    Keys kept(start[team], pages_for(start[team] * sizeof(uint64_t), team));
#pragma omp parallel num_threads(team)
    {
      const int t = omp_get_thread_num();
      std::size_t at = start[t];
      for (std::size_t i = chunk[t]; i < chunk[t + 1]; ++i)
        if (((keys[i] - low) >> shift) == bucket) kept[at++] = keys[i];
    }
    // The kept keys differ by less than 2^shift, so each round takes 16 bits off the range and a
    // 64-bit one needs at most four rounds.
    keys = std::move(kept);
  }
  std::nth_element(keys.data(), keys.data() + rank, keys.data() + keys.size());
  return keys[rank];
}

MatchedSsd matched_ssd(const Field& field, int threads) {
  const std::size_t slots = field.ssd.size();
  Keys ssd = gathered_keys(
      slots, [&](std::size_t i) { return field.match_row[i] >= 0; },
      [&](std::size_t i) { return field.ssd[i]; }, threads);
  MatchedSsd out;
  out.matched = ssd.size();
  out.slots = slots;
  // Without a match there is nothing to divide by, and no rank that kth_smallest accepts.
  if (ssd.size() == 0) return out;
  // Summed exactly (a slot's SSD is below 2^27, the slots fewer than 2^37):
  // the mean of the exact sum.
  uint64_t sum = 0;
  const std::size_t n = ssd.size();
#pragma omp parallel for num_threads(std::clamp<std::size_t>(n >> 16, 1, std::max(threads, 1))) reduction(+ : sum)
  for (std::size_t i = 0; i < n; ++i) sum += ssd[i];
  out.mean = static_cast<double>(sum) / static_cast<double>(n);
  // The keys are moved away here, so the sum has to come first. For four matches the rank is 2,
  // the upper of the middle two.
  out.median = static_cast<double>(kth_smallest(std::move(ssd), n / 2, threads));
  return out;
}

}  // namespace patchfield
