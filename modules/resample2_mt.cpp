// resample2_mt: samples an image, or a stack of planes, at real-valued points
// by nearest, bilinear or bicubic interpolation, on all processors.
#include <optional>
#include <string>
#include <vector>

#include "host/gateway.h"
#include "resample/resample.h"

namespace {

using namespace patchfield;

constexpr char kInputCountMessage[] = "Unexpected number of input arguments.";
constexpr char kOutputCountMessage[] = "Unexpected number of output arguments.";
constexpr char kPointClassMessage[] = "X and Y must be doubles";
constexpr char kComplexMessage[] = "Inputs cannot be complex.";
constexpr char kPointCountMessage[] = "X and Y must have the same dimensions";
constexpr char kDimensionsMessage[] = "A has an unsupported number of dimensions";
constexpr char kMethodMessage[] = "Unsupported interpolation method";
constexpr char kOobvMessage[] = "oobv must be a scalar.";
constexpr char kImageClassMessage[] = "A is of an unsupported type";
constexpr char kOutputClassMessage[] = "Unsupported output type";
constexpr int kMaxDimensions = 20;
constexpr std::size_t kMethodCharacters = 31;

// The enumerators follow the order of the call's arguments, so one index serves both prhs and
// kSlotNames. Reordering one without the other would make the messages name the wrong input.
enum { kImage, kX, kY, kMethod, kOobv, kSlotCount };
constexpr host::SlotNames<kSlotCount> kSlotNames = {"A", "X", "Y", "method", "oobv"};

// The resampler's element class of each host class it reads.
template <class Tag> constexpr std::optional<SampleClass> kSampleClass = std::nullopt;
template <> constexpr std::optional<SampleClass> kSampleClass<host::Logical> = SampleClass::Logical;
template <> constexpr std::optional<SampleClass> kSampleClass<uint8_t> = SampleClass::UInt8;
template <> constexpr std::optional<SampleClass> kSampleClass<int16_t> = SampleClass::Int16;
template <> constexpr std::optional<SampleClass> kSampleClass<uint16_t> = SampleClass::UInt16;
template <> constexpr std::optional<SampleClass> kSampleClass<float> = SampleClass::Single;
template <> constexpr std::optional<SampleClass> kSampleClass<double> = SampleClass::Double;

// The tag's type picks the specialisation of kSampleClass: an int16_t tag gives Int16, while a
// class with no specialisation gets the primary template's nullopt. The caller turns an empty
// result into its own message, since this serves both A and the output class.
std::optional<SampleClass> image_class(mxClassID id) {
  std::optional<SampleClass> found;
  host::with_class(id, [&](auto tag) { found = kSampleClass<decltype(tag)>; });
  return found;
}

// The method text, of which at most the first 31 characters count.
InterpMethod read_method(const mxArray* text) {
  const std::optional<std::string> chars = host::text(text, kMethodCharacters);
  // Text that could not be read and text that names no method both end as an empty optional, and
  // so share one message.
  const auto method = chars ? parse_interp_method(*chars) : std::nullopt;
  if (!method) host::fail(kMethodMessage);
  return *method;
}

}  // namespace

// B = resample2_mt(A, X, Y, method(opt), oobv(opt))
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  host::run([&] {
    // This comes first because the lines below read prhs[kX] and prhs[kY], which exist only when
    // three or more inputs were given.
    if (nrhs < 3 || nrhs > 5) host::fail(kInputCountMessage);
    if (nlhs > 1) host::fail(kOutputCountMessage);
    if (!host::is<double>(prhs[kX]) || !host::is<double>(prhs[kY])) host::fail(kPointClassMessage);
    for (int k = 0; k < nrhs; ++k) {
      if (mxIsComplex(prhs[k])) host::fail(kComplexMessage);
    }
    // Element counts are compared, not shapes: a 2 x 6 X pairs with a 3 x 4 Y, and B takes its
    // first two sizes from X.
    const int32_t points = host::numel(prhs[kX], kSlotNames[kX]);
    if (points != host::numel(prhs[kY], kSlotNames[kY])) host::fail(kPointCountMessage);
    if (mxGetNumberOfDimensions(prhs[kImage]) > kMaxDimensions) host::fail(kDimensionsMessage);
    const std::vector<int32_t> image_dims = host::dims(prhs[kImage], kSlotNames[kImage]);

    // B has X's rows and columns followed by A's dimensions from the third on. With X of 5 x 7 and
    // A of 100 x 80 x 3 x 2, B is 5 x 7 x 3 x 2 and planes ends at 6.
    std::vector<int32_t> out_dims = {host::rows(prhs[kX], kSlotNames[kX]),
                                     host::cols(prhs[kX], kSlotNames[kX])};
    int64_t planes = 1;
    for (std::size_t d = 2; d < image_dims.size(); ++d) {
      out_dims.push_back(image_dims[d]);
      planes *= image_dims[d];
      // Tested after every factor, so the running product stays below 2^31 before the next
      // multiplication and cannot overflow 64 bits. It also makes the narrowing of planes in the
      // resample call exact.
      if (planes > std::numeric_limits<int32_t>::max()) {
        host::fail("A has more than 2147483647 planes; that is the limit");
      }
    }
    const InterpMethod method = nrhs >= 4 ? read_method(prhs[kMethod]) : InterpMethod::Linear;
    if (nrhs == 5 && mxGetNumberOfElements(prhs[kOobv]) != 1) host::fail(kOobvMessage);

    const auto element = image_class(mxGetClassID(prhs[kImage]));
    if (!element) host::fail(kImageClassMessage);
    // The class of oobv decides the class of B: a single oobv gives a single B, and without oobv B
    // is double.
    const mxClassID out_id = nrhs == 5 ? mxGetClassID(prhs[kOobv]) : mxDOUBLE_CLASS;
    const auto out_element = image_class(out_id);
    // Int16 is accepted for A but not for B, so finding an element class is not enough here.
    if (!out_element || out_element == SampleClass::Int16) host::fail(kOutputClassMessage);
    // A sparse array holds only its stored values: reading it as full would
    // run past its data. (oobv is read through the host's scalar read.)
    for (int k : {kImage, kX, kY}) host::require_full(prhs[k], kSlotNames[k]);
    // The NaN default goes only with a double B, because both hang on nrhs == 5; an integer class
    // could not hold it.
    const double oobv = nrhs == 5 ? mxGetScalar(prhs[kOobv]) : mxGetNaN();

    // Every count of the call is a signed 32-bit quantity, the output's byte
    // size included.
    const int64_t samples = int64_t{points} * planes;
    const int64_t bytes = samples * static_cast<int64_t>(element_bytes(*out_element));
    if (bytes > std::numeric_limits<int32_t>::max()) {
      host::fail("B would have " + std::to_string(samples) + " elements of " +
                 std::to_string(bytes) + " bytes in all; the limit is 2147483647 bytes");
    }

    // The array is created with out_id and filled through a raw pointer as *out_element. Both must
    // describe the same class, or the writes would not match the allocation.
    mxArray* out = host::create_array(out_dims, out_id);
    plhs[0] = out;
    // The host stores arrays column-major, so A's trailing dimensions lie one plane after another
    // and can be passed as a single plane count. B's planes follow in the same order.
    resample({*element, mxGetData(prhs[kImage]), image_dims[0], image_dims[1],
              static_cast<int32_t>(planes)},
             {host::data<double>(prhs[kX]), host::data<double>(prhs[kY]), points}, method,
             {*out_element, mxGetData(out), oobv});
  });
}
