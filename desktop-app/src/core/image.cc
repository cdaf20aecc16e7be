#include "vantrel_desktop/core/image.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <vector>

#include <librsvg/rsvg.h>

namespace vantrel::desktop::image {
namespace {

// The decoder's allocations, counted per thread against kMaxDecodeBytes: a file whose header
// passes the size checks but whose decoding would still need more (a progressive JPEG's
// coefficients, a PNG's inflated rows) fails with "out of memory" instead of taking it.
thread_local std::size_t t_live = 0;

struct alignas(16) BlockHeader {
  std::size_t size;
};

void* counted_malloc(std::size_t size) {
  if (size > kMaxDecodeBytes || t_live + size > kMaxDecodeBytes) return nullptr;
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
  if (header == nullptr) return nullptr;
  header->size = size;
  t_live += size;
  return header + 1;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  auto* header = static_cast<BlockHeader*>(p) - 1;
  t_live -= header->size;
  std::free(header);
}

void* counted_realloc(void* p, std::size_t size) {
  if (p == nullptr) return counted_malloc(size);
  auto* header = static_cast<BlockHeader*>(p) - 1;
  const std::size_t old = header->size;
  if (size > kMaxDecodeBytes || t_live - old + size > kMaxDecodeBytes) return nullptr;
  auto* moved = static_cast<BlockHeader*>(std::realloc(header, sizeof(BlockHeader) + size));
  if (moved == nullptr) return nullptr;
  moved->size = size;
  t_live = t_live - old + size;
  return moved + 1;
}

}  // namespace
}  // namespace vantrel::desktop::image

// The decoder, compiled here with only the formats the reader shows, no file access, and its
// allocations counted.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_GIF
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_MALLOC(size) vantrel::desktop::image::counted_malloc(size)
#define STBI_REALLOC(p, size) vantrel::desktop::image::counted_realloc(p, size)
#define STBI_FREE(p) vantrel::desktop::image::counted_free(p)
// The decoder's C casts reach through the allocation macros defined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace vantrel::desktop::image {
namespace {

constexpr int kSmallSvgSide = 256;

std::string too_large(std::int64_t width, std::int64_t height) {
  return "размер " + std::to_string(width) + "×" + std::to_string(height) + " больше допустимого (" +
         std::to_string(kMaxSide) + " точек по стороне, " + std::to_string(kMaxDecodeBytes >> 20) + " МиБ)";
}

bool fits(double width, double height) {
  return width >= 1 && height >= 1 && width <= kMaxSide && height <= kMaxSide &&
         width * height * 4 <= static_cast<double>(kMaxDecodeBytes);
}

std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8); }

// The size the file's header declares, read here so that a size the decoder itself refuses
// still gets its reason. JPEG: the first frame header among the segments.
std::optional<std::pair<std::int64_t, std::int64_t>> declared_size(std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  if (n >= 24 && b[0] == 0x89 && b[1] == 'P') return std::pair<std::int64_t, std::int64_t>(be32(&b[16]), be32(&b[20]));
  if (n >= 10 && b[0] == 'G') return std::pair<std::int64_t, std::int64_t>(le16(&b[6]), le16(&b[8]));
  if (n >= 26 && b[0] == 'B') {
    const auto w = static_cast<std::int32_t>(le16(&b[18]) | (le16(&b[20]) << 16));
    const auto h = static_cast<std::int32_t>(le16(&b[22]) | (le16(&b[24]) << 16));
    return std::pair<std::int64_t, std::int64_t>(std::abs(std::int64_t{w}), std::abs(std::int64_t{h}));
  }
  if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
    std::size_t at = 2;
    while (at + 9 < n && b[at] == 0xFF) {
      const std::uint8_t marker = b[at + 1];
      const std::size_t length = (std::size_t{b[at + 2]} << 8) | b[at + 3];
      if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
        return std::pair<std::int64_t, std::int64_t>((b[at + 7] << 8) | b[at + 8], (b[at + 5] << 8) | b[at + 6]);
      }
      at += 2 + length;
    }
  }
  return std::nullopt;
}

