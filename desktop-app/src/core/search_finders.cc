// The finders: a vectorised substring search for literal text, and the two regular-expression
// engines (PCRE2 with its JIT, the product's; RE2, measured beside it). A PCRE2 pattern whose
// every match holds some bytes is only run on the lines the substring search finds them in.
#include "search_finders.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <immintrin.h>
#include <locale.h>
#include <pcre2.h>
#include <re2/re2.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace vantrel::desktop::search {
namespace {

// ---- characters

// The code point starting at text[i] and its length; a byte that starts no valid character is
// returned as length 1 with no code point.
std::pair<std::optional<char32_t>, std::size_t> decode(std::string_view t, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(t[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = b0 >= 0xF0 && b0 < 0xF5 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC2 && b0 < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > t.size()) return {std::nullopt, 1};
  char32_t cp = b0 & (0xFF >> (len + 1));
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(t[i + k]);
    if ((b & 0xC0) != 0x80) return {std::nullopt, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp < 0xE000))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return {std::nullopt, 1};
  return {cp, len};
}

bool is_word(char32_t c) {
  if (c < 0x80) return c == '_' || (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  // The system's Unicode character classes (the C.UTF-8 locale every glibc has).
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return utf8 != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(c), utf8);
}

}  // namespace

bool word_after(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] == '\n') return false;
  const auto [cp, len] = decode(text, at);
  return !cp || is_word(*cp);
}

bool word_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto [cp, len] = decode(text, start);
  return !cp || start + len != at || is_word(*cp);
}

namespace {

// ---- literal text

// How often a byte starts to appear in source text, roughly (higher: more common); the two rarest
// bytes of the needle are the ones the vector filter compares.
int byte_rank(unsigned char b) {
  static constexpr std::string_view kCommon = " etaoinsrlcdu\tpmhfgby_.,()w;=v-k\"xq/j*z";
  const std::size_t at = kCommon.find(static_cast<char>(b));
  if (at != std::string_view::npos) return 255 - static_cast<int>(at);
  if (b >= 'A' && b <= 'Z') return 150;
  if (b >= '0' && b <= '9') return 140;
  if (b >= 0x80) return 120;  // lead and continuation bytes of non-Latin text
  return 100;
}

constexpr std::size_t kNone = ~std::size_t{0};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; }
bool letter(char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }

// The two bytes of a needle the vector filter compares: the rarest and, at another offset, the
// next rarest, a byte unlike the first where the needle has one. Offsets in increasing order.
std::pair<std::size_t, std::size_t> rare_pair(std::string_view needle) {
  if (needle.empty()) return {0, 0};
  const auto rank = [&](std::size_t i) { return byte_rank(static_cast<unsigned char>(needle[i])); };
  std::size_t a = 0;
  for (std::size_t i = 1; i < needle.size(); ++i)
    if (rank(i) < rank(a)) a = i;
  std::size_t b = a == 0 ? needle.size() - 1 : 0;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    if (i == a) continue;
    if (rank(i) < rank(b) || (needle[b] == needle[a] && needle[i] != needle[a])) b = i;
  }
  return {std::min(a, b), std::max(a, b)};
}

// The vector filter of a needle of `n` bytes: positions where byte c1 stands at offset i1 and c2
// at i2, each compared after OR-ing its fold (0x20 for a letter of a case-blind needle, else 0).
struct PairFilter {
  std::size_t n, i1, i2;
  char c1, c2, fold1, fold2;
};

// The first candidate that `whole(p)` accepts, 32 positions a step; `at` moves to the first
// position no block has covered, and kNone is returned when no candidate there is a match.
template <class Whole>
__attribute__((target("avx2"))) std::size_t scan_avx2(const PairFilter& f, const char* base, std::size_t& at,
                                                      std::size_t limit, Whole whole) {
  const __m256i c1 = _mm256_set1_epi8(f.c1), c2 = _mm256_set1_epi8(f.c2);
  const __m256i m1 = _mm256_set1_epi8(f.fold1), m2 = _mm256_set1_epi8(f.fold2);
  while (at + f.n + 31 <= limit) {
    const __m256i b1 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at + f.i1)), m1);
    const __m256i b2 = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + at + f.i2)), m2);
    auto mask = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(b1, c1), _mm256_cmpeq_epi8(b2, c2))));
    while (mask) {
      const std::size_t cand = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (whole(base + cand)) return cand;
      mask &= mask - 1;
    }
    at += 32;
  }
  return kNone;
}

