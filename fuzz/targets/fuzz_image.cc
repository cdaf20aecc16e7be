// The reader's image decoders on any bytes: the first byte picks the format (as the file's
// signature or name would), the rest is the file. A decode either fails with a reason or gives
// pixels within the size limits, and never crashes.
#include "fuzz_support.h"
#include "vantrel_desktop/core/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::desktop::image;
  if (size == 0) return 0;
  static constexpr Format kFormats[] = {Format::png, Format::jpeg, Format::gif, Format::bmp, Format::svg};
  const Format format = kFormats[data[0] % 5];
  const auto decoded = decode(format, std::span(data + 1, size - 1));
  if (decoded) {
    FUZZ_CHECK(decoded->width >= 1 && decoded->height >= 1);
    FUZZ_CHECK(decoded->width <= kMaxSide && decoded->height <= kMaxSide);
    FUZZ_CHECK(decoded->rgba.size() == static_cast<std::size_t>(decoded->width) * decoded->height * 4);
  } else {
    FUZZ_CHECK(!decoded.error().empty());
  }
  return 0;
}
