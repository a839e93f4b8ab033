/*
 * Both entry points run move_to_archive inside one store_edit, so a record leaves its list and
 * joins the archive in the same change. For a client, the campaigns are searched first, and a
 * match skips the move.
 */
#include "api/ads_archive.h"

#include <algorithm>

#include "store/store.h"

namespace solvane {
namespace {

void move_to_archive(const Store& store, Json& ads, std::string_view list, std::string_view id,
                     UnixMs now) {
  if (!ads.contains(list)) ads[std::string(list)] = nullptr;
  Json& records = ads[std::string(list)];
  if (!records.is_array()) return;
  const auto found = std::ranges::find_if(records, [&](const Json& record) {
    return record.is_object() && as_text(member(record, "id")) == id;
  });
  if (found == records.end()) return;
  // Taken out before the erase, which invalidates `found`. `records` is not used once "archive"
  // may have been added to `ads`.
  Json record = std::move(*found);
  records.erase(found);
  record["archivedAt"] = now;
  record["list"] = list;
  ensure_array(ads, "archive").push_back(std::move(record));
  store_make_room(store, Doc::ads, ads, "archive");
}

}  // namespace

void ads_archive_removed(Store& store, std::string_view list, std::string_view id, UnixMs now) {
  store_edit(store, Doc::ads, [&](Json& ads) { move_to_archive(store, ads, list, id, now); });
}

bool ads_archive_client(Store& store, std::string_view id, UnixMs now) {
  bool still_booked = false;
  store_edit(store, Doc::ads, [&](Json& ads) {
    still_booked = std::ranges::any_of(elements(member(ads, "campaigns")), [&](const Json& c) {
      return c.is_object() && as_text(member(c, "clientId")) == id;
    });
    if (!still_booked) move_to_archive(store, ads, "clients", id, now);
  });
  // Also true when no client has that id: nothing moved, but no campaign stood in the way.
  return !still_booked;
}

}  // namespace solvane