// The same, 16 positions a step, for processors without AVX2.
template <class Whole>
std::size_t scan_sse2(const PairFilter& f, const char* base, std::size_t& at, std::size_t limit, Whole whole) {
  const __m128i c1 = _mm_set1_epi8(f.c1), c2 = _mm_set1_epi8(f.c2);
  const __m128i m1 = _mm_set1_epi8(f.fold1), m2 = _mm_set1_epi8(f.fold2);
  while (at + f.n + 15 <= limit) {
    const __m128i b1 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + f.i1)), m1);
    const __m128i b2 = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at + f.i2)), m2);
    auto mask =
        static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(b1, c1), _mm_cmpeq_epi8(b2, c2))));
    while (mask) {
      const std::size_t cand = at + static_cast<std::size_t>(__builtin_ctz(mask));
      if (whole(base + cand)) return cand;
      mask &= mask - 1;
    }
    at += 16;
  }
  return kNone;
}

// The first position in [from, limit) where the filter and `whole` accept a match of f.n bytes:
// the vector blocks first, then one position at a time over the tail they did not reach.
template <class Whole>
std::size_t scan(const PairFilter& f, const char* base, std::size_t from, std::size_t limit, Whole whole) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  std::size_t at = from;
  const std::size_t r = avx2 ? scan_avx2(f, base, at, limit, whole) : scan_sse2(f, base, at, limit, whole);
  if (r != kNone) return r;
  for (; at + f.n <= limit; ++at) {
    if ((base[at + f.i1] | f.fold1) == f.c1 && (base[at + f.i2] | f.fold2) == f.c2 && whole(base + at)) return at;
  }
  return kNone;
}

// The first match of `n` bytes in [from, limit) that `raw_find` finds and, for a whole-word query,
// that has no word character on either side.
template <class RawFind>
std::optional<Match> find_bounded(std::string_view text, std::size_t from, std::size_t limit, std::size_t n,
                                  bool whole_word, RawFind raw_find) {
  while (from <= limit && limit - from >= n) {
    const std::size_t at = raw_find(from);
    if (at == kNone) return std::nullopt;
    const std::size_t end = at + n;
    if (!whole_word || (!word_before(text, at) && !word_after(text, end))) return Match{at, end};
    from = at + 1;
  }
  return std::nullopt;
}

class LiteralFinder final : public Finder {
 public:
  LiteralFinder(std::string needle, bool whole_word) : needle_(std::move(needle)), whole_word_(whole_word) {
    const auto [i1, i2] = rare_pair(needle_);
    filter_ = {needle_.size(), i1, i2, needle_[i1], needle_[i2], 0, 0};
  }

  std::optional<Match> find(std::string_view text, std::size_t from, std::size_t limit) const override {
    return find_bounded(text, from, limit, needle_.size(), whole_word_,
                        [&](std::size_t at) { return raw_find(text.data(), at, limit); });
  }

 private:
  std::size_t raw_find(const char* base, std::size_t from, std::size_t limit) const {
    if (needle_.size() == 1) {
      const void* p = std::memchr(base + from, needle_[0], limit - from);
      return p ? static_cast<std::size_t>(static_cast<const char*>(p) - base) : kNone;
    }
    return scan(filter_, base, from, limit,
                [this](const char* p) { return std::memcmp(p, needle_.data(), needle_.size()) == 0; });
  }

  std::string needle_;
  bool whole_word_;
  PairFilter filter_{};
};

// ---- case-blind ASCII text

// A case-blind query of ASCII text: a match is ASCII text equal to it but for case, except
// where the text holds one of the two characters outside ASCII that fold onto ASCII letters
// (KELVIN SIGN onto "k", LATIN SMALL LETTER LONG S onto "s"). Such a text, when the query
// holds "k" or "s", is left to the regular-expression engine. Otherwise the vector filter
// compares two of the query's bytes, letters with their case bit set, and checks each
// candidate whole.
class CaselessAsciiFinder final : public Finder {
 public:
  CaselessAsciiFinder(std::string needle, bool whole_word, std::unique_ptr<Finder> fallback)
      : whole_word_(whole_word), fallback_(std::move(fallback)) {
    for (char& c : needle) c = lower(c);
    needle_ = std::move(needle);
    needs_check_ = needle_.find_first_of("ks") != std::string::npos;
    const auto [i1, i2] = rare_pair(needle_);
    const auto fold = [&](std::size_t i) { return static_cast<char>(letter(needle_[i]) ? 0x20 : 0); };
    filter_ = {needle_.size(), i1, i2, needle_[i1], needle_[i2], fold(i1), fold(i2)};
  }

