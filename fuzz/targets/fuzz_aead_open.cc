// Opening a sealed blob. The input's first byte gives the length of the associated data that
// follows it; the rest is the payload.
//  - The payload opened as a sealed blob under a fixed key: bytes the fuzzer made cannot carry a
//    valid tag, so an open may only succeed for a real seal, and then sealing the plaintext
//    again with the blob's own nonce must give back the blob byte for byte.
//  - The payload sealed as plaintext: it opens to exactly the payload, and no longer opens with
//    one bit of the blob flipped, with the associated data changed, or with a byte cut off.
//  - Opening in place agrees with opening into a new buffer every time, and a refused blob is
//    left all zeros.
//  - Opening into a buffer of the plaintext's length agrees too, and leaves a refused one zeros.
//  - One keyed opener, kept for the whole run and so reused after every kind of success and
//    refusal, agrees with the fresh openings every time, copying, in place and into a buffer.
#include <algorithm>
#include <array>
#include <vector>

#include "fixed_keys.h"
#include "fuzz_support.h"
#include "vantrel_crypto/aead.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  if (size == 0) return 0;
  const std::size_t aad_len = std::min<std::size_t>(data[0], size - 1);
  const std::span<const std::uint8_t> aad(data + 1, aad_len);
  const std::span<const std::uint8_t> payload(data + 1 + aad_len, size - 1 - aad_len);
  const auto& key = fuzz::fixed_keys().dek;
  static auto keyed = crypto::AeadOpener::make(key);
  FUZZ_CHECK(keyed.has_value());

  // In place, on copies: the same verdict and the same plaintext as the copying open.
  auto in_place_agrees = [&](std::span<const std::uint8_t> blob, std::span<const std::uint8_t> with_aad) {
    const auto copied = crypto::aead_open(key, with_aad, blob);
    std::vector<std::uint8_t> buf(blob.begin(), blob.end());
    const auto opened = crypto::aead_open_in_place(key, with_aad, buf);
    const auto reused = keyed->open(with_aad, blob);
    std::vector<std::uint8_t> keyed_buf(blob.begin(), blob.end());
    const auto reused_in_place = keyed->open_in_place(with_aad, keyed_buf);
    const std::size_t n = blob.size() >= 28 ? blob.size() - 28 : 0;
    std::vector<std::uint8_t> fresh_to(n, 0x5a), keyed_to(n, 0x5a);
    const bool fresh_to_ok = crypto::aead_open_to(key, with_aad, blob, fresh_to).has_value();
    const bool keyed_to_ok = keyed->open_to(with_aad, blob, keyed_to).has_value();
    auto zeros = [](const std::vector<std::uint8_t>& b) {
      return std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
    };
    if (!copied) {
      FUZZ_CHECK(!opened && opened.error() == crypto::CryptoError::AeadFailed);
      FUZZ_CHECK(zeros(buf));
      FUZZ_CHECK(!reused && reused.error() == crypto::CryptoError::AeadFailed);
      FUZZ_CHECK(!reused_in_place && zeros(keyed_buf));
      FUZZ_CHECK(!fresh_to_ok && zeros(fresh_to) && !keyed_to_ok && zeros(keyed_to));
      return;
    }
    FUZZ_CHECK(fresh_to_ok && fresh_to == *copied && keyed_to_ok && keyed_to == *copied);
    FUZZ_CHECK(opened && opened->data() == buf.data() + 12);
    FUZZ_CHECK(std::equal(opened->begin(), opened->end(), copied->begin(), copied->end()));
    FUZZ_CHECK(reused && *reused == *copied);
    FUZZ_CHECK(reused_in_place &&
               std::equal(reused_in_place->begin(), reused_in_place->end(), copied->begin(), copied->end()));
  };
  in_place_agrees(payload, aad);

  if (auto opened = crypto::aead_open(key, aad, payload)) {
    FUZZ_CHECK(payload.size() >= 28 && opened->size() == payload.size() - 28);
    std::array<std::uint8_t, 12> nonce{};
    std::copy_n(payload.begin(), 12, nonce.begin());
    const auto again = testkit::seal(key, aad, *opened, nonce);
    FUZZ_CHECK(std::equal(again.begin(), again.end(), payload.begin(), payload.end()));
  } else {
    FUZZ_CHECK(opened.error() == crypto::CryptoError::AeadFailed);
  }

  auto sealed = testkit::seal(key, aad, payload, fuzz::nonce_from(payload));
  auto round = crypto::aead_open(key, aad, sealed);
  in_place_agrees(sealed, aad);
  FUZZ_CHECK(round && std::equal(round->begin(), round->end(), payload.begin(), payload.end()));

  // One bit, chosen by the input, anywhere in the blob.
  std::size_t mix = size;
  for (std::size_t i = 0; i < size; ++i) mix = mix * 131 + data[i];
  const std::size_t bit = mix % (sealed.size() * 8);
  auto flipped = sealed;
  flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
  auto bad = crypto::aead_open(key, aad, flipped);
  FUZZ_CHECK(!bad && bad.error() == crypto::CryptoError::AeadFailed);
  in_place_agrees(flipped, aad);

  std::vector<std::uint8_t> other_aad(aad.begin(), aad.end());
  other_aad.push_back(0);
  FUZZ_CHECK(!crypto::aead_open(key, other_aad, sealed));
  FUZZ_CHECK(!crypto::aead_open(key, aad, std::span(sealed).first(sealed.size() - 1)));
  return 0;
}
