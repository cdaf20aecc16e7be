#include "vantrel_crypto/aead.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <array>
#include <climits>
#include <cstring>
#include <new>

#include "ossl.h"
#include "vantrel_crypto/wipe.h"

namespace vantrel::crypto {
namespace {

constexpr std::size_t kNonce = 12;
constexpr std::size_t kTag = 16;
static_assert(kNonce + kTag == kSealedOverhead);

// The algorithm implementation is fetched once per process: it holds no key and no data, only
// the provider's method table, so sharing it changes nothing a caller can observe. It is never
// freed (process lifetime), which avoids racing OpenSSL's own exit-time cleanup.
const EVP_CIPHER* aes256gcm() {
  static const EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// Decrypts `sealed`'s body into `out` (which may be exactly the body itself, never a partial
// overlap) and checks the tag. `ctx` is either fresh (then `cipher` and `key` are given) or
// already keyed (both null: only the nonce and the expected tag are set, the key schedule is
// kept). Writes plaintext before the tag is known good: callers wipe `out` when this fails.
bool open_into(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, const std::uint8_t* key,
               std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  const std::uint8_t* nonce = sealed.data();
  const std::size_t body_len = sealed.size() - kNonce - kTag;
  const std::uint8_t* body = sealed.data() + kNonce;
  // Copied out first: with in-place opening the tag sits right after bytes being overwritten.
  std::array<std::uint8_t, kTag> tag{};
  std::memcpy(tag.data(), sealed.data() + kNonce + body_len, kTag);

  // The expected tag goes in with the nonce, in one parameter list, rather than through a
  // separate control call. The default GCM IV length is 12 bytes, exactly the sealed nonce.
  // Setting the nonce restarts GCM's state (hash, counters, lengths) on a keyed context too.
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_octet_string(OSSL_CIPHER_PARAM_AEAD_TAG, tag.data(), kTag),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_DecryptInit_ex2(ctx, cipher, key, nonce, params) != 1) return false;

  int len = 0;
  // EVP lengths are int: feed large inputs in pieces.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  for (std::size_t off = 0; off < aad.size(); off += kChunk) {
    const std::size_t n = std::min(kChunk, aad.size() - off);
    if (EVP_DecryptUpdate(ctx, nullptr, &len, aad.data() + off, static_cast<int>(n)) != 1) return false;
  }
  for (std::size_t off = 0; off < body_len; off += kChunk) {
    const std::size_t n = std::min(kChunk, body_len - off);
    if (EVP_DecryptUpdate(ctx, out + off, &len, body + off, static_cast<int>(n)) != 1 ||
        static_cast<std::size_t>(len) != n)
      return false;
  }
  // Final compares the tag in constant time (CRYPTO_memcmp inside the GCM code).
  std::uint8_t final_block[16];
  return EVP_DecryptFinal_ex(ctx, final_block, &len) == 1 && len == 0;
}

// One opening with a fresh context: no key schedule outlives the call. Freeing it cleanses it.
bool open_fresh(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> aad,
                std::span<const std::uint8_t> sealed, std::uint8_t* out) {
  const EVP_CIPHER* cipher = aes256gcm();
  if (cipher == nullptr) return false;
  detail::CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  return open_into(ctx.get(), cipher, key.data(), aad, sealed, out);
}

// The shapes of every opening around `open(out)`, which decrypts the body into `out` and checks
// the tag. The plaintext is written before the tag is known good: on any failure it is wiped, so
// it cannot survive in freed memory.
//
// Into a buffer of the caller's, which must be exactly the plaintext's length.
template <class Open>
std::expected<void, CryptoError> open_to_buffer(std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out,
                                                Open&& open) {
  if (sealed.size() < kNonce + kTag || out.size() != sealed.size() - kNonce - kTag || !open(out.data())) {
    wipe(out.data(), out.size());
    return std::unexpected(CryptoError::AeadFailed);
  }
  return {};
}

// Into a new buffer of the plaintext's length.
template <class Open>
std::expected<Bytes, CryptoError> open_to_copy(std::span<const std::uint8_t> sealed, Open&& open) {
  if (sealed.size() < kNonce + kTag) return std::unexpected(CryptoError::AeadFailed);
  Bytes out(sealed.size() - kNonce - kTag);
  if (auto opened = open_to_buffer(sealed, out, open); !opened) return std::unexpected(opened.error());
  return out;
}

// Over the sealed bytes themselves.
template <class Open>
std::expected<std::span<std::uint8_t>, CryptoError> open_where_it_lies(std::span<std::uint8_t> sealed, Open&& open) {
  if (sealed.size() < kNonce + kTag || !open(sealed.data() + kNonce)) {
    wipe(sealed.data(), sealed.size());
    return std::unexpected(CryptoError::AeadFailed);
  }
  return sealed.subspan(kNonce, sealed.size() - kNonce - kTag);
}

}  // namespace

