#pragma once

// The settings of one strip's voice processing, as plain values. Nothing here limits a value: the
// engine bounds what it must when it processes the sound.
//
// All settings readers of this module follow the same rules. A missing key takes its default and
// an unknown key is ignored, but null, a wrong type or a number beyond the 32-bit range anywhere
// fails the whole read. Writers write every key, each number as the exact widening of its float.

#include "base/json_fwd.h"
#include "base/result.h"

namespace solvane {

/// One equaliser band. Shelves have a fixed slope and ignore `q`.
struct Fg {
  float f = 0;  ///< Hz
  float g = 0;  ///< dB
  float q = 0;
  bool operator==(const Fg&) const = default;
};

struct GateP {
  bool on = false;
  float threshold = -50;  ///< dB
  float range = -15;      ///< dB, the gain while closed
  float attack = 2;       ///< ms
  float release = 200;    ///< ms
  float hold = 150;       ///< ms
  bool operator==(const GateP&) const = default;
};

struct EqP {
  Fg low{120, 0, 0.7F};  ///< shelf
  Fg mid{400, 0, 1};
  Fg pres{3500, 0, 1};
  Fg high{10000, 0, 0.7F};  ///< shelf
  bool operator==(const EqP&) const = default;
};

struct CompP {
  bool on = true;
  float threshold = -20;  ///< dB
  float ratio = 3;        ///< n:1
  float attack = 5;       ///< ms
  float release = 150;    ///< ms
  float knee = 6;         ///< dB
  float makeup = 4;       ///< dB
  bool operator==(const CompP&) const = default;
};

struct DeessP {
  bool on = false;
  float f = 6500;         ///< Hz
  float threshold = -30;  ///< dB
  float amount = 6;       ///< dB, the largest reduction
  bool operator==(const DeessP&) const = default;
};

/// A strip's saturation, and the master chain's clipper.
struct SatP {
  float drive = 0;  ///< dB
  float mix = 0;    ///< share of the saturated signal, 0 to 1
  bool operator==(const SatP&) const = default;
};

struct LevP {
  bool on = false;
  float ceiling = -3;  ///< dB
  bool operator==(const LevP&) const = default;
};

/// The stages in the order in which the signal passes them.
struct VoiceProc {
  float hpf = 80;  ///< Hz
  GateP gate;
  EqP eq;
  CompP comp;
  DeessP deess;
  SatP sat;
  LevP lev;
  bool operator==(const VoiceProc&) const = default;
};

Result<VoiceProc> voice_proc_from_json(const Json& value);
Json voice_proc_to_json(const VoiceProc& proc);

}  // namespace solvane