  std::optional<Match> find(std::string_view text, std::size_t from, std::size_t limit) const override {
    if (needs_check_) {
      if (text.data() != checked_data_ || text.size() != checked_size_) {
        checked_data_ = text.data();
        checked_size_ = text.size();
        other_folds_ = text.find("\xE2\x84\xAA") != std::string_view::npos || text.find("\xC5\xBF") != std::string_view::npos;
      }
      if (other_folds_) return fallback_->find(text, from, limit);
    }
    return find_bounded(text, from, limit, needle_.size(), whole_word_, [&](std::size_t at) {
      return scan(filter_, text.data(), at, limit, [this](const char* p) { return equal_at(p); });
    });
  }

 private:
  bool equal_at(const char* p) const {
    for (std::size_t i = 0; i < needle_.size(); ++i)
      if (lower(p[i]) != needle_[i]) return false;
    return true;
  }

  std::string needle_;  // folded
  bool whole_word_;
  bool needs_check_ = false;
  std::unique_ptr<Finder> fallback_;
  PairFilter filter_{};
  mutable const char* checked_data_ = nullptr;
  mutable std::size_t checked_size_ = 0;
  mutable bool other_folds_ = false;
};

// ---- the literal every match holds

// Escapes of a letter or digit that stand for one character of a set or a plain assertion: the
// only ones the literal search passes over (others read further characters, refer back, or
// change where a match starts or ends).
bool simple_escape(char e) { return std::string_view("dDwWsShHvVbBtnrfea").find(e) != std::string_view::npos; }

bool ascii_alnum(char c) { return (c >= '0' && c <= '9') || letter(c); }

// Moves `i` (at "[") past the class; false for one the search does not read.
bool skip_class(std::string_view p, std::size_t& i) {
  ++i;
  if (i < p.size() && p[i] == '^') ++i;
  if (i < p.size() && p[i] == ']') ++i;  // a "]" first is a member
  while (i < p.size()) {
    const char c = p[i];
    if (c == ']') {
      ++i;
      return true;
    }
    if (c == '\\') {
      if (i + 1 >= p.size() || (ascii_alnum(p[i + 1]) && !simple_escape(p[i + 1]))) return false;
      i += 2;
    } else if (c == '[' && i + 1 < p.size() && (p[i + 1] == ':' || p[i + 1] == '.' || p[i + 1] == '=')) {
      const std::size_t close = p.find(std::string{p[i + 1], ']'}, i + 2);
      if (close == std::string_view::npos) return false;
      i = close + 2;
    } else {
      ++i;
    }
  }
  return false;
}

// Moves `i` (at "(") past the group; false for a group, or anything inside one, the search does
// not take: only capturing, non-capturing, branch-reset and lookbehind groups of items it reads.
bool skip_group(std::string_view p, std::size_t& i) {
  ++i;
  if (i < p.size() && p[i] == '*') return false;
  if (i < p.size() && p[i] == '?') {
    const std::string_view rest = p.substr(i + 1);
    if (rest.starts_with(':') || rest.starts_with('|')) i += 2;
    else if (rest.starts_with("<=") || rest.starts_with("<!")) i += 3;
    else return false;
  }
  while (i < p.size()) {
    const char c = p[i];
    if (c == ')') {
      ++i;
      return true;
    }
    if (c == '(') {
      if (!skip_group(p, i)) return false;
    } else if (c == '[') {
      if (!skip_class(p, i)) return false;
    } else if (c == '\\') {
      if (i + 1 >= p.size() || (ascii_alnum(p[i + 1]) && !simple_escape(p[i + 1]))) return false;
      i += 2;
    } else {
      // A possessive quantifier gives back nothing, so what it took past a line's end matters.
      if ((c == '*' || c == '+' || c == '?' || c == '}') && i + 1 < p.size() && p[i + 1] == '+') return false;
      ++i;
    }
  }
  return false;
}

}  // namespace

