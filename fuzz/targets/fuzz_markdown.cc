// The Markdown reader on any bytes: every block, run, cell and marker it makes lies inside its
// own text and in order, so the view may slice and draw them without checks of its own.
#include "fuzz_support.h"
#include "vantrel_desktop/core/markdown.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel::desktop::markdown;
  const auto doc = parse(vantrel::fuzz::as_text(data, size));
  if (!doc) return 0;
  const std::size_t n = doc->text.size();
  for (const Run& run : doc->runs) {
    FUZZ_CHECK(run.begin <= run.end && run.end <= n);
    if (run.style & kLink) FUZZ_CHECK(run.link < doc->links.size());
  }
  for (const Cell& cell : doc->cells) FUZZ_CHECK(cell.runs_begin <= cell.runs_end && cell.runs_end <= doc->runs.size());
  for (const Block& b : doc->blocks) {
    FUZZ_CHECK(b.runs_begin <= b.runs_end && b.runs_end <= doc->runs.size());
    FUZZ_CHECK(b.cells_begin <= b.cells_end && b.cells_end <= doc->cells.size());
    FUZZ_CHECK(b.text_begin <= b.text_end && b.text_end <= n);
    FUZZ_CHECK(b.info_begin <= b.info_end && b.info_end <= n);
    FUZZ_CHECK(b.marker_begin <= b.marker_end && b.marker_end <= n);
    FUZZ_CHECK(b.kind != BlockKind::heading || (b.level >= 1 && b.level <= 6));
  }
  return 0;
}
