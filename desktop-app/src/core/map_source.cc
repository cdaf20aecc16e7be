#include "vantrel_desktop/core/map_source.h"

namespace vantrel::desktop {

void MapSource::keep_stored(std::shared_ptr<void> storage, StoredViews stored) noexcept {
  storage_ = std::move(storage);
  stored_ = std::move(stored);
}

std::optional<std::span<const std::uint8_t>> MapSource::lend_object(std::string_view key) const {
  // Exact bytes: no case folding, no trimming.
  if (!objects.empty()) {
    if (const auto it = objects.find(key); it != objects.end()) return std::span<const std::uint8_t>(it->second);
  }
  if (!stored_.empty()) {
    if (const auto it = stored_.find(key); it != stored_.end()) return it->second;
  }
  return std::nullopt;
}

std::expected<std::optional<std::vector<std::uint8_t>>, git::GitError> MapSource::get_object(
    std::string_view key) const {
  const auto bytes = lend_object(key);
  if (!bytes) return std::nullopt;
  return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace vantrel::desktop
