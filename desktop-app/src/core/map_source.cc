#include "vantrel_desktop/core/map_source.h"

#include <cstdint>

namespace vantrel::desktop {

MapSource::Stored::Slot& MapSource::Stored::slot_for(std::vector<Slot>& slots, const git::Oid& id) const noexcept {
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = hash_(id);; ++i) {
    Slot& s = slots[i & mask];
    if (!s.data || s.id == id) return s;
  }
}

void MapSource::Stored::grow(std::size_t slots) {
  std::vector<Slot> bigger(slots);
  for (const Slot& s : slots_) {
    if (s.data) slot_for(bigger, s.id) = s;
  }
  slots_ = std::move(bigger);
}

void MapSource::Stored::put(std::string_view key, std::span<const std::uint8_t> bytes) {
  git::Oid id;
  if (!git::oid_from_lower_hex(key, id)) {
    others_.insert_or_assign(key, bytes);
    return;
  }
  if ((used_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 64 : slots_.size() * 2);
  Slot& s = slot_for(slots_, id);
  if (!s.data) {
    s.id = id;
    ++used_;
  }
  // An empty span may have no address; any non-null one marks the slot as used.
  static const std::uint8_t kNone = 0;
  s.data = bytes.data() ? bytes.data() : &kNone;
  if (bytes.size() >= kSizeElsewhere) {
    // Too big for the slot's size field: the slot says where to look instead.
    s.size = kSizeElsewhere;
    others_.insert_or_assign(key, bytes);
  } else {
    s.size = static_cast<std::uint32_t>(bytes.size());
  }
}

std::optional<std::span<const std::uint8_t>> MapSource::Stored::find(const git::Oid& id) const {
  if (used_ == 0) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash_(id);; ++i) {
    const Slot& s = slots_[i & mask];
    if (!s.data) return std::nullopt;
    if (s.id != id) continue;
    if (s.size != kSizeElsewhere) return std::span<const std::uint8_t>(s.data, s.size);
    char key[40];
    id.hex_into(key);
    return others_.find(std::string_view(key, sizeof key))->second;
  }
}

std::optional<std::span<const std::uint8_t>> MapSource::Stored::find(std::string_view key) const {
  if (git::Oid id; git::oid_from_lower_hex(key, id)) return find(id);
  if (const auto it = others_.find(key); it != others_.end()) return it->second;
  return std::nullopt;
}

void MapSource::keep_stored(std::shared_ptr<void> storage, Stored stored) noexcept {
  storage_ = std::move(storage);
  stored_ = std::move(stored);
}

std::optional<std::span<const std::uint8_t>> MapSource::lend_object(std::string_view key) const {
  // Exact bytes: no case folding, no trimming.
  if (!objects.empty()) {
    if (const auto it = objects.find(key); it != objects.end()) return std::span<const std::uint8_t>(it->second);
  }
  if (!stored_.empty()) return stored_.find(key);
  return std::nullopt;
}

std::optional<std::span<const std::uint8_t>> MapSource::lend_by_id(const git::Oid& id) const {
  if (!objects.empty()) {
    char key[40];
    id.hex_into(key);
    if (const auto it = objects.find(std::string_view(key, sizeof key)); it != objects.end()) {
      return std::span<const std::uint8_t>(it->second);
    }
  }
  return stored_.find(id);
}

std::expected<std::optional<std::vector<std::uint8_t>>, git::GitError> MapSource::get_object(
    std::string_view key) const {
  const auto bytes = lend_object(key);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace vantrel::desktop
