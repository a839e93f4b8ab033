#pragma once

// The computer's MIDI ports, for the Web MIDI that the window layer gives permitted pages.
// Opened on first use and kept for the life of the process.

#include <functional>
#include <string>
#include <vector>

namespace solvane::window {

struct MidiPort {
  /// Stable while the port stays plugged in: its direction and the system's name for it.
  std::string id;
  std::string name;
  /// "input" or "output".
  std::string type;
};

/// Receives every message of every input: port id, bytes. Called on a MIDI thread.
using MidiListener = std::function<void(const std::string& id, std::vector<unsigned char> bytes)>;

/// Lists the ports present now and opens the inputs not yet open. Any thread.
std::vector<MidiPort> midi_ports();
/// Sends one message to an output; ignored when it is not there.
void midi_send(const std::string& id, const std::vector<unsigned char>& bytes);
/// The one listener; replaces an earlier one.
void set_midi_listener(MidiListener listener);

}  // namespace solvane::window
