/*
 * Turns device commands into open streams and tells the engine about them. run waits for a
 * command; handle first serves a due retry of the main output, then applies the command or, when
 * none came, compares the open streams with the host's device lists. A routing settles the main
 * output before the aux outputs, since an aux on the same card becomes a channel pair of the main
 * stream instead of a stream of its own. The lose functions close a stream and update the shared
 * status; retry_main and reopen_inputs bring back the main output and the inputs.
 */
#include "audio/devices/device_manager.h"

#include "audio/devices/test_tone.h"
#include "audio/engine.h"
#include "base/log.h"
#include "platform/thread.h"

namespace solvane {
namespace {

constexpr std::string_view kInternalClock = "internal clock";
constexpr std::string_view kDeviceLost = "internal clock (device lost)";
// Indexed by the same k as the aux routes of a routing and the pairs array in route, so the three
// orders must agree.
constexpr std::array<AuxOutput, kAuxCount> kAuxOutputs{AuxOutput::speakers, AuxOutput::cue,
                                                       AuxOutput::mix_minus};

// Pairs count from 0 but are shown as outputs counted from 1: pair 0 gives "outputs 1-2", pair 2
// gives "outputs 5-6".
std::string outputs_text(std::size_t pair) {
  return fmt::format("outputs {}-{}", 2 * pair + 1, 2 * pair + 2);
}

}  // namespace

DeviceManager::DeviceManager(SoundHostFactory make_host, DeviceManagerLinks links)
    : make_host_(std::move(make_host)), links_(std::move(links)) {}

// Dropping tones_ alone would leave the flags of running tones set, as each tone shares its flag;
// close_all clears them first.
DeviceManager::~DeviceManager() { close_all(); }

void DeviceManager::run() {
  while (running_) {
    auto command = links_.commands.receive_for(kWait);
    // A closed channel that yields nothing would look like an idle pass for good; as a Shutdown it
    // ends the loop and closes the streams.
    if (!command && links_.commands.is_closed()) command = Shutdown{};
    // One command that throws must not leave the studio without anyone to open its cards.
    run_logging_exceptions("solvane-audio-host",
                           [&] { handle(std::move(command), monotonic_now()); });
  }
}

bool DeviceManager::handle(std::optional<DeviceCommand> command, Instant now) {
  // Retries are only looked at once per pass, so they can run late: with idle passes 2 s apart,
  // one due after 3 s runs on the pass at about 4 s.
  if (retry_at_ && now >= *retry_at_) retry_main(now);
  if (command) {
    std::visit([&](auto& variant) { apply(variant, now); }, *command);
  } else {
    // Some systems move a stream elsewhere, silently, when its device goes.
    check_devices(now);
  }
  return running_;
}

// Null when no sound system can be had; host_error_ then holds the reason for the caller to pass
// on. A failure is not remembered as final: the next call runs the factory again.
SoundHost* DeviceManager::host() {
  if (!host_) {
    auto made = make_host_();
    if (made) {
      host_ = std::move(*made);
      host_error_.clear();
      host_->watch_devices(report_trouble());
    } else {
      host_error_ = made.error();
    }
  }
  return host_.get();
}

std::function<void()> DeviceManager::report_trouble() {
  // Only queues a command, so a stream or host may call it from its own thread while the streams
  // are still touched by the manager's thread alone. It captures the channel, not the manager, and
  // so may outlive the manager.
  return [&commands = links_.commands] { commands.send(CheckDevices{}); };
}

void DeviceManager::send(EngineCommand command) { links_.engine_commands.send(std::move(command)); }

void DeviceManager::changed() {
  if (links_.changed) links_.changed();
}

void DeviceManager::apply(ListDevices& command, Instant /*now*/) {
  DeviceList list;
  if (SoundHost* const sound = host()) {
    list.host = sound->name();
    for (const Direction direction : {Direction::input, Direction::output}) {
      const auto fallback = sound->default_device(direction);
      const std::string default_name = fallback ? fallback->name.value_or("") : "";
      auto& entries = direction == Direction::input ? list.inputs : list.outputs;
      if (const auto devices = sound->devices(direction)) {
        for (const HostDevice& device : *devices) {
          // A device without a single usable configuration could not be opened, so it is not
          // offered.
          if (device.ranges.empty()) continue;
          if (auto info = device_info(device, default_name)) entries.push_back(std::move(*info));
        }
      }
    }
  }
  // Added even when there is no host or a listing failed, so the list of inputs is never empty.
  list.inputs.push_back({std::string(kTestToneInput), kSampleRate, 2, false});
  command.reply.set_value(std::move(list));
}

Result<MainOpened> DeviceManager::open_main(const MainRequest& request) {
  close_main();
  // Stored before anything can fail, because retry_main repeats this request.
  main_request_ = request;
  if (request.name == kNoDevice) {
    return MainOpened{{}, std::string(kInternalClock), "", 2};
  }
  SoundHost* const sound = host();
  if (sound == nullptr) return Failure(host_error_);
  return open_main_output(*sound, request.name, request.wanted, links_.engine, report_trouble());
}

void DeviceManager::apply(ApplyRouting& command, Instant now) {
  last_routing_ = command.routing;
  // The requester may have given up waiting: the routing holds all the same, and the answer is
  // let go unread.
  command.reply.set_value(route(command.routing, now));
}

RoutingResult DeviceManager::route(const AudioRouting& routing, Instant now) {
  const std::string name =
      routing.main.name.empty() ? std::string(kDefaultDevice) : routing.main.name;
  SoundHost* const sound = name == kNoDevice ? nullptr : host();
  // The main device's real name. Asking for the default and naming that same card lead to one name
  // here, so an aux is recognised as sharing the card either way. Without a readable name no aux
  // counts as sharing it.
  std::optional<std::string> held;
  if (sound != nullptr) {
    if (const auto device = find_device(*sound, name, Direction::output)) held = device->name;
  }
  std::array<bool, kAuxCount> on_main{};
  std::size_t largest_pair = routing.main.pair;
  for (std::size_t k = 0; k < kAuxCount; ++k) {
    const std::string& aux_name = routing.aux[k].name;
    if (held && !aux_name.empty()) {
      const auto device = find_device(*sound, aux_name, Direction::output);
      on_main[k] = device && device->name == held;
    }
    if (on_main[k]) largest_pair = std::max(largest_pair, routing.aux[k].pair);
  }
  // Enough channels for the highest pair used on the main card: main on pair 0 and cue on pair 2
  // of the same card ask for 2 * 2 + 2 = 6.
  const MainRequest request{name, static_cast<std::uint16_t>(2 * largest_pair + 2)};

  RoutingResult result;
  // An unchanged, working main stream is left alone, so that changing an aux on another card does
  // not interrupt it. A higher pair on the main card changes the wanted count and opens it anew.
  const bool keep = main_ && !main_->broken() && request.name == main_request_.name &&
                    request.wanted == main_request_.wanted;
  if (keep) {
    result.main = links_.status.lock()->main;
  } else if (auto opened = open_main(request)) {
    result.main = use_main(std::move(*opened));
  } else {
    main_device_name_.clear();
    {
      const auto status = links_.status.lock();
      status->main = kInternalClock;
      status->main_ok = false;
      status->last_error = opened.error();
    }
    if (request.name != kNoDevice) retry_at_ = now + kRetry;
    result.main = Failure(opened.error());
  }

  const std::uint16_t reported = links_.status.lock()->main_channels;
  // At least 2, so pair 0 exists in any case. A pair fits when its second channel does: with 4
  // channels pair 1 fits (3 < 4), while pair 2 does not (5 < 4 fails) and a main output asking for
  // it falls back to pair 0.
  const std::size_t channels = reported >= 3 ? reported : 2;
  const std::size_t main_pair = 2 * routing.main.pair + 1 < channels ? routing.main.pair : 0;
  SetMainRouting main_routing{.main_pair = main_pair};
  std::array<std::optional<std::size_t>*, kAuxCount> pairs{
      &main_routing.speakers_pair, &main_routing.cue_pair, &main_routing.mix_minus_pair};
  for (std::size_t k = 0; k < kAuxCount; ++k) {
    const std::size_t pair = routing.aux[k].pair;
    // A pair that is missing or already carries the main output stays unset here; route_aux gives
    // the requester the reason.
    if (on_main[k] && 2 * pair + 1 < channels && pair != main_pair) *pairs[k] = pair;
  }
  send(main_routing);

  for (std::size_t k = 0; k < kAuxCount; ++k) {
    result.aux[k] = route_aux(k, routing.aux[k], on_main[k], main_pair, channels);
    const auto status = links_.status.lock();
    status->aux[k] = result.aux[k] ? *result.aux[k] : "";
    // An aux that is off also returns a value, so success alone does not mean that there is a cue
    // output.
    if (k == kCueAux) status->cue_ok = result.aux[k].has_value() && !routing.aux[k].name.empty();
  }
  return result;
}

// Returns the text to show for one aux, or why it has no output. An aux that is off or on the main
// card gives up its own stream; one on another card keeps its stream if the route is the same, or
// else gets a new one.
Result<std::string> DeviceManager::route_aux(std::size_t k, const OutputRoute& wanted, bool on_main,
                                             std::size_t main_pair, std::size_t channels) {
  const AuxRoute route{wanted.name, wanted.pair, on_main};
  if (wanted.name.empty() || on_main) {
    close_aux(k);
    aux_routes_[k] = wanted.name.empty() ? AuxRoute{} : route;
    send(SetAuxOutput{kAuxOutputs[k], std::nullopt});
    if (wanted.name.empty()) return "off";
    if (wanted.pair == main_pair) {
      return fail("{} are already the main output — pick another pair", outputs_text(main_pair));
    }
    if (2 * wanted.pair + 1 < channels) {
      return fmt::format("{} · {}", main_device_name_, outputs_text(wanted.pair));
    }
    return fail("this card has no {}", outputs_text(wanted.pair));
  }
  // A stream whose device failed is opened anew even when nothing else changed.
  if (aux_[k] && !aux_[k]->broken() && aux_routes_[k] == route) {
    return links_.status.lock()->aux[k];
  }
  close_aux(k);
  // The engine lets go of the old ring before the new open is tried, so a failure leaves the aux
  // detached rather than feeding a closed stream.
  send(SetAuxOutput{kAuxOutputs[k], std::nullopt});
  SoundHost* const sound = host();
  if (sound == nullptr) return Failure(host_error_);
  auto opened = open_aux_output(*sound, wanted.name, wanted.pair, report_trouble());
  if (!opened) return Failure(opened.error());
  aux_[k] = std::move(opened->stream);
  aux_routes_[k] = route;
  send(SetAuxOutput{kAuxOutputs[k], std::move(opened->ring)});
  return std::move(opened->description);
}

std::string DeviceManager::use_main(MainOpened opened) {
  main_device_name_ = std::move(opened.device_name);
  // "none" opens no stream.
  if (opened.stream.stream) {
    // The stream is in place before the flag takes rendering away from the internal clock. For
    // "none" the flag stays clear, as open_main left it.
    main_ = std::move(opened.stream);
    links_.sound_card_clock = true;
  }
  {
    const auto status = links_.status.lock();
    status->main = opened.description;
    status->main_ok = true;
    status->main_channels = opened.channels;
    status->last_error.clear();
  }
  retry_at_.reset();
  return std::move(opened.description);
}

void DeviceManager::retry_main(Instant now) {
  // A client of a sound server that has gone away sees no device at all, even once the server is
  // back: connect anew. A server that is there lists at least the card that records.
  if (host_) {
    const auto listed = [&](Direction direction) {
      const auto devices = host_->devices(direction);
      return devices && !devices->empty();
    };
    if (!listed(Direction::output) && !listed(Direction::input)) {
      // Streams are closed before the host that opened them is destroyed. Inputs move to the lost
      // list and so come back by themselves.
      lose_everything(now);
      host_.reset();
    }
  }
  auto opened = open_main(main_request_);
  if (!opened) {
    links_.status.lock()->last_error = opened.error();
    retry_at_ = now + kRetry;
    return;
  }
  use_main(std::move(*opened));
  log_info("main output restored");
  // A card that was missing at the start never had its pairs routed: do it now.
  if (last_routing_) route(*last_routing_, now);
  changed();
}

void DeviceManager::check_devices(Instant now) {
  // Without a sound system only inputs that wait for their cards are worth looking for one.
  if (!host_ && (lost_inputs_.empty() || host() == nullptr)) return;
  const auto outputs = host_->devices(Direction::output);
  const auto captures = host_->devices(Direction::input);
  if (!outputs || !captures) {
    // The sound server itself is gone, and every stream with it. A new one is looked for at the
    // main output's next retry, and while lost inputs wait for their cards.
    log_warn("sound system lost: {}", !outputs ? outputs.error() : captures.error());
    lose_everything(now);
    host_.reset();
    return;
  }
  // Gone when it failed, when its device left the list, or when the system moved it onto another
  // device of the list (which also tells a device that came back at once from one never gone).
  const auto gone = [](const OpenStream& stream, const std::vector<HostDevice>& devices) {
    const auto listed = [&](const std::string& key) {
      return std::ranges::any_of(devices,
                                 [&](const HostDevice& device) { return device.key == key; });
    };
    const auto current = stream.stream ? stream.stream->current_device() : std::nullopt;
    // A current device that is not in the list proves nothing and is ignored; only a move onto
    // another listed device counts as gone.
    return stream.broken() || !listed(stream.device_key) ||
           (current && *current != stream.device_key && listed(*current));
  };
  if (main_ && gone(*main_, *outputs)) lose_main(now);
  for (std::size_t k = 0; k < kAuxCount; ++k) {
    if (aux_[k] && gone(*aux_[k], *outputs)) lose_aux(k);
  }
  for (auto it = inputs_.begin(); it != inputs_.end();) {
    const std::uint32_t id = it->first;
    const bool lost = gone(it->second, *captures);
    // Advance first: lose_input erases this entry, which would invalidate the iterator.
    ++it;
    if (lost) lose_input(id, now);
  }
  // An input lost just above is not reopened in this pass, as its first retry lies 3 s ahead.
  reopen_inputs(*captures, now);
}

void DeviceManager::reopen_inputs(const std::vector<HostDevice>& captures, Instant now) {
  for (auto it = lost_inputs_.begin(); it != lost_inputs_.end();) {
    const std::uint32_t id = it->first;
    LostInput& lost = it->second;
    const bool back = std::ranges::any_of(
        captures, [&](const HostDevice& device) { return device.key == lost.device_key; });
    // Both are needed: the waiting time is over and the very same key is listed. Another card with
    // the same name does not count.
    if (now < lost.retry_at || !back) {
      ++it;
      continue;
    }
    // Keeps the old id, so the engine receives the input under the number it had before.
    if (!attach_input(lost.name, id)) {
      lost.retry_at = now + kRetry;
      ++it;
      continue;
    }
    log_info("input restored: {}", lost.name);
    links_.status.lock()->inputs[id] = lost.name;
    it = lost_inputs_.erase(it);
    changed();
  }
}

void DeviceManager::lose_everything(Instant now) {
  if (main_) lose_main(now);
  for (std::size_t k = 0; k < kAuxCount; ++k) {
    if (aux_[k]) lose_aux(k);
  }
  while (!inputs_.empty()) lose_input(inputs_.begin()->first, now);
}

void DeviceManager::lose_main(Instant now) {
  log_warn("main output lost: {}", main_device_name_);
  close_main();
  {
    // The inner scope releases the status before changed() runs, so the callback can read it
    // without meeting a held lock.
    const auto status = links_.status.lock();
    status->main_ok = false;
    status->main = kDeviceLost;
  }
  retry_at_ = now + kFirstRetry;
  changed();
}

void DeviceManager::lose_aux(std::size_t k) {
  log_warn("output lost: {}", aux_routes_[k].name);
  close_aux(k);
  // close_aux only destroys the stream; the engine has to be told separately to drop its side.
  send(SetAuxOutput{kAuxOutputs[k], std::nullopt});
  {
    const auto status = links_.status.lock();
    status->aux[k].clear();
    if (k == kCueAux) status->cue_ok = false;
  }
  changed();
}

void DeviceManager::lose_input(std::uint32_t id, Instant now) {
  // Never record from whatever device the system put in its place.
  std::string name;
  {
    const auto status = links_.status.lock();
    name = status->inputs[id];
    status->inputs.erase(id);
  }
  log_warn("input lost: {}", name);
  // The key is read from the open stream, so this has to come before close_input erases it.
  lost_inputs_[id] = {name, inputs_.at(id).device_key, now + kFirstRetry};
  close_input(id);
  send(RemoveInput{id});
  changed();
}

void DeviceManager::apply(const CheckDevices& /*command*/, Instant now) { check_devices(now); }

void DeviceManager::apply(OpenInput& command, Instant /*now*/) {
  // Whatever the id held goes first: emplace in attach_input would not replace an existing stream,
  // and a waiting lost input could later reopen under the same id.
  close_input(command.input_id);
  lost_inputs_.erase(command.input_id);
  Result<InputFormat> outcome = attach_input(command.name, command.input_id);
  if (outcome) links_.status.lock()->inputs[command.input_id] = command.name;
  command.reply.set_value(std::move(outcome));
}

Result<InputFormat> DeviceManager::attach_input(const std::string& name, std::uint32_t id) {
  if (name == kTestToneInput) {
    auto [producer, consumer] = ring_buffer_new(ToneGenerator::kRingSamples);
    // Shared with the tone, which has no stream to destroy; clearing it in close_input or
    // close_all is how the tone is told to end.
    auto running = std::make_shared<std::atomic<bool>>(true);
    tones_[id] = running;
    start_test_tone(std::move(producer), running);
    send(AddInput{std::move(consumer), 2, id, kSampleRate, kInputLatencyMs});
    return InputFormat{2, kSampleRate};
  }
  SoundHost* const sound = host();
  if (sound == nullptr) return Failure(host_error_);
  auto opened = open_input(*sound, name, id, report_trouble());
  if (!opened) return Failure(opened.error());
  // Taken before the input is moved into the engine command.
  const InputFormat format{static_cast<std::uint16_t>(opened->input.channels), opened->input.rate};
  inputs_.emplace(id, std::move(opened->stream));
  send(std::move(opened->input));
  return format;
}

void DeviceManager::apply(const CloseInput& command, Instant /*now*/) {
  close_input(command.input_id);
  // Also ends the wait of a lost input, which would otherwise come back after being closed.
  lost_inputs_.erase(command.input_id);
  send(RemoveInput{command.input_id});
  links_.status.lock()->inputs.erase(command.input_id);
}

void DeviceManager::apply(const Shutdown& /*command*/, Instant /*now*/) {
  close_all();
  running_ = false;
}

void DeviceManager::close_main() {
  // Cleared before the stream goes, so the internal clock is already called upon when the card
  // stops.
  links_.sound_card_clock = false;
  main_.reset();
}

void DeviceManager::close_aux(std::size_t k) { aux_[k].reset(); }

// Covers sound cards and test tones alike; an id that is in neither map is ignored. The engine is
// not told here.
void DeviceManager::close_input(std::uint32_t id) {
  inputs_.erase(id);
  if (const auto tone = tones_.find(id); tone != tones_.end()) {
    *tone->second = false;
    tones_.erase(tone);
  }
}

// Can run twice, on Shutdown and again from the destructor; the second time finds nothing left to
// close.
void DeviceManager::close_all() {
  lost_inputs_.clear();
  for (auto& [id, tone] : tones_) *tone = false;
  tones_.clear();
  inputs_.clear();
  for (std::size_t k = 0; k < kAuxCount; ++k) close_aux(k);
  close_main();
}

// The manager is built and destroyed inside the new thread, so its streams are too. The stop token
// is ignored: the thread ends on Shutdown or a closed channel, and one of these must happen before
// it is joined.
std::jthread start_device_manager(SoundHostFactory make_host, DeviceManagerLinks links) {
  return start_thread("solvane-audio-host",
                      [make_host = std::move(make_host), links](const std::stop_token&) mutable {
                        DeviceManager(std::move(make_host), links).run();
                      });
}

}  // namespace solvane
