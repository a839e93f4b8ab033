#pragma once

// The saved playlists as the "playlists" document holds them. Any thread may call these.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/built_once.h"
#include "base/clock.h"
#include "base/guarded.h"
#include "base/json_fwd.h"
#include "store/store.h"

namespace solvane {

/// One version of the "playlists" document, with each record held as its JSON text: the records'
/// trees would take ten times as much, and a save replaces one record without copying the others.
/// Never changed once it is shared.
struct PlaylistsPicture {
  using Record = std::shared_ptr<const std::string>;

  /// The store's version of the document that it shows.
  std::uint64_t version = 0;
  /// Each playlist by its id, in the document's order.
  std::map<std::string, Record, std::less<>> items;
  /// Removed playlists with their "removedAt", oldest first, when the document keeps them.
  std::vector<Record> recycle;
  bool keeps_removed = true;
  /// The document's other members, as they were read.
  std::shared_ptr<const Json> rest;

  /// The text of the "items" object, as the screens get it, and its size.
  std::string items_text() const;
  void append_items(std::string& text) const;
  std::size_t items_size() const;
  /// The document's text, as `json_dump` writes it, and its size.
  std::string document_text() const;
  std::size_t document_size() const;
};

/// The saved playlists, read from the store once and held there as their text from then on.
class Playlists {
 public:
  explicit Playlists(Store& store) : store_(store) {}

  /// The playlists as they are now. A document replaced in the store from elsewhere (a restored
  /// backup) is read again.
  std::shared_ptr<const PlaylistsPicture> now();

  /// Stores what a screen sent, with defaults and limits applied, and gives the stored record. It
  /// replaces the playlist with the same id; without a usable id it gets a new one.
  Json save(const Json& sent, UnixMs now);

  /// Moves a playlist to the recycle list, where it stays for good, unless a request needs the
  /// room of the oldest ones to stay within the document's bound.
  void remove(const std::string& id, UnixMs now);

  /// One playlist; null when there is none with that id.
  Json by_id(std::string_view id);

  /// Runs `send` with the playlists as they are now, after a change. Changes made while it runs
  /// are sent together by one more run once it is done, so that many at once send few.
  void publish(const std::function<void(const PlaylistsPicture&)>& send);

  /// The text of the "items" object, made once for each version and shared by whoever asks while
  /// it stands (`PlaylistsPicture::items_text`).
  BuiltOnce shared_items;

 private:
  /// Under `writing_`.
  std::shared_ptr<const PlaylistsPicture> current();
  void put(std::shared_ptr<PlaylistsPicture> next);

  Store& store_;
  /// Makes the writers take turns, so that no change is lost to another made at the same time.
  std::mutex writing_;
  Guarded<std::shared_ptr<const PlaylistsPicture>> picture_;

  struct Publishing {
    bool sending = false;
    bool again = false;
  };
  Guarded<Publishing> publishing_;
};

}  // namespace solvane