// The packaged decoder builds a Huffman table without checking that its code counts add up to
// at most 256, and then writes past the table (found by the fuzz target). Every table of a JPEG
// is checked here first, as later versions of the decoder do: any segment, including those
// between the scans of a progressive file.
bool jpeg_tables_sane(std::span<const std::uint8_t> b) {
  std::size_t at = 2;
  const std::size_t n = b.size();
  while (at + 1 < n) {
    if (b[at] != 0xFF) {  // entropy-coded data: on to the next marker
      ++at;
      continue;
    }
    const std::uint8_t marker = b[at + 1];
    if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD9) || marker == 0x01) {
      at += marker == 0xFF ? 1 : 2;
      continue;
    }
    if (at + 3 >= n) return true;  // cut short: the decoder refuses it
    const std::size_t length = (std::size_t{b[at + 2]} << 8) | b[at + 3];
    if (marker == 0xC4) {
      // As the decoder reads it: tables while the segment's length lasts, each read whole even
      // past that length, and bytes past the end of the file read as zero.
      std::size_t p = at + 4;
      const std::size_t end = at + 2 + length;
      while (p < end && p < n) {
        std::size_t codes = 0;
        for (std::size_t i = 1; i <= 16; ++i) codes += p + i < n ? b[p + i] : 0;
        if (codes > 256) return false;
        p += 17 + codes;
      }
    }
    at += 2 + length;
  }
  return true;
}

// The packaged decoder appends each image-data chunk to the data gathered so far, and for an
// empty chunk before any data it hands memcpy a null destination (undefined, and a compiler may
// drop the decoder's later null checks because of it; found by the fuzz target). An empty IDAT
// chunk adds nothing to the image: the decoder reads a copy without them, when there are any.
std::optional<std::vector<std::uint8_t>> without_empty_png_data(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (b.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), b.begin())) return std::nullopt;
  const auto be32 = [&](std::size_t at) {
    return (std::size_t{b[at]} << 24) | (std::size_t{b[at + 1]} << 16) | (std::size_t{b[at + 2]} << 8) | b[at + 3];
  };
  const auto empty_data = [&](std::size_t at) {
    return be32(at) == 0 && b[at + 4] == 'I' && b[at + 5] == 'D' && b[at + 6] == 'A' && b[at + 7] == 'T';
  };
  bool any = false;
  for (std::size_t at = 8; at + 12 <= b.size() && be32(at) <= b.size() - at - 12; at += 12 + be32(at)) {
    any = any || empty_data(at);
  }
  if (!any) return std::nullopt;
  std::vector<std::uint8_t> out(b.begin(), b.begin() + 8);
  std::size_t at = 8;
  for (; at + 12 <= b.size() && be32(at) <= b.size() - at - 12; at += 12 + be32(at)) {
    if (!empty_data(at)) out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                                    b.begin() + static_cast<std::ptrdiff_t>(at + 12 + be32(at)));
  }
  out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(at), b.end());  // what follows, as it is
  return out;
}

