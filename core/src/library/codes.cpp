/*
 * Derives ids from paths and hands out codes built from a category's prefix and a number. A new
 * code looks up its category, creating it with a prefix of its own if needed, and raises the
 * counter kept for that prefix. Renumbering rewrites the codes of one category and then sets the
 * counter so that later codes follow on. Functions that take the database itself run under a lock
 * their caller holds; those that take the library state lock it themselves and mark it changed
 * after letting go.
 */
#include "library/codes.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "base/crypto.h"
#include "base/json.h"
#include "base/numbers.h"
#include "base/text.h"

namespace solvane {
namespace {

// Ids are keys of stored tracks, so another length would leave existing tracks unmatched by their
// paths.
constexpr std::size_t kIdDigits = 14;
constexpr std::size_t kLongestPrefix = 5;
constexpr std::size_t kLongestColor = 9;
constexpr int kLastNumberedPrefix = 998;

std::vector<std::u32string> words_of(std::string_view name) {
  std::vector<std::u32string> words;
  bool in_word = false;
  for (const char32_t c : to_code_points(name)) {
    const bool was_in_word = std::exchange(in_word, is_alphanumeric(c));
    // A word is opened only together with its first character, so no word is empty and taking
    // `words[0][0]` is sound.
    if (in_word && !was_in_word) words.emplace_back();
    if (in_word) words.back() += c;
  }
  return words;
}

/// Best first: "Gospel Hits" offers GH, GP, GO and GOS.
std::vector<std::u32string> prefix_candidates(std::string_view name) {
  const std::vector<std::u32string> words = words_of(name);
  std::vector<std::u32string> candidates;
  if (words.size() >= 2) {
    // Initials of the first two words, or of three when there are that many: "Top Ten Hits" offers
    // TTH and not TT.
    candidates.push_back({words[0][0], words[1][0]});
    if (words.size() >= 3) candidates.back() += words[2][0];
  }
  if (!words.empty() && words[0].size() >= 2) {
    const std::u32string& first = words[0];
    // The first letter and the middle one: "Gospel" has six letters, so index 3 gives P.
    candidates.push_back({first[0], first[first.size() / 2]});
    candidates.push_back(first.substr(0, 2));
    candidates.push_back(first.substr(0, 3));
  }
  // Also the only candidate for a name without letters or digits.
  candidates.emplace_back(U"CAT");
  return candidates;
}

/// By a category other than `owner`, when one is named.
bool is_prefix_taken(const LibDb& db, std::string_view prefix,
                     std::optional<std::string_view> owner = std::nullopt) {
  // Without an owner the first test holds for every entry, so all categories are compared.
  return std::ranges::any_of(db.categories, [&](const auto& entry) {
    return entry.first != owner && entry.second.prefix == prefix;
  });
}

std::string free_prefix(const LibDb& db, std::string_view name) {
  for (const std::u32string& candidate : prefix_candidates(name)) {
    std::string prefix = to_upper(to_utf8(candidate));
    if (!is_prefix_taken(db, prefix)) return prefix;
  }
  for (int number = 1; number <= kLastNumberedPrefix; ++number) {
    std::string prefix = fmt::format("C{}", number);
    if (!is_prefix_taken(db, prefix)) return prefix;
  }
  return "X";
}

std::string typed_prefix(std::string_view typed) {
  std::string prefix = to_upper(typed);
  // Dropping all but ASCII letters and digits keeps out the dash that separates prefix and number
  // in a code. The cut comes afterwards, so only kept characters count: "rock & roll" gives ROCKR.
  std::erase_if(prefix, [](char c) { return !is_ascii_alphanumeric(c); });
  return prefix.substr(0, kLongestPrefix);
}

std::string format_code(std::string_view prefix, std::uint32_t number) {
  // Four digits are a minimum: 7 gives "GH-0007" and 12345 gives "GH-12345".
  return fmt::format("{}-{:04}", prefix, number);
}

std::optional<std::uint32_t> number_in_code(std::string_view code, std::string_view prefix) {
  const auto parts = split_once(code, "-");
  // The whole part before the dash must match, so "GH-0001" does not count for the prefix "G".
  if (!parts || parts->first != prefix) return std::nullopt;
  return parse_integer<std::uint32_t>(parts->second);
}

std::vector<std::string> ids_by_artist_and_title(const std::vector<TrackRef>& tracks,
                                                 const std::string& category) {
  std::vector<std::pair<std::string, std::string>> sorted;
  for (const TrackRef& track : tracks) {
    if (track->category != category || track->detached) continue;
    // The separator sorts below printable characters, so all of "abba" comes before "abba
    // tribute", whatever the titles. The id settles ties, which makes the order repeatable.
    sorted.emplace_back(to_lower(track->artist) + '\x01' + to_lower(track->title), track->id);
  }
  std::ranges::sort(sorted);
  std::vector<std::string> ids;
  ids.reserve(sorted.size());
  for (auto& [key, id] : sorted) ids.push_back(std::move(id));
  return ids;
}

void set_code(LibDb& db, const Track& track, const std::string& code) {
  if (track.code != code) db.tracks.edit(track, [&](Track& coded) { coded.code = code; });
}

void renumber(LibDb& db, const std::string& prefix, const std::vector<std::string>& ids) {
  const std::unordered_set<std::string_view> renumbered(ids.begin(), ids.end());
  std::set<std::uint32_t> held;
  // Codes with this prefix can sit on tracks outside the list: detached ones, or ones that have
  // moved to another category. Their numbers must not be given twice.
  for (const TrackRef& track : db.tracks.all()) {
    if (renumbered.contains(track->id)) continue;
    if (const auto number = number_in_code(track->code, prefix)) held.insert(*number);
  }
  std::uint32_t number = 0;
  // With number 2 held elsewhere, three tracks get 1, 3 and 4.
  for (const std::string& id : ids) {
    ++number;
    while (held.contains(number)) ++number;
    set_code(db, *db.tracks.find(id), format_code(prefix, number));
  }
  // The counter ends at the highest number in use, whoever holds it. Three tracks numbered 1 to 3
  // beside a held 9 leave it at 9, and the next code takes 10.
  db.counters[prefix] = held.empty() ? number : std::max(number, *held.rbegin());
}

}  // namespace

std::string track_id_for_path(std::string_view path) {
  std::string plain = to_lower(utf8_lossy(path));
  std::ranges::replace(plain, '\\', '/');
  return sha1_hex(plain).substr(0, kIdDigits);
}

std::string library_category_prefix(LibDb& db, const std::string& name, TrackKind kind) {
  // An existing category keeps its own kind; the one passed in matters only for a new category.
  if (const auto found = db.categories.find(name); found != db.categories.end()) {
    return found->second.prefix;
  }
  const Category category{.name = name,
                          .prefix = free_prefix(db, name),
                          .kind = kind,
                          .order = static_cast<std::int32_t>(db.categories.size())};
  db.categories.emplace(name, category);
  return category.prefix;
}

std::string library_next_code(LibDb& db, const std::string& category, TrackKind kind) {
  const std::string prefix = library_category_prefix(db, category, kind);
  // A prefix seen for the first time starts from 0, so its first code is 0001. Categories do not
  // have counters of their own: the count belongs to the prefix.
  return format_code(prefix, ++db.counters[prefix]);
}

void library_assign_codes(LibraryState& library) {
  {
    const auto db = library.db.lock();
    // Collected first, because giving codes edits the very collection that is searched here.
    std::vector<TrackRef> uncoded;
    std::ranges::copy_if(db->tracks.all(), std::back_inserter(uncoded),
                         [](const TrackRef& track) { return track->code.empty(); });
    if (uncoded.empty()) return;
    // Sorting by id makes the numbers independent of the order in which the tracks are stored.
    std::ranges::sort(uncoded, {}, &Track::id);
    for (const TrackRef& track : uncoded) {
      set_code(*db, *track, library_next_code(*db, track->category, track->kind));
    }
  }
  library_mark_changed(library);
}

Result<> library_edit_category(LibraryState& library, const std::string& name, const Json& patch) {
  {
    const auto db = library.db.lock();
    const auto found = db->categories.find(name);
    if (found == db->categories.end()) return fail("No such category");
    Category& category = found->second;
    // The prefix is the only part that can be refused, and it is handled before anything is
    // written, so a failed edit leaves the category as it was.
    if (const auto typed = as_text(member(patch, "prefix"))) {
      const std::string prefix = typed_prefix(*typed);
      if (prefix.empty()) return fail("Prefix needs letters or numbers");
      // The category's own name is passed so that sending its present prefix again is not a clash.
      if (is_prefix_taken(*db, prefix, std::string_view(name))) {
        return fail("Prefix {} is already used by another category", prefix);
      }
      category.prefix = prefix;
    }
    if (const auto color = as_text(member(patch, "color"))) {
      category.color = first_chars(*color, kLongestColor);
    }
    if (const auto order = as_int(member(patch, "order"))) {
      category.order = saturate_cast<std::int32_t>(static_cast<double>(*order));
    }
  }
  library_mark_changed(library);
  return {};
}

Result<std::size_t> library_renumber_category(LibraryState& library, const std::string& name) {
  // Sorting is slow and done without the lock. A track that joins meanwhile keeps its code.
  const std::vector<std::string> ids = ids_by_artist_and_title(library_tracks(library), name);
  {
    const auto db = library.db.lock();
    const auto found = db->categories.find(name);
    if (found == db->categories.end()) return fail("No such category");
    renumber(*db, found->second.prefix, ids);
  }
  library_mark_changed(library);
  return ids.size();
}

}  // namespace solvane
