#pragma once

// The settings of the chain through which the programme leaves the studio. The reader follows the
// rules in voice_proc.h.

#include <array>

#include "base/json_fwd.h"
#include "base/result.h"
#include "presets/voice_proc.h"

namespace solvane {

struct AgcP {
  bool on = true;
  float threshold = -24;  ///< dB
  float ratio = 3;        ///< n:1
  float attack = 300;     ///< ms
  float release = 1500;   ///< ms
  float makeup = 6;       ///< dB
  bool operator==(const AgcP&) const = default;
};

struct BandP {
  float threshold = -20;  ///< dB
  float ratio = 2;        ///< n:1
  float attack = 20;      ///< ms
  float release = 200;    ///< ms
  float gain = 0;         ///< dB
  bool operator==(const BandP&) const = default;
};

/// Two shelves.
struct MasterEq {
  Fg bass{90, 0, 0.7F};
  Fg air{12000, 0, 0.7F};
  bool operator==(const MasterEq&) const = default;
};

struct LimP {
  bool on = true;
  float drive = 0;      ///< dB
  float ceiling = -1;   ///< dBFS
  float release = 120;  ///< ms
  bool operator==(const LimP&) const = default;
};

struct FmP {
  bool on = false;
  float preemph_us = 50;
  bool lowpass = true;
  bool operator==(const FmP&) const = default;
};

struct MasterCfg {
  AgcP agc;
  std::array<float, 2> xover{180, 4200};  ///< Hz, below and above the mid band
  std::array<BandP, 3> bands{};           ///< low, mid, high
  MasterEq eq;
  float width = 1;  ///< of the stereo image; 1 leaves it alone
  SatP clip;
  LimP limiter;
  FmP fm;
  bool operator==(const MasterCfg&) const = default;
};

Result<MasterCfg> master_cfg_from_json(const Json& value);
Json master_cfg_to_json(const MasterCfg& master);

}  // namespace solvane
