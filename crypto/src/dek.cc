#include "vantrel_crypto/dek.h"

#include <atomic>
#include <new>
#include <optional>

namespace vantrel::crypto {

struct Dek::Keyed {
  explicit Keyed(AeadOpener o) : opener(std::move(o)) {}
  AeadOpener opener;
  std::atomic<bool> busy{false};
};

void Dek::KeyedFree::operator()(Keyed* k) const noexcept { delete k; }

Dek::Dek(SecretArray<32> key) : key_(std::move(key)) {
  // Without a keyed context every opening makes a fresh one: slower, the same results.
  if (auto opener = AeadOpener::make(key_.bytes())) keyed_.reset(new (std::nothrow) Keyed(std::move(*opener)));
}

Dek::~Dek() = default;

namespace {

// Holds the Dek's keyed opener for one opening, or nothing when it is missing or in use.
class Borrow {
 public:
  explicit Borrow(std::atomic<bool>* busy) noexcept
      : busy_(busy != nullptr && !busy->exchange(true, std::memory_order_acquire) ? busy : nullptr) {}
  ~Borrow() {
    if (busy_) busy_->store(false, std::memory_order_release);
  }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
  explicit operator bool() const noexcept { return busy_ != nullptr; }

 private:
  std::atomic<bool>* busy_;
};

}  // namespace

std::expected<Bytes, CryptoError> Dek::decrypt_object(std::span<const std::uint8_t> aad,
                                                      std::span<const std::uint8_t> sealed) const {
  if (const Borrow held(keyed_ ? &keyed_->busy : nullptr); held) return keyed_->opener.open(aad, sealed);
  return aead_open(key_.bytes(), aad, sealed);
}

std::expected<void, CryptoError> Dek::decrypt_object_to(std::span<const std::uint8_t> aad,
                                                        std::span<const std::uint8_t> sealed,
                                                        std::span<std::uint8_t> out) const {
  if (const Borrow held(keyed_ ? &keyed_->busy : nullptr); held) return keyed_->opener.open_to(aad, sealed, out);
  return aead_open_to(key_.bytes(), aad, sealed, out);
}

std::expected<std::span<std::uint8_t>, CryptoError> Dek::decrypt_object_in_place(std::span<const std::uint8_t> aad,
                                                                                 std::span<std::uint8_t> sealed) const {
  if (const Borrow held(keyed_ ? &keyed_->busy : nullptr); held) return keyed_->opener.open_in_place(aad, sealed);
  return aead_open_in_place(key_.bytes(), aad, sealed);
}

}  // namespace vantrel::crypto
