// The Markdown parser, measured against the other maintained CommonMark parser with GitHub's
// tables and task lists that Debian packages: each reads the same documents (a 1 MiB document
// of what READMEs hold, and the repository's own Markdown files) with tables, task lists,
// strikethrough and autolinks on, as the reader needs them. md4c hands its caller the structure
// through callbacks (timed with callbacks that do nothing, and through the reader's own document
// building); cmark-gfm builds its tree of nodes (timed to the finished tree, freed).
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <cmark-gfm-extension_api.h>
#include <md4c.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"
#include "vantrel_desktop/core/markdown.h"

namespace {

const std::string& large_document() {
  static const std::string text = vantrel::bench::markdown_text(1u << 20);
  return text;
}

// The repository's own Markdown files, concatenated: prose as people write it.
const std::string& repository_documents() {
  static const std::string all = [] {
    std::string out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(VANTREL_SOURCE_DIR)) {
      const std::string path = entry.path().string();
      if (!entry.is_regular_file() || !path.ends_with(".md") || path.find("/build") != std::string::npos) continue;
      std::string text(std::filesystem::file_size(entry.path()), '\0');
      std::ifstream(entry.path(), std::ios::binary).read(text.data(), static_cast<std::streamsize>(text.size()));
      out += text + "\n\n";
    }
    return out;
  }();
  return all;
}

const std::string& document(const benchmark::State& state) {
  return state.range(0) == 0 ? large_document() : repository_documents();
}

int block_noop(MD_BLOCKTYPE, void*, void*) { return 0; }
int span_noop(MD_SPANTYPE, void*, void*) { return 0; }
int text_noop(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }

void BM_Md4c(benchmark::State& state) {
  const std::string& text = document(state);
  MD_PARSER parser{};
  parser.flags = MD_DIALECT_GITHUB | MD_FLAG_NOHTML;
  parser.enter_block = block_noop;
  parser.leave_block = block_noop;
  parser.enter_span = span_noop;
  parser.leave_span = span_noop;
  parser.text = text_noop;
  for (auto _ : state) {
    const int result = md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, nullptr);
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// md4c and the reader's document built from its callbacks: what the reader pays.
void BM_ReaderDocument(benchmark::State& state) {
  const std::string& text = document(state);
  for (auto _ : state) {
    auto doc = vantrel::desktop::markdown::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_CmarkGfm(benchmark::State& state) {
  const std::string& text = document(state);
  cmark_gfm_core_extensions_ensure_registered();
  for (auto _ : state) {
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : {"table", "tasklist", "strikethrough", "autolink"}) {
      if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser, ext);
    }
    cmark_parser_feed(parser, text.data(), text.size());
    cmark_node* root = cmark_parser_finish(parser);
    benchmark::DoNotOptimize(root);
    cmark_node_free(root);
    cmark_parser_free(parser);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

}  // namespace

// Arg 0: the 1 MiB document; arg 1: the repository's Markdown files.
BENCHMARK(BM_Md4c)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReaderDocument)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmarkGfm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
