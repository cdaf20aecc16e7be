// Image decoding against small fixture files (images/cases.tsv): a valid file of each format
// decodes to its size and pixels; damaged, oversized and too heavy files give a reason instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "vantrel_desktop/core/image.h"

namespace {

using namespace vantrel::desktop;

const std::filesystem::path kDir = std::filesystem::path(VANTREL_SOURCE_DIR) / "desktop-app/tests/core/images";

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string rgba_hex(const image::Pixels& p) {
  char out[9];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x", p.rgba[0], p.rgba[1], p.rgba[2], p.rgba[3]);
  return out;
}

TEST(Image, FixturesDecodeOrGiveTheirReason) {
  std::ifstream cases(kDir / "cases.tsv");
  std::string line;
  int checked = 0;
  while (std::getline(cases, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string file, expected, detail;
    std::getline(fields, file, '\t');
    std::getline(fields, expected, '\t');
    std::getline(fields, detail, '\t');
    SCOPED_TRACE(file);
    const auto bytes = read_bytes(kDir / file);
    const auto format = image::format_of(file, bytes);
    ASSERT_TRUE(format.has_value());
    const auto decoded = image::decode(*format, bytes);
    if (expected == "error") {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_NE(decoded.error().find(detail), std::string::npos) << decoded.error();
    } else {
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_EQ(std::to_string(decoded->width) + "x" + std::to_string(decoded->height), expected);
      ASSERT_EQ(decoded->rgba.size(), static_cast<std::size_t>(decoded->width) * decoded->height * 4);
      EXPECT_EQ(rgba_hex(*decoded), detail);
    }
    ++checked;
  }
  EXPECT_EQ(checked, 17);
}

TEST(Image, FormatComesFromTheBytesAndForBitmapsAndSvgFromTheNameToo) {
  const std::string png = "\x89PNG\r\n\x1a\nrest";
  const std::string text_bm = "BMW, a maker of cars";
  const std::string svg = "<?xml version=\"1.0\"?><svg/>";
  auto span = [](const std::string& s) { return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); };
  EXPECT_EQ(image::format_of("notes.txt", span(png)), image::Format::png);
  EXPECT_EQ(image::format_of("cars.txt", span(text_bm)), std::nullopt);
  EXPECT_EQ(image::format_of("cars.BMP", span(text_bm)), image::Format::bmp);
  EXPECT_EQ(image::format_of("logo.svg", span(svg)), image::Format::svg);
  EXPECT_EQ(image::format_of("logo.xml", span(svg)), std::nullopt);
  EXPECT_EQ(image::format_of("a.svg", span(text_bm)), std::nullopt);
}

// The decoder takes 0xFF fill bytes before the start marker, so the Huffman table check must
// too (a fuzz finding: without it the decoder writes past its table).
TEST(Image, AnOverlongHuffmanTableAfterFillBytesIsRefused) {
  // And a table cut off by the end of the file, whose missing counts the decoder reads as zero.
  for (const char* file : {"dht_overflow_fill.jpg", "dht_overflow_cut.jpg"}) {
    SCOPED_TRACE(file);
    const auto decoded = image::decode(image::Format::jpeg, read_bytes(kDir / file));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_NE(decoded.error().find("bad DHT"), std::string::npos) << decoded.error();
  }
}

// Every prefix of each valid file is refused or decoded, never a crash (the fuzz target does the
// same with arbitrary bytes).
TEST(Image, EveryTruncationOfAValidFileIsHandled) {
  for (const char* file : {"valid.png", "valid.jpg", "valid.gif", "valid.bmp", "valid.svg"}) {
    const auto bytes = read_bytes(kDir / file);
    const auto format = image::format_of(file, bytes);
    ASSERT_TRUE(format.has_value());
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      const auto decoded = image::decode(*format, std::span(bytes.data(), n));
      if (decoded) {
        EXPECT_EQ(decoded->rgba.size(), static_cast<std::size_t>(decoded->width) * decoded->height * 4);
      }
    }
  }
}

}  // namespace
