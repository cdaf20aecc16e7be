#pragma once
// One key chain that is the same in every run, so seed files written once keep opening:
// a fixed device secret, repository key, DEK and ephemeral key, wrapped and sealed with fixed
// nonces. Test-only material; nothing here is a real key.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "vantrel_crypto/dek.h"
#include "vantrel_crypto/envelope.h"
#include "vantrel_testkit/seal.h"

namespace vantrel::fuzz {

// Device secret (and its 128 hex digits), repository key, DEK, the wrapped repository key for
// the recipient "desktop" with the ephemeral point in uncompressed form, and the sealed DEK.
// Built once; aborts if the product's own chain does not open it.
const testkit::RepoKeys& fixed_keys();

// The DEK above, opened through the product's chain (device key pair, unwrap, open_dek).
const crypto::Dek& fixed_dek();

// The device's P-256 identity (second half of the device secret).
const crypto::envelope::Identity& fixed_identity();

// The ephemeral public point E, 65 bytes uncompressed.
const std::array<std::uint8_t, 65>& fixed_ephemeral_point();

// Every SEC1 encoding whose ECDH with the device scalar gives the same x-coordinate as E: the
// compressed, compact and uncompressed forms of E and of -E (d*(-E) = -(d*E) has the same x).
const std::vector<std::vector<std::uint8_t>>& accepted_ephemeral_encodings();

// The P-256 group order n, big-endian.
const std::array<std::uint8_t, 32>& p256_order();

// The device scalars that open the fixed wrapped key: d and n - d (the two give points with the
// same x-coordinate).
const std::vector<std::array<std::uint8_t, 32>>& accepted_device_scalars();

// The key bundle text of fixed_keys(), as the gateway sends it.
const std::string& fixed_bundle_json();

// A 12-byte nonce taken from `aad` (zero-padded): deterministic, and distinct for distinct
// object ids, which is all a test fixture needs.
std::array<std::uint8_t, 12> nonce_from(std::span<const std::uint8_t> aad);

// An object sealed under the fixed DEK with its id text as associated data, fixed nonce.
testkit::Bytes seal_fixed_object(const std::string& oid_hex, std::span<const std::uint8_t> plaintext);

}  // namespace vantrel::fuzz
