// The SVG rasteriser, measured against the smaller one Debian packages (Qt's SVG module, which
// the syntax engine's Qt already half brings): the time to draw the application's icon and a
// dense drawing, and whether each loads a picture an SVG names by path. The reader shows SVG
// files of untrusted repositories, so a rasteriser that reads local files named in them is out
// whatever its speed; the run prints what each did after the table.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>

#include "vantrel_desktop/core/image.h"

namespace {

namespace image = vantrel::desktop::image;

std::string read(const std::filesystem::path& path) {
  std::string out(std::filesystem::file_size(path), '\0');  // by size: see read_file in decrypt_repo.cc
  std::ifstream(path, std::ios::binary).read(out.data(), static_cast<std::streamsize>(out.size()));
  return out;
}

const std::string& icon() {
  static const std::string svg = read(std::string(VANTREL_SOURCE_DIR) + "/packaging/dev.vantrel.Desktop.svg");
  return svg;
}

// 2,000 filled and stroked curves with gradients on a 1024-pixel canvas: a diagram's worth.
const std::string& dense() {
  static const std::string svg = [] {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> at(0, 1024);
    std::string out =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"1024\" height=\"1024\"><defs><linearGradient id=\"g\">"
        "<stop offset=\"0\" stop-color=\"#35609c\"/><stop offset=\"1\" stop-color=\"#ffd166\"/></linearGradient>"
        "</defs>";
    for (int i = 0; i < 2000; ++i) {
      out += "<path d=\"M" + std::to_string(at(rng)) + " " + std::to_string(at(rng)) + " C" +
             std::to_string(at(rng)) + " " + std::to_string(at(rng)) + " " + std::to_string(at(rng)) + " " +
             std::to_string(at(rng)) + " " + std::to_string(at(rng)) + " " + std::to_string(at(rng)) +
             " Z\" fill=\"url(#g)\" fill-opacity=\"0.3\" stroke=\"#1b3158\" stroke-width=\"2\"/>";
    }
    return out + "</svg>";
  }();
  return svg;
}

const std::string& document(const benchmark::State& state) { return state.range(0) == 0 ? icon() : dense(); }

image::Pixels librsvg(const std::string& svg) {
  auto pixels = image::decode(image::Format::svg, std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()));
  return pixels ? std::move(*pixels) : image::Pixels{};
}

QImage qt_svg(const std::string& svg) {
  QSvgRenderer renderer(QByteArray(svg.data(), static_cast<qsizetype>(svg.size())));
  if (!renderer.isValid()) return {};
  QImage out(renderer.defaultSize(), QImage::Format_RGBA8888_Premultiplied);
  out.fill(Qt::transparent);
  QPainter painter(&out);
  renderer.render(&painter);
  return out;
}

void BM_Librsvg(benchmark::State& state) {
  const std::string& svg = document(state);
  for (auto _ : state) benchmark::DoNotOptimize(librsvg(svg));
}

void BM_QtSvg(benchmark::State& state) {
  const std::string& svg = document(state);
  for (auto _ : state) benchmark::DoNotOptimize(qt_svg(svg));
}

// Arg 0: the application's icon at 128 pixels; arg 1: the dense drawing at 1024.
BENCHMARK(BM_Librsvg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QtSvg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An SVG that names a red picture on this machine by path, three ways; whether each rasteriser
// drew it (red in the middle of the canvas).
void external_references() {
  const std::filesystem::path png = std::filesystem::temp_directory_path() / "vantrel-bench-red.png";
  QImage red(16, 16, QImage::Format_RGBA8888);
  red.fill(QColor(255, 0, 0));
  if (!red.save(QString::fromStdString(png.string()), "PNG")) {
    std::printf("external references: could not write %s\n", png.c_str());
    return;
  }
  const std::string p = png.string();
  const struct {
    const char* how;
    std::string href;
  } refs[] = {{"absolute path", p}, {"file: URL", "file://" + p}, {"xlink:href path", p}};
  for (const auto& ref : refs) {
    const std::string attribute = std::string(ref.how) == "xlink:href path" ? "xlink:href" : "href";
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"16\" "
        "height=\"16\"><image " + attribute + "=\"" + ref.href + "\" x=\"0\" y=\"0\" width=\"16\" height=\"16\"/></svg>";
    const image::Pixels a = librsvg(svg);
    const bool a_red = a.width == 16 && a.rgba.size() >= 4 * 16 * 16 && a.rgba[4 * (8 * 16 + 8)] > 200 &&
                       a.rgba[4 * (8 * 16 + 8) + 3] > 200;
    const QImage b = qt_svg(svg);
    const bool b_red = !b.isNull() && qRed(b.pixel(8, 8)) > 200 && qAlpha(b.pixel(8, 8)) > 200;
    std::printf("picture named by %s: librsvg %s, Qt SVG %s\n", ref.how, a_red ? "LOADED it" : "did not load it",
                b_red ? "LOADED it" : "did not load it");
  }
  std::filesystem::remove(png);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  external_references();
  return 0;
}
