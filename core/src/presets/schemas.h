/*
 * Ties each settings record to the one table that drives both its reading and its writing. The
 * codec walks a table in order, goes down into members that have a table of their own, and stops
 * at the first value that does not read. A key missing from the input leaves the default, and a
 * key in no table is ignored, so after a key is renamed, values stored under the old one no longer
 * count.
 */
#pragma once

// The JSON keys of every settings record. Internal to this module.

#include "presets/master_cfg.h"
#include "presets/mix_cfg.h"
#include "presets/record_codec.h"
#include "presets/strip_cfg.h"
#include "presets/voice_proc.h"

namespace solvane::record_codec {

template <>
struct Schema<Fg> {
  static constexpr std::string_view kName = "Fg";
  // `Field` deduces the value type from the member pointer, and that type picks the `read`
  // overload, so changing a member's type changes the JSON it accepts with no edit here.
  static constexpr std::tuple kFields{
      Field{"f", &Fg::f},
      Field{"g", &Fg::g},
      Field{"q", &Fg::q},
  };
};

template <>
struct Schema<GateP> {
  static constexpr std::string_view kName = "GateP";
  static constexpr std::tuple kFields{
      Field{"on", &GateP::on},           Field{"threshold", &GateP::threshold},
      Field{"range", &GateP::range},     Field{"attack", &GateP::attack},
      Field{"release", &GateP::release}, Field{"hold", &GateP::hold},
  };
};

template <>
struct Schema<EqP> {
  static constexpr std::string_view kName = "EqP";
  static constexpr std::tuple kFields{
      Field{"low", &EqP::low},
      Field{"mid", &EqP::mid},
      Field{"pres", &EqP::pres},
      Field{"high", &EqP::high},
  };
};

template <>
struct Schema<CompP> {
  static constexpr std::string_view kName = "CompP";
  static constexpr std::tuple kFields{
      Field{"on", &CompP::on},           Field{"threshold", &CompP::threshold},
      Field{"ratio", &CompP::ratio},     Field{"attack", &CompP::attack},
      Field{"release", &CompP::release}, Field{"knee", &CompP::knee},
      Field{"makeup", &CompP::makeup},
  };
};

template <>
struct Schema<DeessP> {
  static constexpr std::string_view kName = "DeessP";
  static constexpr std::tuple kFields{
      Field{"on", &DeessP::on},
      Field{"f", &DeessP::f},
      Field{"threshold", &DeessP::threshold},
      Field{"amount", &DeessP::amount},
  };
};

template <>
struct Schema<SatP> {
  static constexpr std::string_view kName = "SatP";
  static constexpr std::tuple kFields{
      Field{"drive", &SatP::drive},
      Field{"mix", &SatP::mix},
  };
};

template <>
struct Schema<LevP> {
  static constexpr std::string_view kName = "LevP";
  static constexpr std::tuple kFields{
      Field{"on", &LevP::on},
      Field{"ceiling", &LevP::ceiling},
  };
};

// When several values are wrong, the order here decides which is reported: with both `hpf` and
// `lev` bad, only the failure of `hpf` comes back.
template <>
struct Schema<VoiceProc> {
  static constexpr std::string_view kName = "VoiceProc";
  static constexpr std::tuple kFields{
      Field{"hpf", &VoiceProc::hpf},     Field{"gate", &VoiceProc::gate},
      Field{"eq", &VoiceProc::eq},       Field{"comp", &VoiceProc::comp},
      Field{"deess", &VoiceProc::deess}, Field{"sat", &VoiceProc::sat},
      Field{"lev", &VoiceProc::lev},
  };
};

// One value that does not read fails the whole strip. `channel` takes unsigned integers only, so
// -1 gives "invalid value: integer `-1`, expected u64".
template <>
struct Schema<StripCfg> {
  static constexpr std::string_view kName = "StripCfg";
  static constexpr std::tuple kFields{
      Field{"id", &StripCfg::id},           Field{"name", &StripCfg::name},
      Field{"role", &StripCfg::role},       Field{"input", &StripCfg::input},
      Field{"channel", &StripCfg::channel}, Field{"trim", &StripCfg::trim},
      Field{"phase", &StripCfg::phase},     Field{"pan", &StripCfg::pan},
      Field{"fader", &StripCfg::fader},     Field{"mute", &StripCfg::mute},
      Field{"live", &StripCfg::live},       Field{"pfl", &StripCfg::pfl},
      Field{"vox", &StripCfg::vox},         Field{"preset", &StripCfg::preset},
      Field{"proc", &StripCfg::proc},       Field{"talkback", &StripCfg::talkback},
  };
};

// An array is matched to the fields by position, so their order is part of the input format:
// `["mic", -20]` sets mode and depth and leaves attack at 0.15 and release at 0.9. Writing still
// gives an object.
template <>
struct Schema<DuckCfg> {
  static constexpr std::string_view kName = "DuckCfg";
  // The codec tests only whether this is declared, so `false` would still let arrays in.
  static constexpr bool kReadsArray = true;
  static constexpr std::tuple kFields{
      Field{"mode", &DuckCfg::mode},
      Field{"depth", &DuckCfg::depth},
      Field{"attack", &DuckCfg::attack},
      Field{"release", &DuckCfg::release},
  };
};

// New fields belong at the end: a number put in before `dimDb` would shift the later values of an
// array, and the text for `mainRole` would land on `dimDb` and fail.
template <>
struct Schema<MonitorCfg> {
  static constexpr std::string_view kName = "MonitorCfg";
  static constexpr bool kReadsArray = true;
  static constexpr std::tuple kFields{
      Field{"level", &MonitorCfg::level},
      Field{"speakerLevel", &MonitorCfg::speaker_level},
      Field{"dimSpeakersOnMic", &MonitorCfg::dim_speakers_on_mic},
      Field{"dimMainOnMic", &MonitorCfg::dim_main_on_mic},
      Field{"dimDb", &MonitorCfg::dim_db},
      Field{"mainRole", &MonitorCfg::main_role},
      Field{"cueProgramDb", &MonitorCfg::cue_program_db},
      Field{"cueSplit", &MonitorCfg::cue_split},
      Field{"cueLevel", &MonitorCfg::cue_level},
  };
};

// Nested records take arrays too: `[0, 0, 0, false, false, ["voice", -20]]` sets the duck depth to
// -20 and leaves monitor at its defaults. An eighth element fails the read.
template <>
struct Schema<MixCfg> {
  static constexpr std::string_view kName = "MixCfg";
  static constexpr bool kReadsArray = true;
  static constexpr std::tuple kFields{
      Field{"music", &MixCfg::music},          Field{"carts", &MixCfg::carts},
      Field{"master", &MixCfg::master},        Field{"musicMute", &MixCfg::music_mute},
      Field{"cartsMute", &MixCfg::carts_mute}, Field{"duck", &MixCfg::duck},
      Field{"monitor", &MixCfg::monitor},
  };
};

// Only leaving `agc` out of a MasterCfg keeps the defaults; `"agc": null` fails with "invalid
// type: null, expected struct AgcP".
template <>
struct Schema<AgcP> {
  static constexpr std::string_view kName = "AgcP";
  static constexpr std::tuple kFields{
      Field{"on", &AgcP::on},           Field{"threshold", &AgcP::threshold},
      Field{"ratio", &AgcP::ratio},     Field{"attack", &AgcP::attack},
      Field{"release", &AgcP::release}, Field{"makeup", &AgcP::makeup},
  };
};

template <>
struct Schema<BandP> {
  static constexpr std::string_view kName = "BandP";
  static constexpr std::tuple kFields{
      Field{"threshold", &BandP::threshold}, Field{"ratio", &BandP::ratio},
      Field{"attack", &BandP::attack},       Field{"release", &BandP::release},
      Field{"gain", &BandP::gain},
  };
};

// A shelf that is present starts from Fg's own defaults: `{"bass": {"g": 3}}` takes `f` and `q`
// from there, not the 90 and 0.7 that MasterEq gives an absent `bass`.
template <>
struct Schema<MasterEq> {
  static constexpr std::string_view kName = "MasterEq";
  static constexpr std::tuple kFields{
      Field{"bass", &MasterEq::bass},
      Field{"air", &MasterEq::air},
  };
};

template <>
struct Schema<LimP> {
  static constexpr std::string_view kName = "LimP";
  static constexpr std::tuple kFields{
      Field{"on", &LimP::on},
      Field{"drive", &LimP::drive},
      Field{"ceiling", &LimP::ceiling},
      Field{"release", &LimP::release},
  };
};

template <>
struct Schema<FmP> {
  static constexpr std::string_view kName = "FmP";
  static constexpr std::tuple kFields{
      Field{"on", &FmP::on},
      Field{"preemphUs", &FmP::preemph_us},
      Field{"lowpass", &FmP::lowpass},
  };
};

// `xover` needs exactly two elements and `bands` exactly three: `[180]` gives "invalid length 1,
// expected an array of length 2". With no `kReadsArray` here, an array in place of the whole
// record is refused.
template <>
struct Schema<MasterCfg> {
  static constexpr std::string_view kName = "MasterCfg";
  static constexpr std::tuple kFields{
      Field{"agc", &MasterCfg::agc},         Field{"xover", &MasterCfg::xover},
      Field{"bands", &MasterCfg::bands},     Field{"eq", &MasterCfg::eq},
      Field{"width", &MasterCfg::width},     Field{"clip", &MasterCfg::clip},
      Field{"limiter", &MasterCfg::limiter}, Field{"fm", &MasterCfg::fm},
  };
};

}  // namespace solvane::record_codec
