// patchfield_inpaint: the hole of a mask filled from the rest of the image
// (pipeline/inpaint.h), for Octave and MATLAB.
#include <string>
#include <vector>

#include "host/gateway.h"
#include "modules/gateways/driver_options.h"
#include "pipeline/inpaint.h"

namespace {

using namespace patchfield;

// Fills the masked pixels of an image by handing the image, the hole and the options to inpaint(),
// and returns the result with an optional report. The name, value pairs are read first, then the
// masks are built against the image, since mask_of takes the image view. The options carry a raw
// pointer and a callback into locals of mexFunction, so those locals have to outlive the inpaint()
// call.
constexpr char kUsageMessage[] =
    "usage: [filled, info] = patchfield_inpaint (image, mask, name, value, ...)";

enum { kImage, kMask, kFirstOption };

// source_mask is borrowed from the caller's arguments and stays null when SourceMask is not given;
// it becomes bytes only once the image is known.
struct Request {
  InpaintOptions options;
  const mxArray* source_mask = nullptr;
};

// Needs nrhs >= 2, which mexFunction checks first. Names match in any case, and a name given twice
// keeps its last value.
Request read_options(int nrhs, const mxArray* prhs[]) {
  Request request;
  InpaintOptions& o = request.options;
  // An even count guarantees that prhs[i + 1] exists for every name.
  if ((nrhs - kFirstOption) % 2 != 0) host::fail("options come in name, value pairs");
  for (int i = kFirstOption; i < nrhs; i += 2) {
    const std::string key = gateways::lower_text(prhs[i]);
    const mxArray* value = prhs[i + 1];
    if (key == "patchside")
      o.patch_side = int32_t(gateways::whole(value, "PatchSide", 1, 64));
    else if (key == "levels")
      o.levels = int32_t(gateways::whole(value, "Levels", 0, 12));
    else if (key == "iterations")
      o.iterations = int32_t(gateways::whole(value, "Iterations", 0, 100));
    else if (key == "k")
      o.k = int32_t(gateways::whole(value, "K", 1, 8));
    else if (key == "seed")
      o.seed = uint32_t(gateways::whole(value, "Seed", 0, 4294967295LL));
    else if (key == "threads")
      o.threads = int32_t(gateways::whole(value, "Threads", 0, 1024));
    else if (key == "sourcemask")
      request.source_mask = value;
    else
      host::fail(mxIsChar(prhs[i])
                     ? "unknown option \"" + host::text(prhs[i]).value_or("") + "\""
                     : "option " + std::to_string((i - kFirstOption) / 2 + 1) +
                           " has no name (a text)");
  }
  return request;
}

}  // namespace

// [filled, info] = patchfield_inpaint (image, mask, name, value, ...)
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  host::run([&] {
    if (nrhs < 2 || nlhs > 2) host::fail(kUsageMessage);
    Request request = read_options(nrhs, prhs);
    const ImageView image = gateways::image_view(prhs[kImage], "image");
    const std::vector<uint8_t> hole = gateways::mask_of(prhs[kMask], "mask", "image", image);
    const std::vector<uint8_t> excluded =
        request.source_mask ? gateways::mask_of(request.source_mask, "SourceMask", "image", image)
                            : std::vector<uint8_t>();
    // Null, not the data of an empty vector, stands for no exclusion.
    request.options.source_exclusion = request.source_mask ? excluded.data() : nullptr;
    std::string notice;
    // Each notice replaces the one before, so info.notice holds the last text, or is empty if none
    // came.
    request.options.notice = [&notice](const std::string& text) { notice = text; };
    // A three-channel image gives H x W x 3, any other a plain H x W.
    std::vector<int32_t> shape = {image.rows, image.cols};
    if (image.channels == 3) shape.push_back(3);
    mxArray* filled = host::create_array(shape, mxUINT8_CLASS);
    const InpaintReport report =
        inpaint(image, hole.data(), host::data<uint8_t>(filled), request.options);
    plhs[0] = filled;
    if (nlhs >= 2) {
      gateways::Fields info;
      info.number("patch_side", report.patch_side);
      info.number("levels", report.levels);
      info.number("k", report.k);
      info.number("hole_pixels", double(report.hole_pixels));
      info.number("source_pixels", double(report.source_pixels));
      std::vector<double> last;
      // One number per level, its final objective: {{9, 4}, {}, {7, 5}} gives 4, 0, 5.
      for (const std::vector<double>& level : report.objective)
        last.push_back(level.empty() ? 0 : level.back());
      info.row("objective", last);
      info.add("notice", mxCreateString(notice.c_str()));
      plhs[1] = info.structure();
    }
  });
}