std::expected<Pixels, std::string> decode_raster(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return std::unexpected("файл слишком велик");
  std::vector<std::uint8_t> cleaned;
  if (auto c = without_empty_png_data(bytes)) {
    cleaned = std::move(*c);
    bytes = cleaned;
  }
  // The decoder takes any run of 0xFF before the start marker, as a JPEG allows.
  std::size_t soi = 0;
  while (soi < bytes.size() && bytes[soi] == 0xFF) ++soi;
  if (soi >= 1 && soi < bytes.size() && bytes[soi] == 0xD8 && !jpeg_tables_sane(bytes.subspan(soi - 1))) {
    return std::unexpected("файл повреждён (bad DHT header)");
  }
  if (const auto size = declared_size(bytes); size && size->first > 0 && size->second > 0 &&
                                              !fits(static_cast<double>(size->first), static_cast<double>(size->second))) {
    return std::unexpected(too_large(size->first, size->second));
  }
  const int length = static_cast<int>(bytes.size());
  int width = 0, height = 0, channels = 0;
  if (stbi_info_from_memory(bytes.data(), length, &width, &height, &channels) == 0) {
    return std::unexpected(std::string("файл повреждён (") + stbi_failure_reason() + ")");
  }
  if (width < 1 || height < 1) return std::unexpected("файл повреждён (нулевой размер)");
  // The sides are checked here, against the header, before any pixel is made.
  if (!fits(width, height)) return std::unexpected(too_large(width, height));
  t_live = 0;
  stbi_uc* decoded = stbi_load_from_memory(bytes.data(), length, &width, &height, &channels, 4);
  if (decoded == nullptr) {
    const std::string reason = stbi_failure_reason();
    if (reason == "outofmem") {
      return std::unexpected("для раскодирования нужно больше " + std::to_string(kMaxDecodeBytes >> 20) + " МиБ");
    }
    return std::unexpected("файл повреждён (" + reason + ")");
  }
  Pixels pixels{.width = width, .height = height, .rgba = {}};
  pixels.rgba.assign(decoded, decoded + static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  stbi_image_free(decoded);
  return pixels;
}

// Owners of the GLib and cairo objects of one SVG drawing.
struct SvgParts {
  GInputStream* stream = nullptr;
  RsvgHandle* handle = nullptr;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  GError* error = nullptr;
  ~SvgParts() {
    if (cr != nullptr) cairo_destroy(cr);
    if (surface != nullptr) cairo_surface_destroy(surface);
    if (handle != nullptr) g_object_unref(handle);
    if (stream != nullptr) g_object_unref(stream);
    if (error != nullptr) g_error_free(error);
  }
  std::string error_text() const { return error != nullptr && error->message != nullptr ? error->message : "?"; }
};

std::expected<Pixels, std::string> decode_svg(std::span<const std::uint8_t> bytes) {
  SvgParts parts;
  parts.stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  // No base file: the drawing cannot name a file or address to load. The XML reader keeps its
  // own size limits (no "unlimited" flag).
  parts.handle =
      rsvg_handle_new_from_stream_sync(parts.stream, nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &parts.error);
  if (parts.handle == nullptr) return std::unexpected("файл повреждён (" + parts.error_text() + ")");

  double width = 0, height = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(parts.handle, &width, &height)) {
    gboolean has_width = FALSE, has_height = FALSE, has_viewbox = FALSE;
    RsvgLength w{}, h{};
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(parts.handle, &has_width, &w, &has_height, &h, &has_viewbox, &viewbox);
    width = has_viewbox ? viewbox.width : kSmallSvgSide;
    height = has_viewbox ? viewbox.height : kSmallSvgSide;
  }
  if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0) {
    return std::unexpected("у рисунка нет размера");
  }
  if (std::max(width, height) < kSmallSvgSide) {
    const double scale = kSmallSvgSide / std::max(width, height);
    width *= scale;
    height *= scale;
  }
  width = std::ceil(width);
  height = std::ceil(height);
  if (!fits(width, height)) {
    return std::unexpected(too_large(static_cast<std::int64_t>(std::min(width, 1e12)), static_cast<std::int64_t>(std::min(height, 1e12))));
  }
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  parts.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(parts.surface) != CAIRO_STATUS_SUCCESS) return std::unexpected("недостаточно памяти");
  parts.cr = cairo_create(parts.surface);
  const RsvgRectangle viewport{.x = 0, .y = 0, .width = width, .height = height};
  if (!rsvg_handle_render_document(parts.handle, parts.cr, &viewport, &parts.error)) {
    return std::unexpected("рисунок не удалось нарисовать (" + parts.error_text() + ")");
  }
  cairo_surface_flush(parts.surface);

  // cairo's ARGB32 is premultiplied, one native-endian 32-bit word a pixel.
  Pixels pixels{.width = w, .height = h, .rgba = std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  const unsigned char* data = cairo_image_surface_get_data(parts.surface);
  const int stride = cairo_image_surface_get_stride(parts.surface);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    std::uint8_t* out = pixels.rgba.data() + static_cast<std::size_t>(y) * w * 4;
    for (int x = 0; x < w; ++x) {
      const std::uint32_t p = row[x];
      const unsigned a = p >> 24;
      auto straight = [a](unsigned c) { return static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a)); };
      out[x * 4 + 0] = straight((p >> 16) & 0xFF);
      out[x * 4 + 1] = straight((p >> 8) & 0xFF);
      out[x * 4 + 2] = straight(p & 0xFF);
      out[x * 4 + 3] = static_cast<std::uint8_t>(a);
    }
  }
  return pixels;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

}  // namespace

std::optional<Format> format_of(std::string_view path, std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return Format::png;
  if (starts_with(bytes, "\xFF\xD8\xFF")) return Format::jpeg;
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return Format::gif;
  std::string lower(path.substr(path.size() >= 4 ? path.size() - 4 : 0));
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  // "BM" alone starts many a text: the name must agree.
  if (lower == ".bmp" && starts_with(bytes, "BM")) return Format::bmp;
  if (lower == ".svg") {
    const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 4096));
    if (head.find("<svg") != std::string_view::npos) return Format::svg;
  }
  return std::nullopt;
}

std::expected<Pixels, std::string> decode(Format format, std::span<const std::uint8_t> bytes) {
  try {
    if (format == Format::svg) return decode_svg(bytes);
    return decode_raster(bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected("недостаточно памяти");
  }
}

}  // namespace vantrel::desktop::image
