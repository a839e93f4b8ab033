#include "guide/guide_documents.h"

#include <algorithm>

#include "guide/guide.h"

namespace solvane {

http::SharedBytes SharedDocuments::get(std::uint64_t version, const std::string& key,
                                       const Build& build) {
  std::promise<http::SharedBytes> promise;
  std::size_t estimate = 0;
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (version > version_) {
        sizes_before_.clear();
        for (const auto& [name, entry] : entries_) {
          if (entry.size != 0) sizes_before_.emplace(name, entry.size);
        }
        entries_.clear();
        version_ = version;
      }
      const auto found = version == version_ ? entries_.find(key) : entries_.end();
      if (found != entries_.end()) {
        found->second.asked = ++asks_;
        const std::shared_future<http::SharedBytes> document = found->second.document;
        lock.unlock();
        return document.get();
      }
      if (building_ < kMostBuildsAtOnce) break;
      build_ended_.wait(lock);
    }
    ++building_;
    ++builds_;
    if (const auto before = sizes_before_.find(key); before != sizes_before_.end()) {
      estimate = before->second;
    }
    // A request made from an older version than the one kept builds for itself alone.
    if (version == version_) {
      entries_.insert_or_assign(key, Entry{promise.get_future().share(), 0, ++asks_});
    }
  }

  http::SharedBytes document;
  std::exception_ptr failure;
  try {
    document = build(estimate);
    promise.set_value(document);
  } catch (...) {
    failure = std::current_exception();
    promise.set_exception(failure);
  }

  {
    const std::lock_guard lock(mutex_);
    --building_;
    const auto built = entries_.find(key);
    if (built != entries_.end() && version == version_ && built->second.size == 0) {
      if (document) {
        // An empty document still counts as built.
        built->second.size = std::max<std::size_t>(document->size(), 1);
        trim(key);
      } else {
        entries_.erase(built);
      }
    }
  }
  build_ended_.notify_all();
  if (failure) std::rethrow_exception(failure);
  return document;
}

std::uint64_t SharedDocuments::builds() const {
  const std::lock_guard lock(mutex_);
  return builds_;
}

void SharedDocuments::trim(const std::string& keep) {
  for (;;) {
    std::size_t kept = 0;
    std::size_t bytes = 0;
    auto oldest = entries_.end();
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (entry->second.size == 0 || entry->first == keep) continue;
      ++kept;
      bytes += entry->second.size;
      if (oldest == entries_.end() || entry->second.asked < oldest->second.asked) oldest = entry;
    }
    if (oldest == entries_.end() || (kept <= kMostKept && bytes <= kMostKeptBytes)) return;
    entries_.erase(oldest);
  }
}

UnixMs guide_feed_hour(UnixMs now) {
  constexpr UnixMs kHourMs = 3'600'000;
  const UnixMs into = now % kHourMs;
  return now - (into < 0 ? into + kHourMs : into);
}

namespace {

constexpr std::string_view kFormNames[] = {"week", "page", "embed", "print", "feed"};

/// What the document is built as of, and the key that names it within a version. The station's
/// texts are part of the key: they change without the schedule changing.
struct Recipe {
  std::string key;
  UnixMs as_of;
};

Recipe recipe_of(const GuideAsk& ask, UnixMs now) {
  const std::string_view form = kFormNames[static_cast<std::size_t>(ask.form)];
  if (ask.form == GuideForm::feed) {
    const UnixMs hour = guide_feed_hour(now);
    return {fmt::format("{}|{}|{}", form, hour, ask.station_name), hour};
  }
  const Date monday = guide_week_monday(ask.week, now);
  std::string key = fmt::format("{}|{}", form, format_date(monday));
  if (ask.form != GuideForm::week) {
    key += fmt::format("|{}|{}|{}", ask.station_name.size(), ask.station_name, ask.tagline);
  }
  return {std::move(key), start_of_day(monday)};
}

std::string build_text(const std::vector<Event>& events, const GuideAsk& ask, UnixMs as_of) {
  if (ask.form == GuideForm::feed) return guide_ics(events, ask.station_name, as_of);
  // Built as of the week's first moment, so the document is the one its key names whenever the
  // build runs.
  const Json week = guide_week(events, 0, as_of);
  if (ask.form == GuideForm::week) return json_dump(week);
  return guide_html(week, {.station_name = ask.station_name,
                           .tagline = ask.tagline,
                           .print = ask.form == GuideForm::print,
                           .embed = ask.form == GuideForm::embed});
}

}  // namespace

http::SharedBytes GuideDocuments::get(const std::shared_ptr<const Schedule>& schedule,
                                      const GuideAsk& ask, UnixMs now,
                                      const std::shared_ptr<http::ByteBudget>& budget) {
  const Recipe recipe = recipe_of(ask, now);
  return documents_.get(schedule->version, recipe.key, [&](std::size_t estimate) {
    return http::share_made(budget, estimate,
                            [&] { return build_text(schedule->events, ask, recipe.as_of); });
  });
}

}  // namespace solvane
