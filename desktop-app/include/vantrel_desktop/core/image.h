#pragma once
// Image files decoded to pixels for the reader: PNG, JPEG, GIF (its first frame), BMP and SVG.
// Every limit is checked before the pixels are made, and a decoder's allocations are counted
// against a budget, so a damaged or hostile file yields a reason, never a crash or a huge
// allocation.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::desktop::image {

enum class Format { png, jpeg, gif, bmp, svg };

inline constexpr int kMaxSide = 16384;                       // pixels, either side
inline constexpr std::size_t kMaxDecodeBytes = 256u << 20;  // live memory of one decode

// The format a file is in, by its first bytes (SVG: by the ".svg" name and an "<svg" element
// near the start). None for anything else.
[[nodiscard]] std::optional<Format> format_of(std::string_view path, std::span<const std::uint8_t> bytes);

// Straight (not premultiplied) RGBA, 8 bits a channel, rows top to bottom without padding.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

// Decodes `bytes` in `format`. Fails with a Russian reason (the decoder's English text inside it
// where it gives one) when the file is damaged, a side is above kMaxSide, or decoding would take
// more than kMaxDecodeBytes. SVG is drawn without scripts and without loading anything it refers
// to (no files, no network), at its own size (a small one scaled up to 256 pixels on its longer
// side, so that it stays sharp when fitted to the view). Safe to call from any thread; reads
// `bytes` during the call only.
[[nodiscard]] std::expected<Pixels, std::string> decode(Format format, std::span<const std::uint8_t> bytes);

}  // namespace vantrel::desktop::image
