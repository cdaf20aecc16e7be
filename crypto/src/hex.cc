#include "vantrel_crypto/hex.h"

#include <array>
#include <cstring>

#include "vantrel_crypto/hex_kernels.h"
#include "vantrel_crypto/wipe.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define VANTREL_HEX_X86 1
#else
#define VANTREL_HEX_X86 0
#endif

namespace vantrel::crypto {
namespace {

// Every kernel decodes `n` bytes from the 2*n digits at `in` into `out` and returns whether all
// digits were valid; `out` holds garbage when they were not (the caller wipes it).
using Kernel = bool (*)(const std::uint8_t* in, std::size_t n, std::uint8_t* out) noexcept;

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_digit_values() {
  std::array<std::uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  return t;
}
constexpr auto kDigitValue = make_digit_values();

// No branch per digit: an invalid digit's value has its high bits set, which are OR-ed together
// and looked at once after the loop.
bool decode_table(const std::uint8_t* in, std::size_t n, std::uint8_t* out) noexcept {
  std::uint8_t bad = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t h = kDigitValue[in[2 * i]];
    const std::uint8_t l = kDigitValue[in[2 * i + 1]];
    bad |= static_cast<std::uint8_t>(h | l);
    out[i] = static_cast<std::uint8_t>((h << 4) | (l & 0x0F));
  }
  return (bad & 0xF0) == 0;
}

#if VANTREL_HEX_X86

// The value (0..15) of each of 16 digits, 0 for a non-digit, whose lane in `bad` becomes all ones.
// Signed compares are right here: bytes from 0x80 up are negative and so never in range.
[[gnu::target("sse2")]] inline __m128i nibbles_128(__m128i v, __m128i& bad) noexcept {
  const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));  // 'A'..'F' -> 'a'..'f', digits unchanged
  const __m128i digit =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i alpha =
      _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)), _mm_cmplt_epi8(lower, _mm_set1_epi8('f' + 1)));
  bad = _mm_or_si128(bad, _mm_andnot_si128(_mm_or_si128(digit, alpha), _mm_set1_epi8(-1)));
  return _mm_or_si128(_mm_and_si128(digit, _mm_sub_epi8(v, _mm_set1_epi8('0'))),
                      _mm_and_si128(alpha, _mm_sub_epi8(lower, _mm_set1_epi8('a' - 10))));
}

// Pairs of nibbles (high first) into bytes, in 16-bit lanes: low byte high nibble, high byte low.
[[gnu::target("sse2")]] inline __m128i join_shift(__m128i v) noexcept {
  return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(v, 8));
}
[[gnu::target("ssse3")]] inline __m128i join_madd(__m128i v) noexcept {
  return _mm_maddubs_epi16(v, _mm_set1_epi16(0x0110));  // high * 16 + low * 1
}

[[gnu::target("sse2")]] bool decode_sse2(const std::uint8_t* in, std::size_t n, std::uint8_t* out) noexcept {
  __m128i bad = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = nibbles_128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), bad);
    const __m128i b = nibbles_128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), bad);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(join_shift(a), join_shift(b)));
  }
  const bool tail_ok = decode_table(in + 2 * i, n - i, out + i);
  return tail_ok && _mm_movemask_epi8(bad) == 0;
}

[[gnu::target("ssse3")]] bool decode_ssse3(const std::uint8_t* in, std::size_t n, std::uint8_t* out) noexcept {
  __m128i bad = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = nibbles_128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), bad);
    const __m128i b = nibbles_128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), bad);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(join_madd(a), join_madd(b)));
  }
  const bool tail_ok = decode_table(in + 2 * i, n - i, out + i);
  return tail_ok && _mm_movemask_epi8(bad) == 0;
}

[[gnu::target("avx2")]] inline __m256i nibbles_256(__m256i v, __m256i& bad) noexcept {
  const __m256i lower = _mm256_or_si256(v, _mm256_set1_epi8(0x20));
  const __m256i digit = _mm256_and_si256(_mm256_cmpgt_epi8(v, _mm256_set1_epi8('0' - 1)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8('9' + 1), v));
  const __m256i alpha = _mm256_and_si256(_mm256_cmpgt_epi8(lower, _mm256_set1_epi8('a' - 1)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8('f' + 1), lower));
  bad = _mm256_or_si256(bad, _mm256_andnot_si256(_mm256_or_si256(digit, alpha), _mm256_set1_epi8(-1)));
  return _mm256_or_si256(_mm256_and_si256(digit, _mm256_sub_epi8(v, _mm256_set1_epi8('0'))),
                         _mm256_and_si256(alpha, _mm256_sub_epi8(lower, _mm256_set1_epi8('a' - 10))));
}

