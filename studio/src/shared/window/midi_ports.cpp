/*
 * Keeps one set of RtMidi objects for the process: a pair of listers that only look up port names,
 * and the inputs and outputs that are really open. A call to midi_ports() lists what is present,
 * opens new inputs and closes those that have gone; midi_send() opens an output the first time it
 * is addressed. Incoming bytes take another path: RtMidi calls deliver on its own thread, which
 * passes them to the listener with the id of their port.
 */
#include "shared/window/midi_ports.h"

#include <RtMidi.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace solvane::window {
namespace {

constexpr std::string_view kClientName = "Kestrava Solvane";

// With an error callback set, RtMidi calls it instead of printing or throwing. Errors in a
// constructor come before that and still throw, hence the catch blocks.
void ignore_error(RtMidiError::Type /*type*/, const std::string& /*text*/, void* /*data*/) {}

// The first mutex guards the listers and both maps, the second only the listener. They are
// separate so that an incoming message never waits for a port scan, which may itself be closing
// the input that the message came from.
struct Ports {
  std::mutex mutex;
  std::unique_ptr<RtMidiIn> input_lister;
  std::unique_ptr<RtMidiOut> output_lister;
  std::map<std::string, std::unique_ptr<RtMidiIn>> inputs;
  std::map<std::string, std::unique_ptr<RtMidiOut>> outputs;
  std::mutex listener_mutex;
  MidiListener listener;
};

Ports& ports() {
  static Ports instance;
  return instance;
}

struct InputTag {
  std::string id;
};

void deliver(double /*stamp*/, std::vector<unsigned char>* message, void* data) {
  if (message == nullptr || message->empty()) return;
  Ports& all = ports();
  // Held during the call: set_midi_listener() returns only when a running call has ended, and a
  // listener must not call it itself.
  const std::lock_guard lock(all.listener_mutex);
  if (all.listener) all.listener(static_cast<InputTag*>(data)->id, *message);
}

template <class Port>
std::unique_ptr<Port> make_port(RtMidi::Api api) {
  try {
    auto port = std::make_unique<Port>(api, std::string(kClientName));
    port->setErrorCallback(ignore_error);
    return port;
  } catch (const RtMidiError&) {
    return nullptr;
  }
}

/// Under the lock. The first system with ports wins; while none has any, each look tries again,
/// since a controller or a sound server may come later.
void open_listers(Ports& all) {
  if (all.input_lister && (all.input_lister->getPortCount() > 0 || !all.inputs.empty())) return;
  std::vector<RtMidi::Api> apis;
  RtMidi::getCompiledApi(apis);
  for (const RtMidi::Api api : apis) {
    auto input = make_port<RtMidiIn>(api);
    auto output = make_port<RtMidiOut>(api);
    if (!input || !output) continue;
    const bool has_ports = input->getPortCount() > 0 || output->getPortCount() > 0;
    // The first system that works is kept as a stand-by, and a later one replaces it only if it
    // has ports.
    if (!all.input_lister || has_ports) {
      all.input_lister = std::move(input);
      all.output_lister = std::move(output);
    }
    if (has_ports) return;
  }
}

/// Every port but this program's own, which some systems list too, by its index.
std::vector<std::pair<unsigned, std::string>> port_names(RtMidi& lister) {
  std::vector<std::pair<unsigned, std::string>> names;
  const unsigned count = lister.getPortCount();
  for (unsigned i = 0; i < count; ++i) {
    std::string name = lister.getPortName(i);
    // The system's index is kept because skipped ports leave gaps: with this program's own port at
    // 0 and "Pad" at 1, the result is the single pair (1, "Pad").
    if (!name.starts_with(kClientName)) names.emplace_back(i, std::move(name));
  }
  return names;
}

}  // namespace

std::vector<MidiPort> midi_ports() {
  Ports& all = ports();
  const std::lock_guard lock(all.mutex);
  open_listers(all);
  std::vector<MidiPort> found;
  if (!all.input_lister || !all.output_lister) return found;
  try {
    const auto inputs = port_names(*all.input_lister);
    std::map<std::string, std::unique_ptr<RtMidiIn>> still_open;
    for (const auto& [index, name] : inputs) {
      const std::string id = "in:" + name;
      found.push_back({id, name, "input"});
      if (auto open = all.inputs.find(id); open != all.inputs.end()) {
        // Moves the open connection over without closing it, so no message is lost by listing
        // again.
        still_open.insert(all.inputs.extract(open));
        continue;
      }
      auto input =
          std::make_unique<RtMidiIn>(all.input_lister->getCurrentApi(), std::string(kClientName));
      input->setErrorCallback(ignore_error);
      // System-exclusive, timing and active-sensing messages are left out, in line with the
      // bridge's sysexEnabled of false.
      input->ignoreTypes(true, true, true);
      // The tag lives as long as the process: a late callback of a closed port still finds it.
      input->setCallback(deliver, new InputTag{id});  // NOLINT(cppcoreguidelines-owning-memory)
      input->openPort(index, "in");
      still_open.emplace(id, std::move(input));
    }
    // Inputs that were not found again are still in the old map and are closed here.
    all.inputs = std::move(still_open);
    for (const auto& [index, name] : port_names(*all.output_lister)) {
      found.push_back({"out:" + name, name, "output"});
    }
  } catch (const RtMidiError&) {
  }
  return found;
}

void midi_send(const std::string& id, const std::vector<unsigned char>& bytes) {
  Ports& all = ports();
  const std::lock_guard lock(all.mutex);
  open_listers(all);
  if (!all.output_lister || bytes.empty() || !id.starts_with("out:")) return;
  try {
    auto open = all.outputs.find(id);
    if (open == all.outputs.end()) {
      const auto names = port_names(*all.output_lister);
      // Behind the four characters of "out:" comes the system's name: "out:Pad" looks for "Pad".
      // The index is looked up only now, as it may shift when devices come and go.
      const auto wanted =
          std::ranges::find(names, id.substr(4), [](const auto& port) { return port.second; });
      if (wanted == names.end()) return;
      const unsigned index = wanted->first;
      auto output =
          std::make_unique<RtMidiOut>(all.output_lister->getCurrentApi(), std::string(kClientName));
      output->setErrorCallback(ignore_error);
      output->openPort(index, "out");
      open = all.outputs.emplace(id, std::move(output)).first;
    }
    open->second->sendMessage(&bytes);
  } catch (const RtMidiError&) {
  }
}

void set_midi_listener(MidiListener listener) {
  Ports& all = ports();
  const std::lock_guard lock(all.listener_mutex);
  // An empty function switches delivery off.
  all.listener = std::move(listener);
}

}  // namespace solvane::window
