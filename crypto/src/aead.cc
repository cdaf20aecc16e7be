#include "vantrel_crypto/aead.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <climits>
#include <cstring>

#include "ossl.h"

namespace vantrel::crypto {
namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;

// The algorithm implementation is fetched once per process: it holds no key and no data, only
// the provider's method table, so sharing it changes nothing a caller can observe. It is never
// freed (process lifetime), which avoids racing OpenSSL's own exit-time cleanup.
const EVP_CIPHER* aes256gcm() {
  static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

}  // namespace

std::expected<Bytes, CryptoError> aead_open(std::span<const std::uint8_t, 32> key,
                                            std::span<const std::uint8_t> aad,
                                            std::span<const std::uint8_t> sealed) {
  const auto fail = std::unexpected(CryptoError::AeadFailed);
  if (sealed.size() < kNonce + kTag) return fail;
  const EVP_CIPHER* cipher = aes256gcm();
  if (cipher == nullptr) return fail;

  const std::uint8_t* nonce = sealed.data();
  const auto body = sealed.subspan(kNonce, sealed.size() - kNonce - kTag);
  std::array<std::uint8_t, kTag> tag{};
  std::memcpy(tag.data(), sealed.data() + sealed.size() - kTag, kTag);

  // A fresh context per call: no key schedule outlives the call. Freeing it cleanses it.
  detail::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return fail;
  // The default GCM IV length is 12 bytes, exactly the sealed-blob nonce.
  if (EVP_DecryptInit_ex2(ctx.get(), cipher, key.data(), nonce, nullptr) != 1) return fail;
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTag), tag.data()) != 1)
    return fail;

  int len = 0;
  // EVP lengths are int: feed large inputs in pieces.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  for (std::size_t off = 0; off < aad.size(); off += kChunk) {
    const std::size_t n = std::min(kChunk, aad.size() - off);
    if (EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data() + off, static_cast<int>(n)) != 1) return fail;
  }

  Bytes out(body.size());
  bool ok = true;
  for (std::size_t off = 0; ok && off < body.size(); off += kChunk) {
    const std::size_t n = std::min(kChunk, body.size() - off);
    ok = EVP_DecryptUpdate(ctx.get(), out.data() + off, &len, body.data() + off, static_cast<int>(n)) == 1 &&
         static_cast<std::size_t>(len) == n;
  }
  // Final compares the tag in constant time (CRYPTO_memcmp inside the GCM code).
  std::uint8_t final_block[16];
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), final_block, &len) == 1 && len == 0;
  if (!ok) {
    // The plaintext was produced before the tag was checked; it must not survive in freed memory.
    if (!out.empty()) OPENSSL_cleanse(out.data(), out.size());
    return fail;
  }
  return out;
}

}  // namespace vantrel::crypto