[[gnu::target("avx2")]] bool decode_avx2(const std::uint8_t* in, std::size_t n, std::uint8_t* out) noexcept {
  __m256i bad = _mm256_setzero_si256();
  const __m256i weights = _mm256_set1_epi16(0x0110);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i a = nibbles_256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i)), bad);
    const __m256i b = nibbles_256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i + 32)), bad);
    // packus works within each 128-bit half: the result's quarters are a0 b0 a1 b1, put back
    // in order a0 a1 b0 b1 by one cross-lane permute.
    const __m256i packed = _mm256_packus_epi16(_mm256_maddubs_epi16(a, weights), _mm256_maddubs_epi16(b, weights));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
  }
  // One 32-digit step more before the table (a 40-digit object id takes it).
  __m128i bad16 = _mm_setzero_si128();
  if (i + 16 <= n) {
    const __m128i a = nibbles_128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i)), bad16);
    const __m128i b = nibbles_128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * i + 16)), bad16);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(join_madd(a), join_madd(b)));
    i += 16;
  }
  const bool tail_ok = decode_table(in + 2 * i, n - i, out + i);
  return tail_ok && _mm256_testz_si256(bad, bad) != 0 && _mm_movemask_epi8(bad16) == 0;
}

#endif  // VANTREL_HEX_X86

bool available(HexKernel k) noexcept {
  switch (k) {
    case HexKernel::Table: return true;
#if VANTREL_HEX_X86
    case HexKernel::Sse2: return true;  // part of x86-64 itself
    case HexKernel::Ssse3:
      __builtin_cpu_init();  // harmless when done already; needed if this runs before main
      return __builtin_cpu_supports("ssse3");
    case HexKernel::Avx2: __builtin_cpu_init(); return __builtin_cpu_supports("avx2");
#else
    case HexKernel::Sse2:
    case HexKernel::Ssse3:
    case HexKernel::Avx2: return false;
#endif
  }
  return false;
}

Kernel kernel_of(HexKernel k) noexcept {
  switch (k) {
#if VANTREL_HEX_X86
    case HexKernel::Sse2: return decode_sse2;
    case HexKernel::Ssse3: return decode_ssse3;
    case HexKernel::Avx2: return decode_avx2;
#else
    case HexKernel::Sse2:
    case HexKernel::Ssse3:
    case HexKernel::Avx2:
#endif
    case HexKernel::Table: break;
  }
  return decode_table;
}

// Measured with bench_hex (medians, CPU time): from 4 KiB of digits up AVX2 decodes 1.3 to 2.4
// times as fast as SSE2 or SSSE3 and 4 to 10 times as fast as the table; on 64 digits the three
// SIMD variants are within the noise of each other, about three times the table. So the widest
// variant the processor runs is the one to use.
HexKernel pick() noexcept {
  for (HexKernel k : {HexKernel::Avx2, HexKernel::Ssse3, HexKernel::Sse2})
    if (available(k)) return k;
  return HexKernel::Table;
}

struct Chosen {
  HexKernel kind;
  Kernel fn;
};
const Chosen& chosen() noexcept {
  static const Chosen c{pick(), kernel_of(pick())};
  return c;
}

bool run(Kernel fn, std::string_view hex, std::span<std::uint8_t> out) noexcept {
  // Compared by halving, so that no 2*out.size() can overflow.
  const bool ok = hex.size() % 2 == 0 && hex.size() / 2 == out.size() &&
                  fn(reinterpret_cast<const std::uint8_t*>(hex.data()), out.size(), out.data());
  if (!ok) wipe(out);
  return ok;
}

}  // namespace

bool hex_decode(std::string_view hex, std::span<std::uint8_t> out) noexcept { return run(chosen().fn, hex, out); }

std::string_view hex_kernel_name(HexKernel kernel) noexcept {
  switch (kernel) {
    case HexKernel::Table: return "table";
    case HexKernel::Sse2: return "sse2";
    case HexKernel::Ssse3: return "ssse3";
    case HexKernel::Avx2: return "avx2";
  }
  return "table";
}

bool hex_kernel_available(HexKernel kernel) noexcept { return available(kernel); }

HexKernel hex_kernel_in_use() noexcept { return chosen().kind; }

bool hex_decode_with(HexKernel kernel, std::string_view hex, std::span<std::uint8_t> out) noexcept {
  if (!available(kernel)) {
    wipe(out);
    return false;
  }
  return run(kernel_of(kernel), hex, out);
}

void hex_encode_to(std::span<const std::uint8_t> bytes, char* out) noexcept {
  // Two digits per byte from one table: an open spells every id it loads (its key is the
  // associated data the object was sealed with).
  static constexpr auto kPairs = [] {
    std::array<char, 512> t{};
    constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t b = 0; b < 256; ++b) {
      t[2 * b] = kDigits[b >> 4];
      t[2 * b + 1] = kDigits[b & 15];
    }
    return t;
  }();
  for (std::size_t i = 0; i < bytes.size(); ++i) std::memcpy(out + 2 * i, &kPairs[2 * std::size_t{bytes[i]}], 2);
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
  std::string s(2 * bytes.size(), '\0');
  hex_encode_to(bytes, s.data());
  return s;
}

}  // namespace vantrel::crypto
