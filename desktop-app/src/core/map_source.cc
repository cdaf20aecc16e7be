#include "vantrel_desktop/core/map_source.h"

#include <cstdint>

#include "vantrel_desktop/core/task_control.h"

namespace vantrel::desktop {

void MapSource::Stored::put(std::string_view key, std::span<const std::uint8_t> bytes) {
  git::Oid id;
  if (!git::oid_from_lower_hex(key, id)) {
    others_.insert_or_assign(key, bytes);
    return;
  }
  Entry& e = by_id_.get(id);
  // An empty span may have no address; the entry must still point somewhere.
  static const std::uint8_t kNone = 0;
  e.data = bytes.data() ? bytes.data() : &kNone;
  if (bytes.size() >= kSizeElsewhere) {
    // Too big for the entry's size field: the entry says where to look instead.
    e.size = kSizeElsewhere;
    others_.insert_or_assign(key, bytes);
  } else {
    e.size = static_cast<std::uint32_t>(bytes.size());
  }
}

std::optional<std::span<const std::uint8_t>> MapSource::Stored::find(const git::Oid& id) const {
  const Entry* e = by_id_.find(id);
  if (!e) return std::nullopt;
  if (e->size != kSizeElsewhere) return std::span<const std::uint8_t>(e->data, e->size);
  char key[40];
  id.hex_into(key);
  return others_.find(std::string_view(key, sizeof key))->second;
}

std::optional<std::span<const std::uint8_t>> MapSource::Stored::find(std::string_view key) const {
  if (git::Oid id; git::oid_from_lower_hex(key, id)) return find(id);
  if (const auto it = others_.find(key); it != others_.end()) return it->second;
  return std::nullopt;
}

void MapSource::keep_stored(std::shared_ptr<void> storage, Stored stored) noexcept {
  // An open that runs for a task shows objects opened of those in the map.
  if (TaskControl* task = current_task()) task->set_total(stored.size());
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
  // The open's loads come through here one object at a time: the place to count them and to
  // stop between two of them when the task is cancelled (the object then counts as missing and
  // the open fails; its caller reports the cancel).
  if (TaskControl* task = current_task()) {
    if (task->cancelled()) return std::nullopt;
    task->add_done(1);
  }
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
