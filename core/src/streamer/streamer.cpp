#include "streamer/streamer.h"

#include "store/store.h"
#include "streamer/command_lines.h"
#include "streamer/titles.h"

namespace solvane {
namespace {

/// A stream's child ends at once; a recording gets this long on top of its grace to close.
constexpr auto kSupervisorEnd = 2s;

const Json* find_output(const Json::array_t& items, std::string_view id) {
  for (const Json& item : items) {
    if (as_text(member(item, "id")) == id) return &item;
  }
  return nullptr;
}

/// Reads the document in place: no copy of every item under the running map's hold.
bool output_listed(const Store& store, std::string_view id) {
  const auto outputs = store_view(store, Doc::outputs);
  const Json& items = member(*outputs, "items");
  return items.is_array() && find_output(items.get_ref<const Json::array_t&>(), id) != nullptr;
}

bool is_record(const Json& item) { return text_at(item, "type") == "record"; }

}  // namespace

Json::array_t outputs_items(const Store& store) {
  // The view is held: a reference into it would outlive the statement, and a save in between
  // would free the document under it.
  const auto outputs = store_view(store, Doc::outputs);
  const Json& items = member(*outputs, "items");
  return items.is_array() ? items.get<Json::array_t>() : Json::array_t{};
}

Result<Json> output_start(const std::shared_ptr<Streamer>& streamer, std::string_view id) {
  const Json::array_t items = outputs_items(streamer->links.store);
  const Json* const found = find_output(items, id);
  if (found == nullptr) return fail("Unknown output");
  const Json& item = *found;
  const auto ffmpeg = streamer->ffmpeg.copy();
  if (!ffmpeg) return Failure(std::string(kNoFfmpeg));

  const std::string name = text_at(item, "name", "Output");
  std::shared_ptr<OutputState> state;
  {
    const auto running = streamer->running.lock();
    if (const auto entry = running->find(id); entry != running->end() && entry->second->want) {
      return output_status_json(*entry->second);
    }
    // Looked for again under the hold: a removal that took the output out of the document after
    // the first look stops it only after this start, so nothing runs on for an output gone.
    if (!output_listed(streamer->links.store, id)) return fail("Unknown output");
    state = output_state_new(std::string(id), name);
    (*running)[std::string(id)] = state;
    // Under the same hold: two starts of one output cannot both find it stopped.
    ffmpeg_supervise_spawn(
        state,
        SuperviseSpec{
            .ffmpeg = *ffmpeg,
            .working_folder = streamer->links.temp_dir,
            .source = &streamer->links.feeds,
            .feed =
                text_at(item, "source") == "return" ? FeedKind::return_feed : FeedKind::programme,
            .builder = output_command_builder(streamer, std::string(id)),
            .log = streamer->links.log,
            .changed = streamer->links.changed,
            .finishes_on_end_of_input = is_record(item),
            .goes_live = [streamer, id = std::string(id)] { output_send_title(*streamer, id); },
        });
  }
  if (streamer->links.changed) streamer->links.changed();
  streamer->links.log(fmt::format("{}: starting", text_at(item, "name")));
  return output_status_json(*state);
}

void output_stop(Streamer& streamer, std::string_view id) {
  {
    const auto running = streamer.running.lock();
    const auto entry = running->find(id);
    if (entry == running->end()) return;
    child_kill(*entry->second);
    streamer.links.log(fmt::format("{}: stopped", entry->second->name));
  }
  if (streamer.links.changed) streamer.links.changed();
}

Json::array_t outputs_start_all(const std::shared_ptr<Streamer>& streamer, bool record) {
  Json::array_t started;
  for (const Json& item : outputs_items(streamer->links.store)) {
    const bool selected =
        record ? is_record(item) : member(item, "enabled") != Json(false) && !is_record(item);
    if (!selected) continue;
    const std::string id = text_at(item, "id");
    auto status = output_start(streamer, id);
    started.push_back(status ? std::move(*status) : Json{{"id", id}, {"error", status.error()}});
  }
  return started;
}

void outputs_stop_all(Streamer& streamer, bool record) {
  // The running map, not the document: a child whose output was edited or removed meanwhile is
  // still ended.
  bool stopped = false;
  {
    const auto running = streamer.running.lock();
    for (const auto& [id, state] : *running) {
      if (state->finishes_on_end_of_input != record || !state->want) continue;
      child_kill(*state);
      streamer.links.log(fmt::format("{}: stopped", state->name));
      stopped = true;
    }
  }
  if (stopped && streamer.links.changed) streamer.links.changed();
}

void outputs_start_auto(const std::shared_ptr<Streamer>& streamer) {
  for (const Json& item : outputs_items(streamer->links.store)) {
    if (member(item, "autoStart") != Json(true)) continue;
    if (const auto started = output_start(streamer, text_at(item, "id")); !started) {
      streamer->links.log(fmt::format("{}: {}", text_at(item, "name"), started.error()));
    }
  }
}

Json outputs_status_list(const Streamer& streamer) {
  Json list = Json::object();
  const auto running = streamer.running.lock();
  for (const auto& [id, state] : *running) list[id] = output_status_json(*state);
  return list;
}

bool outputs_on_air(const Streamer& streamer) {
  const auto running = streamer.running.lock();
  for (const auto& [id, state] : *running) {
    if (state->want) return true;
  }
  return false;
}

void outputs_shutdown(Streamer& streamer, Duration grace) {
  std::vector<std::shared_ptr<OutputState>> ending;
  {
    const auto running = streamer.running.lock();
    for (const auto& [id, state] : *running) {
      child_kill(*state);
      ending.push_back(state);
    }
  }
  // Builders read the store and the vault, so no supervisor may outlive the studio's state.
  const Instant until = monotonic_now() + grace + kSupervisorEnd;
  for (const auto& state : ending) {
    const Instant now = monotonic_now();
    child_wait_ended(*state, now < until ? until - now : Duration::zero());
  }
}

}  // namespace solvane
