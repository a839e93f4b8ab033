#include "shared/window/midi_ports.h"

#include <RtMidi.h>

#include <map>
#include <memory>
#include <mutex>

namespace solvane::window {
namespace {

constexpr std::string_view kClientName = "Kestrava Solvane";

void ignore_error(RtMidiError::Type /*type*/, const std::string& /*text*/, void* /*data*/) {}

struct Ports {
  std::mutex mutex;
  std::unique_ptr<RtMidiIn> input_lister;
  std::unique_ptr<RtMidiOut> output_lister;
  std::map<std::string, std::unique_ptr<RtMidiIn>> inputs;
  std::map<std::string, std::unique_ptr<RtMidiOut>> outputs;
  std::mutex listener_mutex;
  MidiListener listener;
  bool tried = false;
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
  const std::lock_guard lock(all.listener_mutex);
  if (all.listener) all.listener(static_cast<InputTag*>(data)->id, *message);
}

/// Under the lock.
void open_listers(Ports& all) {
  if (all.tried) return;
  all.tried = true;
  try {
    all.input_lister = std::make_unique<RtMidiIn>(RtMidi::UNSPECIFIED, std::string(kClientName));
    all.input_lister->setErrorCallback(ignore_error);
    all.output_lister = std::make_unique<RtMidiOut>(RtMidi::UNSPECIFIED, std::string(kClientName));
    all.output_lister->setErrorCallback(ignore_error);
  } catch (const RtMidiError&) {
    all.input_lister.reset();
    all.output_lister.reset();
  }
}

std::vector<std::string> port_names(RtMidi& lister) {
  std::vector<std::string> names;
  const unsigned count = lister.getPortCount();
  for (unsigned i = 0; i < count; ++i) names.push_back(lister.getPortName(i));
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
    for (unsigned i = 0; i < inputs.size(); ++i) {
      const std::string id = "in:" + inputs[i];
      found.push_back({id, inputs[i], "input"});
      if (auto open = all.inputs.find(id); open != all.inputs.end()) {
        still_open.insert(all.inputs.extract(open));
        continue;
      }
      auto input = std::make_unique<RtMidiIn>(all.input_lister->getCurrentApi(),
                                              std::string(kClientName));
      input->setErrorCallback(ignore_error);
      input->ignoreTypes(true, true, true);
      // The tag lives as long as the process: a late callback of a closed port still finds it.
      input->setCallback(deliver, new InputTag{id});  // NOLINT(cppcoreguidelines-owning-memory)
      input->openPort(i, "in");
      still_open.emplace(id, std::move(input));
    }
    all.inputs = std::move(still_open);
    for (const auto& name : port_names(*all.output_lister)) {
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
      const auto name = id.substr(4);
      unsigned index = 0;
      while (index < names.size() && names[index] != name) ++index;
      if (index == names.size()) return;
      auto output = std::make_unique<RtMidiOut>(all.output_lister->getCurrentApi(),
                                                std::string(kClientName));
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
  all.listener = std::move(listener);
}

}  // namespace solvane::window
