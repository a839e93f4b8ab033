#include "broadcast/hls_segments.h"

namespace solvane {

std::optional<http::SharedBytes> HlsSegments::read(std::string_view name,
                                                   std::shared_ptr<http::ByteBudget> budget) {
  const fs::path path = folder_ / to_path(std::string(name));
  const auto info = file_info(path);
  if (!info || !is_file(path)) return std::nullopt;
  const auto same = [&](const Known& known) {
    return known.info.size == info->size && known.info.modified == info->modified;
  };
  // Read under the lock, which nothing but these requests takes: a crowd that asks for a new
  // segment at once then waits for one read of a small file instead of each making a copy.
  const auto known = known_.lock();
  const auto found = known->find(name);
  if (found != known->end() && same(found->second)) {
    if (auto bytes = found->second.bytes.lock()) return bytes;
  }
  // The room before the read, so that a segment is never read for nothing.
  http::HeldBytes room(std::move(budget), nullptr);
  if (!room.resize(info->size)) return http::SharedBytes();
  auto content = read_file(path);
  if (!content) return std::nullopt;
  http::SharedBytes bytes = http::share_counted(std::move(*content), std::move(room));
  if (!bytes) return bytes;
  std::erase_if(*known, [](const auto& entry) { return entry.second.bytes.expired(); });
  known->insert_or_assign(std::string(name), Known{*info, bytes});
  return bytes;
}

}  // namespace solvane