std::string required_literal(std::string_view p, bool match_case) {
  std::string best, run;
  const auto close = [&] {
    if (run.size() > best.size()) best = run;
    run.clear();
  };
  std::size_t i = 0;
  while (i < p.size()) {
    // One item: a byte of its own, or something else that breaks the run.
    std::optional<char> byte;
    const char c = p[i];
    if (c == '|') return {};  // alternatives need not share anything
    if (c == '(') {
      if (!skip_group(p, i)) return {};
    } else if (c == '[') {
      if (!skip_class(p, i)) return {};
    } else if (c == '\\') {
      if (i + 1 >= p.size()) return {};
      const char e = p[i + 1];
      if (static_cast<unsigned char>(e) >= 0x80 || (ascii_alnum(e) && !simple_escape(e))) return {};
      if (!ascii_alnum(e)) byte = e;
      i += 2;
    } else if (c == '{' || c == ')' || c == '*' || c == '+' || c == '?') {
      return {};
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      for (++i; i < p.size() && (static_cast<unsigned char>(p[i]) & 0xC0) == 0x80;) ++i;
    } else {
      if (c != '.' && c != '^' && c != '$' && c != '\n') byte = c;
      ++i;
    }
    // Its quantifier: at least `min` times, exactly `min` when `exact`.
    std::size_t min = 1;
    bool exact = true;
    if (i < p.size() && (p[i] == '?' || p[i] == '*' || p[i] == '+' || p[i] == '{')) {
      if (p[i] == '{') {
        std::size_t k = i + 1, lo = 0, hi = 0, digits = 0;
        for (; k < p.size() && p[k] >= '0' && p[k] <= '9' && digits < 6; ++k, ++digits) lo = lo * 10 + static_cast<std::size_t>(p[k] - '0');
        if (digits == 0 || k >= p.size()) return {};
        hi = lo;
        if (p[k] == ',') {
          std::size_t hi_digits = 0;
          for (hi = 0, ++k; k < p.size() && p[k] >= '0' && p[k] <= '9' && hi_digits < 6; ++k, ++hi_digits)
            hi = hi * 10 + static_cast<std::size_t>(p[k] - '0');
          if (hi_digits == 0) hi = ~std::size_t{0};
        }
        if (k >= p.size() || p[k] != '}') return {};
        min = lo, exact = hi == lo;
        i = k + 1;
      } else {
        min = p[i] == '+' ? 1 : 0, exact = false;
        ++i;
      }
      if (i < p.size() && p[i] == '+') return {};  // possessive
      if (i < p.size() && p[i] == '?') ++i;        // lazy
    }
    const bool usable = byte && (match_case || !letter(*byte));
    if (!usable || min == 0) {
      close();
    } else if (exact && min <= 16) {
      run.append(min, *byte);
    } else {
      // "ab+c" holds "ab" and "bc".
      run += *byte;
      close();
      run += *byte;
    }
  }
  close();
  return best;
}

namespace {

// ---- PCRE2

// A pattern matched as a line would be: "^" and "$" at line ends, "." never "\n", classes
// Unicode-aware (\w, \d, \b know Cyrillic), case folded by Unicode when asked, invalid UTF-8
// in the text never matched and never a fault. Backtracking is bounded by a match limit: a
// pattern that would run away ends the search with the engine's message.
class Pcre2Finder final : public Finder {
 public:
  static std::expected<std::unique_ptr<Finder>, std::string> make(const Query& q) {
    std::string pattern;
    if (q.regex) {
      pattern = q.text;
    } else {
      for (const char c : q.text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && !std::isalnum(u) && c != ' ' && c != '_') pattern += '\\';
        pattern += c;
      }
    }
    if (q.whole_word) pattern = "(?<=^|\\W)(?:" + pattern + ")(?=$|\\W)";
    std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_UCP | PCRE2_MULTILINE;
    if (!q.match_case) options |= PCRE2_CASELESS;
    int error = 0;
    PCRE2_SIZE offset = 0;
    auto f = std::unique_ptr<Pcre2Finder>(new Pcre2Finder());
    f->code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, nullptr);
    if (!f->code_) {
      std::string message = error_text(error);
      // The offset counts in the pattern as typed (the word wrapping adds 13 bytes in front).
      const std::size_t shift = q.whole_word ? 13 : 0;
      if (q.regex) message += " at offset " + std::to_string(offset >= shift ? offset - shift : 0);
      return std::unexpected(message);
    }
    f->jit_ = pcre2_jit_compile(f->code_, PCRE2_JIT_COMPLETE) == 0;
    f->data_ = pcre2_match_data_create(1, nullptr);
    f->context_ = pcre2_match_context_create(nullptr);
    if (!f->data_ || !f->context_) throw std::bad_alloc();
    pcre2_set_match_limit(f->context_, 10'000'000);
    pcre2_set_depth_limit(f->context_, 10'000'000);
    if (f->jit_) {
      f->stack_ = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
      if (f->stack_) pcre2_jit_stack_assign(f->context_, nullptr, f->stack_);
    }
    // A single byte is in nearly every line; the engine's own start search does better there.
    if (q.regex) {
      if (std::string literal = required_literal(q.text, q.match_case); literal.size() >= 2)
        f->prefilter_.emplace(std::move(literal), false);
    }
    return f;
  }

  ~Pcre2Finder() override {
    pcre2_jit_stack_free(stack_);
    pcre2_match_context_free(context_);
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
  }

  // With a literal every match holds, only the lines holding it are matched, each as a text of
  // its own (what lies before it still seen as context): a match found is then inside a line.
  std::optional<Match> find(std::string_view text, std::size_t from, std::size_t limit) const override {
    if (!prefilter_) return match(text, from, limit);
    const char* base = text.data();
    while (from <= limit) {
      const auto hit = prefilter_->find(text, from, limit);
      if (!hit) return std::nullopt;
      const void* before = memrchr(base + from, '\n', hit->begin - from);
      const std::size_t line_begin = before ? static_cast<std::size_t>(static_cast<const char*>(before) - base) + 1 : from;
      const void* after = std::memchr(base + hit->end, '\n', limit - hit->end);
      const std::size_t line_end = after ? static_cast<std::size_t>(static_cast<const char*>(after) - base) : limit;
      if (auto m = match(text, line_begin, line_end)) return m;
      from = line_end + 1;
    }
    return std::nullopt;
  }

 private:
  Pcre2Finder() = default;

  std::optional<Match> match(std::string_view text, std::size_t from, std::size_t limit) const {
    const auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    const int rc = jit_ ? pcre2_jit_match(code_, subject, limit, from, 0, data_, context_)
                        : pcre2_match(code_, subject, limit, from, PCRE2_NO_UTF_CHECK, data_, context_);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw FinderError{error_text(rc)};
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
    // \K can put the start after the end; the match is then taken as empty at its end.
    return Match{std::min(ov[0], ov[1]), ov[1]};
  }

  static std::string error_text(int code) {
    std::array<PCRE2_UCHAR, 256> buf{};
    const int n = pcre2_get_error_message(code, buf.data(), buf.size());
    return n > 0 ? std::string(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n)) : "error";
  }

  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
  pcre2_match_context* context_ = nullptr;
  pcre2_jit_stack* stack_ = nullptr;
  bool jit_ = false;
  std::optional<LiteralFinder> prefilter_;
};

