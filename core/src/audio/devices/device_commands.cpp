/*
 * Turns plain function calls into commands for the device manager, and its data from and to JSON.
 * Requests that need an answer go through `ask`, which sends a promise along and waits for its
 * future up to a time limit; each caller then puts its own empty or "timeout" result in place of a
 * missing answer. Closing an input sends its command without waiting.
 */
#include "audio/devices/device_commands.h"

#include <algorithm>

#include "base/clock.h"
#include "base/json.h"

namespace solvane {
namespace {

constexpr auto kListTimeout = 8s;
constexpr auto kRoutingTimeout = 15s;
constexpr auto kOpenInputTimeout = 10s;
// Pairs count from 0, so this one is channels 14 and 15; a setting of 20 is read as 7.
constexpr std::uint64_t kLastPair = 7;
// In the order of the `aux` arrays, since the same index is used for both.
constexpr std::array<std::string_view, kAuxCount> kAuxKeys{"speakers", "cue", "mixMinus"};

/// Nothing when the time is up, or the command was dropped unanswered.
template <class Command>
auto ask(DeviceCommands& commands, Command command, Duration timeout) {
  // Taken first, because the promise moves away with the command.
  auto reply = command.reply.get_future();
  std::optional<decltype(reply.get())> answer;
  // A failed send skips the wait. A command destroyed unanswered breaks its promise, which ends
  // the wait early and makes `get` throw.
  if (commands.send(std::move(command)) && reply.wait_for(timeout) == std::future_status::ready) {
    try {
      answer = reply.get();
    } catch (const std::future_error&) {
      answer.reset();
    }
  }
  return answer;
}

OutputRoute read_route(const Json& devices, std::string_view key) {
  // The key "cue" reads the name from "cue" and the pair from "cuePair".
  return {text_at(devices, key), std::min(uint_at(devices, fmt::format("{}Pair", key)), kLastPair)};
}

Json devices_to_json(const std::vector<DeviceInfo>& devices) {
  Json list = Json::array();
  for (const DeviceInfo& device : devices) {
    list.push_back({{"name", device.name},
                    {"channels", device.channels},
                    {"rate", device.rate},
                    {"default", device.is_default}});
  }
  return list;
}

std::string outcome_text(const Result<std::string>& outcome) {
  return outcome ? *outcome : "ERROR: " + outcome.error();
}

}  // namespace

DeviceList audio_devices_list(DeviceCommands& commands) {
  return ask(commands, ListDevices{}, kListTimeout).value_or(DeviceList{});
}

RoutingResult audio_routing_apply(DeviceCommands& commands, AudioRouting routing) {
  // Stands for all four outputs, also when the manager is gone rather than slow.
  const Failure late = fail("timeout");
  return ask(commands, ApplyRouting{{}, std::move(routing)}, kRoutingTimeout)
      .value_or(RoutingResult{late, {late, late, late}});
}

Result<InputFormat> audio_input_open(DeviceCommands& commands, std::string name,
                                     std::uint32_t input_id) {
  if (auto answer = ask(commands, OpenInput{{}, std::move(name), input_id}, kOpenInputTimeout)) {
    return *answer;
  }
  // Should the device still open, nobody would ever use or close it.
  audio_input_close(commands, input_id);
  return fail("timeout");
}

void audio_input_close(DeviceCommands& commands, std::uint32_t input_id) {
  commands.send(CloseInput{input_id});
}

AudioRouting audio_routing_from_settings(const Json& devices, bool no_audio) {
  AudioRouting routing{read_route(devices, "main")};
  // The main output still needs a clock, so it gets the name that selects the internal one, while
  // an empty name is enough to leave an auxiliary output unused. The pairs stay as read.
  if (no_audio) routing.main.name = kNoDevice;
  for (std::size_t i = 0; i < kAuxCount; ++i) {
    routing.aux[i] = read_route(devices, kAuxKeys[i]);
    if (no_audio) routing.aux[i].name.clear();
  }
  return routing;
}

Json device_list_to_json(const DeviceList& list) {
  return {{"inputs", devices_to_json(list.inputs)},
          {"outputs", devices_to_json(list.outputs)},
          {"host", list.host}};
}

Json device_status_to_json(const DeviceStatus& status) {
  Json inputs = Json::object();
  // JSON keys are text, so input 3 appears under "3".
  for (const auto& [id, name] : status.inputs) inputs.emplace(std::to_string(id), name);
  // Bound by position: speakers, cue, mix-minus. The last is called "mm" here, but "mixMinus" in
  // the settings and in the routing result.
  const auto& [speakers, cue, mix_minus] = status.aux;
  return {{"main", status.main},
          {"main_ok", status.main_ok},
          {"main_channels", status.main_channels},
          {"speakers", speakers},
          {"cue", cue},
          {"mm", mix_minus},
          {"cue_ok", status.cue_ok},
          {"last_error", status.last_error},
          {"inputs", std::move(inputs)}};
}

// After a timeout "main", "speakers", "cue" and "mixMinus" each read "ERROR: timeout".
Json routing_result_to_json(const RoutingResult& result) {
  Json texts = {{"main", outcome_text(result.main)}};
  for (std::size_t i = 0; i < kAuxCount; ++i)
    texts.emplace(kAuxKeys[i], outcome_text(result.aux[i]));
  return texts;
}

}  // namespace solvane
