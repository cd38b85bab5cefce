// The hash-coding modules read their arrays as raw words whatever the class
// (a bin table as 32-bit words, an index image as 16-bit integers, ...). This
// is the one place that turns an argument into such words, refusing arrays
// whose elements are narrower than a word, which would be read past their end,
// and arrays whose data are not their elements (sparse arrays, containers).
#pragma once

#include <string>

#include "host/gateway.h"

namespace patchfield::gateways {

template <class Word> struct Words {
  Word* data;
  std::size_t count;  // whole words in the array's data
};

template <class Word> Words<Word> words_of(const mxArray* a, const char* name) {
  host::require_full(a, name);
  const std::size_t element = mxGetElementSize(a);
  const std::size_t elements = static_cast<std::size_t>(host::numel(a, name));
  if (element < sizeof(Word) && elements > 0) {
    host::fail(std::string(name) + " has elements of " + std::to_string(element) +
               " byte(s); it must hold " + std::to_string(8 * sizeof(Word)) + "-bit words");
  }
  return {static_cast<Word*>(mxGetData(a)), elements * element / sizeof(Word)};
}

// "Name needs N arguments (a, b, c); it got M"
inline std::string missing_arguments(const char* module, int needed, const std::string& names,
                                     int given) {
  return std::string(module) + " needs " + std::to_string(needed) + " arguments (" + names +
         "); it got " + std::to_string(given);
}

}  // namespace patchfield::gateways