// ---- RE2

// Linear time by construction, "\n" never matched; its \w, \d and \b are ASCII only, so whole
// words are checked after each match instead.
class Re2Finder final : public Finder {
 public:
  static std::expected<std::unique_ptr<Finder>, std::string> make(const Query& q) {
    RE2::Options o;
    o.set_log_errors(false);
    o.set_never_nl(true);
    o.set_case_sensitive(q.match_case);
    o.set_literal(!q.regex);
    o.set_max_mem(std::int64_t{256} << 20);
    auto f = std::unique_ptr<Re2Finder>(new Re2Finder());
    f->whole_word_ = q.whole_word;
    f->re_ = std::make_unique<RE2>(q.regex ? "(?m)" + q.text : q.text, o);
    if (!f->re_->ok()) return std::unexpected(f->re_->error());
    return f;
  }

  std::optional<Match> find(std::string_view text, std::size_t from, std::size_t limit) const override {
    while (from <= limit) {
      re2::StringPiece m;
      if (!re_->Match(re2::StringPiece(text.data(), text.size()), from, limit, RE2::UNANCHORED, &m, 1)) return std::nullopt;
      const auto begin = static_cast<std::size_t>(m.data() - text.data());
      const std::size_t end = begin + m.size();
      if (!whole_word_ || (!word_before(text, begin) && !word_after(text, end))) return Match{begin, end};
      from = begin + 1;
    }
    return std::nullopt;
  }

 private:
  Re2Finder() = default;
  std::unique_ptr<RE2> re_;
  bool whole_word_ = false;
};

}  // namespace

std::expected<std::unique_ptr<Finder>, std::string> make_finder(const Query& query) {
  if (!query.regex && query.match_case && query.text.find('\n') == std::string::npos)
    return std::make_unique<LiteralFinder>(query.text, query.whole_word);
  const bool ascii = std::all_of(query.text.begin(), query.text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x80 && c != '\n';
  });
  if (!query.regex && !query.match_case && ascii && query.engine == RegexEngine::pcre2) {
    auto fallback = Pcre2Finder::make(query);
    if (!fallback) return fallback;
    return std::make_unique<CaselessAsciiFinder>(query.text, query.whole_word, std::move(*fallback));
  }
  if (query.engine == RegexEngine::re2) return Re2Finder::make(query);
  return Pcre2Finder::make(query);
}

}  // namespace vantrel::desktop::search