std::expected<Bytes, CryptoError> aead_open(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> aad,
                                            std::span<const std::uint8_t> sealed) {
  return open_to_copy(sealed, [&](std::uint8_t* out) { return open_fresh(key, aad, sealed, out); });
}

std::expected<void, CryptoError> aead_open_to(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> aad,
                                              std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
  return open_to_buffer(sealed, out, [&](std::uint8_t* to) { return open_fresh(key, aad, sealed, to); });
}

std::expected<std::span<std::uint8_t>, CryptoError> aead_open_in_place(std::span<const std::uint8_t, 32> key,
                                                                       std::span<const std::uint8_t> aad,
                                                                       std::span<std::uint8_t> sealed) {
  return open_where_it_lies(sealed, [&](std::uint8_t* out) { return open_fresh(key, aad, sealed, out); });
}

// The keyed context. A failed opening leaves it keyed and reusable: the next opening sets a
// new nonce and tag, which restarts everything but the key schedule.
struct AeadOpener::Context {
  detail::CipherCtxPtr ctx;
};

void AeadOpener::ContextFree::operator()(Context* c) const noexcept { delete c; }

AeadOpener::~AeadOpener() = default;

std::optional<AeadOpener> AeadOpener::make(std::span<const std::uint8_t, 32> key) noexcept {
  const EVP_CIPHER* cipher = aes256gcm();
  if (cipher == nullptr) return std::nullopt;
  std::unique_ptr<Context, ContextFree> c(new (std::nothrow) Context);
  if (!c) return std::nullopt;
  c->ctx.reset(EVP_CIPHER_CTX_new());
  // The key alone: the nonce comes with each opening.
  if (!c->ctx || EVP_DecryptInit_ex2(c->ctx.get(), cipher, key.data(), nullptr, nullptr) != 1) return std::nullopt;
  return AeadOpener(std::move(c));
}

std::expected<Bytes, CryptoError> AeadOpener::open(std::span<const std::uint8_t> aad,
                                                   std::span<const std::uint8_t> sealed) {
  if (!ctx_) return std::unexpected(CryptoError::AeadFailed);
  return open_to_copy(
      sealed, [&](std::uint8_t* out) { return open_into(ctx_->ctx.get(), nullptr, nullptr, aad, sealed, out); });
}

std::expected<void, CryptoError> AeadOpener::open_to(std::span<const std::uint8_t> aad,
                                                     std::span<const std::uint8_t> sealed,
                                                     std::span<std::uint8_t> out) {
  return open_to_buffer(sealed, out, [&](std::uint8_t* to) {
    return ctx_ && open_into(ctx_->ctx.get(), nullptr, nullptr, aad, sealed, to);
  });
}

std::expected<std::span<std::uint8_t>, CryptoError> AeadOpener::open_in_place(std::span<const std::uint8_t> aad,
                                                                              std::span<std::uint8_t> sealed) {
  return open_where_it_lies(sealed, [&](std::uint8_t* out) {
    return ctx_ && open_into(ctx_->ctx.get(), nullptr, nullptr, aad, sealed, out);
  });
}

}  // namespace vantrel::crypto
