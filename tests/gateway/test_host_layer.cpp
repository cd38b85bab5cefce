// The host layer's helpers: the one trait of host classes (every tag finds
// its own class again, the host's element size is that of the tag's element,
// classes without a tag are not visited) and the text reader.
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <typeinfo>

#include "host/classes.h"
#include "host/gateway.h"
#include "host/native/native_host.h"

namespace patchfield {
namespace {

template <class... Tags> void expect_round_trips(host::ClassList<Tags...>) {
  (
      [] {
        const mxClassID id = host::MxClass<Tags>::id;
        std::string visited;
        EXPECT_TRUE(host::with_class(id, [&](auto tag) { visited = typeid(tag).name(); }));
        EXPECT_EQ(visited, typeid(Tags).name());
        native::Array a = native::Array::zeros(id, {2, 3});
        EXPECT_EQ(mxGetElementSize(a.get()), sizeof(typename host::MxClass<Tags>::element))
            << typeid(Tags).name();
      }(),
      ...);
}

TEST(HostClasses, EveryTagFindsItsClassAndItsElementSize) {
  expect_round_trips(host::NumericClasses{});
}

TEST(HostClasses, LogicalAndUint8AreTwoClasses) {
  EXPECT_NE(host::MxClass<host::Logical>::id, host::MxClass<uint8_t>::id);
  bool uint8_visited = false;
  host::with_class(mxLOGICAL_CLASS,
                   [&](auto tag) { uint8_visited = std::is_same_v<decltype(tag), uint8_t>; });
  EXPECT_FALSE(uint8_visited);
}

TEST(HostClasses, ClassesWithoutATagAreNotVisited) {
  for (mxClassID id : {mxCHAR_CLASS, mxCELL_CLASS, mxSTRUCT_CLASS, mxFUNCTION_CLASS}) {
    EXPECT_FALSE(host::with_class(id, [](auto) { ADD_FAILURE(); })) << id;
  }
  // A shorter list visits only its own classes.
  using Floats = host::ClassList<float, double>;
  EXPECT_FALSE(host::with_class<Floats>(mxINT16_CLASS, [](auto) {}));
  EXPECT_TRUE(host::with_class<Floats>(mxDOUBLE_CLASS, [](auto) {}));
}

TEST(HostText, KeepsTheFirstCharactersOfTheWholeTextAndRefusesOtherClasses) {
  const auto long_text = native::Array::text("linear" + std::string(200, 'x'));
  EXPECT_EQ(host::text(long_text.get()), "linear" + std::string(200, 'x'));
  EXPECT_EQ(host::text(long_text.get(), 31), "linear" + std::string(25, 'x'));
  const auto empty = native::Array::text("");
  EXPECT_EQ(host::text(empty.get(), 31), "");
  const auto number = native::Array::scalar<double>(108);  // 'l'
  EXPECT_EQ(host::text(number.get()), std::nullopt);
  const auto bytes = native::Array::scalar<uint8_t>(108);
  EXPECT_EQ(host::text(bytes.get()), std::nullopt);
}

}  // namespace
}  // namespace patchfield
