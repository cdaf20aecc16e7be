// SEC1 point decoding through the unwrapping of the repository key. The fixed wrapped key is
// given a fuzzed ephemeral point (and, after a separator line, a fuzzed recipient id). It must
// open exactly for the encodings of the true ephemeral point and its negation (both give the
// same shared x-coordinate) with the true recipient, and then yield the true repository key;
// every other input is NotRecipient.
#include <algorithm>
#include <optional>

#include "fixed_keys.h"
#include "fuzz_support.h"
#include "vantrel_crypto/device.h"

namespace {

using namespace vantrel;

const crypto::device::DeviceKeypair& device_pair() {
  static const auto pair = [] {
    auto p = crypto::device::DeviceKeypair::from_secret_bytes("desktop", fuzz::fixed_keys().device_secret);
    FUZZ_CHECK(p.has_value());
    return std::move(*p);
  }();
  return pair;
}

// An object sealed under the true DEK: a repository key that opens the sealed DEK to anything
// else would not open it.
const testkit::Bytes& probe() {
  static const testkit::Bytes sealed = fuzz::seal_fixed_object(std::string(40, 'a'), fuzz::as_bytes("probe"));
  return sealed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzz::split_parts(fuzz::as_text(data, size));
  crypto::envelope::WrappedRepoKey wrapped = fuzz::fixed_keys().wrapped;
  const auto point = fuzz::as_bytes(parts[0]);
  wrapped.ephemeral_pub.assign(point.begin(), point.end());
  if (parts.size() > 1) wrapped.recipient_id = std::string(parts[1]);

  const auto& accepted = fuzz::accepted_ephemeral_encodings();
  const bool should_open = wrapped.recipient_id == "desktop" &&
                           std::find(accepted.begin(), accepted.end(), wrapped.ephemeral_pub) != accepted.end();

  auto key = crypto::envelope::RepoKey::unwrap(wrapped, fuzz::fixed_identity());
  auto via_pair = device_pair().unwrap_repo_key(wrapped);
  FUZZ_CHECK(key.has_value() == via_pair.has_value());
  FUZZ_CHECK(key.has_value() == should_open);
  if (!key) {
    FUZZ_CHECK(key.error() == crypto::CryptoError::NotRecipient);
    FUZZ_CHECK(via_pair.error() == crypto::CryptoError::NotRecipient);
    return 0;
  }
  for (const auto* k : {&*key, &*via_pair}) {
    auto dek = k->open_dek(fuzz::fixed_keys().sealed_dek);
    FUZZ_CHECK(dek.has_value());
    const std::string aad(40, 'a');
    auto plain = dek->decrypt_object(fuzz::as_bytes(aad), probe());
    FUZZ_CHECK(plain && std::string(plain->begin(), plain->end()) == "probe");
  }
  return 0;
}
