// The host's numeric classes, in one trait: MxClass<Tag> gives the class id
// and the element type of each. The tag is the element type itself, except
// for logical (host::Logical): its elements are bytes as uint8's are, but
// the two are different classes (a logical output holds 0 or 1).
//
//   host::MxClass<int16_t>::id         mxINT16_CLASS
//   host::MxClass<host::Logical>::element   mxLogical
//   host::with_class(id, [&](auto tag) { ... host::data<decltype(tag)>(a) ... });
#pragma once

#include <cstdint>

#include "host/mex_api.h"

namespace patchfield::host {

// Tag for the logical class, whose element type differs between hosts.
struct Logical {};

template <class Tag> struct MxClass;
#define PATCHFIELD_MX_CLASS(Tag, Id, Element) \
  template <> struct MxClass<Tag> {           \
    using element = Element;                  \
    static constexpr mxClassID id = Id;       \
  };
PATCHFIELD_MX_CLASS(Logical, mxLOGICAL_CLASS, mxLogical)
PATCHFIELD_MX_CLASS(int8_t, mxINT8_CLASS, int8_t)
PATCHFIELD_MX_CLASS(uint8_t, mxUINT8_CLASS, uint8_t)
PATCHFIELD_MX_CLASS(int16_t, mxINT16_CLASS, int16_t)
PATCHFIELD_MX_CLASS(uint16_t, mxUINT16_CLASS, uint16_t)
PATCHFIELD_MX_CLASS(int32_t, mxINT32_CLASS, int32_t)
PATCHFIELD_MX_CLASS(uint32_t, mxUINT32_CLASS, uint32_t)
PATCHFIELD_MX_CLASS(int64_t, mxINT64_CLASS, int64_t)
PATCHFIELD_MX_CLASS(uint64_t, mxUINT64_CLASS, uint64_t)
PATCHFIELD_MX_CLASS(float, mxSINGLE_CLASS, float)
PATCHFIELD_MX_CLASS(double, mxDOUBLE_CLASS, double)
#undef PATCHFIELD_MX_CLASS

template <class... Tags> struct ClassList {};
// Every class of MxClass.
using NumericClasses = ClassList<Logical, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t,
                                 int64_t, uint64_t, float, double>;

namespace detail {
template <class... Tags, class Visit>
bool with_class_of(mxClassID id, Visit& visit, ClassList<Tags...>) {
  return ((id == MxClass<Tags>::id ? (visit(Tags{}), true) : false) || ...);
}
}  // namespace detail

// Calls visit(Tag{}) for the tag of class `id` among the list (every numeric
// class and logical by default); false, without a call, when there is none.
template <class List = NumericClasses, class Visit> bool with_class(mxClassID id, Visit&& visit) {
  return detail::with_class_of(id, visit, List{});
}

}  // namespace patchfield::host
