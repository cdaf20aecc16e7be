#pragma once
// Shared by the benchmark programs, including those that keep their own clock and do not link the
// benchmark library: whole-file reads, trimmed texts and medians.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace vantrel::bench {

// The whole file, read by its size; empty when it cannot be read. (g++ 12 at -O3 wrongly sees a
// null dereference in istreambuf_iterator's inlined buffer reads, hence no iterator read.)
inline std::string read_whole_file(const std::filesystem::path& p) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(p, ec);
  if (ec) return {};
  std::string out(size, '\0');
  std::ifstream in(p, std::ios::binary);
  in.read(out.data(), static_cast<std::streamsize>(size));
  out.resize(static_cast<std::size_t>(in.gcount()));
  return out;
}

// `s` without trailing white space (a fixture's one-line files end with a newline).
inline std::string trim_end(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace vantrel::bench
