// The past sessions, as their session files describe them.
#include <algorithm>

#include "base/text.h"
#include "recorder/recorder.h"
#include "recorder/settings.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::size_t kLongestSessionName = 100;

std::uint64_t track_bytes(const fs::path& folder, const Json& session) {
  std::uint64_t size = 0;
  const auto add = [&](const Json& name) {
    const auto file = as_text(name);
    if (!file || !is_track_file_name(*file)) return;
    if (const auto info = file_info(folder / to_path(*file))) size += info->size;
  };
  for (const Json& track : elements(member(session, "tracks"))) {
    add(member(track, "file"));
    // The continuations of a track whose encoder was killed.
    for (const Json& part : elements(member(track, "parts"))) add(part);
  }
  return size;
}

std::optional<std::string> running_id(Recorder& recorder) {
  const auto slot = recorder.session.lock();
  if (!*slot) return std::nullopt;
  return (*slot)->id;
}

/// Gives the running session the name when the folder is its own.
bool rename_running(Recorder& recorder, const fs::path& folder, const std::string& name) {
  const auto slot = recorder.session.lock();
  if (!*slot || (*slot)->folder.lexically_normal() != folder.lexically_normal()) return false;
  (*slot)->name = name;
  return true;
}

}  // namespace

Json recordings_list(Recorder& recorder) {
  const fs::path folder = recordings_folder(recorder.links.store, recorder.links.data_dir);
  const std::optional<std::string> running = running_id(recorder);
  std::vector<Json> entries;
  for (const fs::path& entry : list_folder(folder)) {
    const auto text = read_file(entry / "session.json");
    if (!text) continue;
    auto session = json_parse(*text);
    if (!session || !session->is_object()) continue;
    Json& listed = *session;
    listed["size"] = track_bytes(entry, listed);
    listed["dir"] = to_text(entry.filename());
    // A session that no stop marked done was cut short, unless it is the one recording now.
    const auto id = as_text(member(listed, "id"));
    if (text_at(listed, "state") == "recording" && (!id || id != running)) {
      listed["state"] = "interrupted";
    }
    entries.push_back(std::move(listed));
  }
  std::ranges::stable_sort(entries, std::greater<>(), [](const Json& entry) {
    return as_int(member(entry, "started")).value_or(0);
  });
  if (entries.size() > kMostRecordingsListed) entries.resize(kMostRecordingsListed);
  return entries;
}

Result<> recording_rename(Recorder& recorder, std::string_view dir, std::string_view name) {
  // ":" would name a drive or a stream of another file on some systems.
  if (contains(dir, "..") || contains(dir, "/") || contains(dir, "\\") || contains(dir, ":")) {
    return fail("bad name");
  }
  const fs::path folder =
      recordings_folder(recorder.links.store, recorder.links.data_dir) / to_path(dir);
  const fs::path file = folder / "session.json";
  const auto text = read_file(file);
  if (!text) return Failure(text.error());
  auto session = json_parse(*text);
  if (!session) return Failure(session.error());
  if (!session->is_object()) return fail("The session file holds no session");

  const std::string new_name = first_chars(trim(name), kLongestSessionName);
  if (rename_running(recorder, folder, new_name)) {
    // The running session's own file is newer than what lies on the disk.
    return recorder_save_session(recorder);
  }
  (*session)["name"] = new_name;
  const std::lock_guard writer(recorder.writing);
  return replace_file(file, json_dump_pretty(*session));
}

}  // namespace solvane
