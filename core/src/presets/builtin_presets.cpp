/*
 * Holds the built-in voice and master presets as compile-time tables and serves them as JSON
 * objects keyed by preset name. On the first request for either kind, preset_map runs that table
 * through its converter, which writes the settings as JSON and then adjusts what a preset should
 * show. The finished map is kept and handed out by reference, while preset_in looks up a single
 * preset in such a map and returns a copy.
 */
#include "presets/builtin_presets.h"

#include "base/json.h"
#include "presets/master_cfg.h"
#include "presets/voice_proc.h"

namespace solvane {
namespace {

// An aggregate filled by position: the tables below name no fields, so a change in the order of
// the settings' fields would move numbers to other settings, often without a compile error. The
// name is only a view, so it must refer to text that lives as long as the table, as a literal
// does.
template <class Settings>
struct Preset {
  std::string_view name;
  Settings settings;
};

// The same in every voice preset, and written as integers.
constexpr int kGateAttackMs = 2;
// Used twice, in gate() for the settings and in voice_preset_json() for the JSON, so that a change
// here reaches both.
constexpr int kGateReleaseMs = 200;
constexpr int kGateHoldMs = 160;
// Enters the presets only through the merge in voice_preset_json(); the table rows give the
// leveller nothing but its switch.
constexpr int kLevellerCeilingDb = -3;

// Takes just what differs between voice presets and fills in the three shared times. A gate that
// is off still gets a threshold and a range, so the preset carries full settings.
constexpr GateP gate(bool on, float threshold, float range) {
  return {on, threshold, range, kGateAttackMs, kGateReleaseMs, kGateHoldMs};
}

// Derives the compressor's switch from its ratio, so a table row cannot contradict itself.
constexpr CompP comp(float threshold, float ratio, float attack, float release, float knee,
                     float makeup) {
  // A ratio of 1 leaves the level as it is, so it counts as off: "Flat (bypass)" with ratio 1
  // gives false, "Clean / Natural" with ratio 2 gives true.
  return {ratio > 1, threshold, ratio, attack, release, knee, makeup};
}

// clang-format off

// High-pass, gate, equaliser (low, mid, presence, high),
// compressor, de-esser, saturation, leveller.
constexpr auto kVoicePresets = std::to_array<Preset<VoiceProc>>({
    {kHostVoicePreset,
     {65, gate(true, -52, -18), {{110, 5}, {320, -4, 1.1F}, {3200, 4, 0.9F}, {11000, 3}},
      comp(-24, 6, 2, 90, 6, 9), {true, 6800, -32, 7}, {6, 0.35F}, {true}}},
    {"Deep FM Night Voice",
     {55, gate(true, -55, -15), {{100, 6}, {280, -3, 1}, {3000, 2.5F, 0.9F}, {10000, 1.5F}},
      comp(-26, 5, 4, 150, 8, 9), {true, 6500, -33, 6}, {4, 0.3F}, {true}}},
    {"Punchy Breakfast Show",
     {90, gate(true, -50, -16), {{130, 3}, {400, -3, 1.2F}, {4000, 4.5F, 1}, {12000, 3}},
      comp(-22, 5, 1, 70, 4, 8), {true, 7000, -30, 7}, {3, 0.25F}, {true}}},
    {"Broadcast Male",
     {90, gate(true, -50, -15), {{120, 2}, {350, -3, 1.2F}, {3500, 3, 1}, {10000, 2}},
      comp(-22, 4, 5, 120, 6, 6), {true, 6500, -30, 6}, {2, 0.15F}, {true}}},
    {"Broadcast Female",
     {120, gate(true, -50, -15), {{180, 1}, {420, -2.5F, 1.2F}, {4500, 2.5F, 1}, {11000, 2.5F}},
      comp(-22, 3.5F, 5, 120, 6, 5), {true, 7500, -30, 7}, {2, 0.12F}, {true}}},
    {"News Reader",
     {85, gate(true, -52, -14), {{120, 2}, {350, -2.5F, 1}, {3500, 2.5F, 1}, {10000, 1}},
      comp(-20, 3.5F, 6, 150, 6, 5), {true, 6800, -31, 6}, {0, 0}, {true}}},
    {"Sports Commentary",
     {120, gate(true, -46, -20), {{150, 0}, {450, -3, 1.2F}, {3800, 4, 1}, {10000, 2}},
      comp(-24, 8, 1, 60, 3, 10), {true, 7000, -30, 8}, {3, 0.2F}, {true}}},
    {"Podcast Warm",
     {80, gate(true, -55, -12), {{110, 3}, {300, -2, 1}, {3000, 2, 0.9F}, {9000, 1}},
      comp(-24, 3, 10, 200, 10, 6), {true, 6800, -32, 5}, {2, 0.2F}, {false}}},
    {kGuestVoicePreset,
     {100, gate(true, -48, -20), {{140, 0}, {400, -3, 1.2F}, {3800, 3, 1}, {10000, 1.5F}},
      comp(-26, 5, 3, 100, 6, 8), {true, 7000, -32, 8}, {0, 0}, {true}}},
    {"Preacher / Live Sermon",
     {100, gate(true, -46, -10), {{130, 1}, {380, -3, 1}, {3200, 3.5F, 1}, {9500, 1}},
      comp(-20, 6, 2, 150, 4, 6), {true, 6500, -28, 6}, {0, 0}, {true}}},
    {"Singer / Worship",
     {100, gate(false, -60, -10), {{150, 0}, {450, -2, 1}, {4000, 2, 0.8F}, {12000, 3}},
      comp(-18, 3, 8, 180, 8, 3), {true, 7500, -30, 5}, {0, 0}, {false}}},
    {"Clean / Natural",
     {75, gate(false, -60, -10), {{120, 0}, {400, 0, 1}, {3500, 0, 1}, {10000, 0}},
      comp(-18, 2, 10, 200, 10, 2), {false, 6500, -30, 4}, {0, 0}, {false}}},
    {"Telephone Effect",
     {320, gate(true, -50, -20), {{300, -12}, {1500, 6, 1}, {2800, 2, 1}, {3400, -24}},
      comp(-24, 6, 2, 80, 2, 8), {false, 6000, -30, 4}, {8, 0.4F}, {false}}},
    {kRemoteVoicePreset,
     {90, gate(false, -60, -10), {{120, 1}, {400, -2, 1}, {3500, 2, 1}, {10000, 1}},
      comp(-22, 4, 5, 150, 6, 6), {true, 6800, -30, 5}, {0, 0}, {true}}},
    {"Flat (bypass)",
     {20, gate(false, -70, -10), {{120, 0}, {400, 0, 1}, {3500, 0, 1}, {10000, 0}},
      comp(0, 1, 10, 200, 0, 0), {false, 6500, -30, 0}, {0, 0}, {false}}},
});

// AGC, crossovers,
// bands (low, mid, high),
// equaliser (bass, air), width, clipper, limiter, FM stage.
constexpr auto kMasterPresets = std::to_array<Preset<MasterCfg>>({
    {kDefaultMasterPreset,
     {{true, -24, 3, 300, 1500, 6}, {180, 4200},
      {{{-22, 3.5F, 30, 250, 1.5F}, {-20, 3, 15, 180, 1}, {-24, 3.5F, 5, 120, 2}}},
      {{85, 2}, {11000, 1.5F}}, 1.1F, {2, 0.15F}, {true, 2, -1, 100}, {}}},
    {"Kestrava FM Heavy",
     {{true, -26, 4, 250, 1200, 8}, {160, 4000},
      {{{-24, 5, 20, 200, 3}, {-22, 4, 10, 150, 2}, {-26, 5, 3, 100, 3}}},
      {{80, 3.5F}, {11500, 2.5F}}, 1.2F, {4, 0.3F}, {true, 4, -1, 70}, {}}},
    {"FM Transmitter (50 µs)",
     {{true, -26, 4, 250, 1200, 8}, {160, 4000},
      {{{-24, 5, 20, 200, 3}, {-22, 4, 10, 150, 2}, {-26, 5, 3, 100, 3}}},
      {{80, 3.5F}, {11500, 2.5F}}, 1.2F, {4, 0.3F}, {true, 4, -1.5F, 70}, {true, 50, true}}},
    {"FM Transmitter (75 µs)",
     {{true, -26, 4, 250, 1200, 8}, {160, 4000},
      {{{-24, 5, 20, 200, 3}, {-22, 4, 10, 150, 2}, {-26, 5, 3, 100, 3}}},
      {{80, 3.5F}, {11500, 2.5F}}, 1.2F, {4, 0.3F}, {true, 4, -1.5F, 70}, {true, 75, true}}},
    {"Talk Radio",
     {{true, -28, 3, 250, 1500, 8}, {200, 3800},
      {{{-24, 3, 30, 300, 0}, {-22, 4, 10, 150, 2}, {-26, 3.5F, 5, 120, 1}}},
      {{100, 1}, {10000, 1}}, 1, {1, 0.1F}, {true, 2, -1, 120}, {}}},
    {"Gospel Live",
     {{true, -24, 3, 300, 1500, 6}, {170, 4500},
      {{{-22, 3, 30, 250, 1.5F}, {-20, 3, 15, 180, 1}, {-22, 3, 6, 140, 2}}},
      {{90, 2}, {11500, 2}}, 1.2F, {1.5F, 0.12F}, {true, 2, -1, 100}, {}}},
    {"Music Clean",
     {{true, -20, 2, 500, 2000, 3}, {150, 5000},
      {{{-18, 2, 40, 300, 0.5F}, {-18, 2, 20, 250, 0}, {-20, 2, 10, 200, 0.5F}}},
      {{80, 1}, {12000, 1}}, 1.05F, {0, 0}, {true, 1, -1, 150}, {}}},
    {"Podcast (-16 LUFS)",
     {{true, -26, 2.5F, 400, 2000, 6}, {200, 4000},
      {{{-24, 2.5F, 40, 300, 0.5F}, {-22, 2.5F, 20, 200, 1}, {-24, 2.5F, 10, 150, 1}}},
      {{90, 1}, {12000, 1.5F}}, 1, {0, 0}, {true, 0, -1.5F, 150}, {}}},
    {"Night Smooth",
     {{true, -24, 2, 600, 2000, 4}, {160, 4500},
      {{{-20, 2, 50, 400, 1}, {-20, 2, 30, 300, 0}, {-22, 2.5F, 15, 250, -0.5F}}},
      {{80, 1.5F}, {12000, 0}}, 1, {0, 0}, {true, 0, -1, 200}, {}}},
    {"Bypass (no processing)",
     {{false, 0, 1, 300, 1000, 0}, {200, 4000},
      {{{0, 1, 30, 250, 0}, {0, 1, 15, 180, 0}, {0, 1, 5, 120, 0}}},
      {{90, 0}, {12000, 0}}, 1, {0, 0}, {true, 0, -0.3F, 150}, {}}},
});

// clang-format on

/// Shelves have a fixed slope, so presets give them no "q".
void drop_shelf_q(Json& preset, std::initializer_list<std::string_view> shelves) {
  // The inner call reaches "eq" and the outer one the shelf within it, both in the preset itself,
  // so the erase changes the caller's object. The names must match the keys that the converter
  // wrote.
  for (const auto shelf : shelves) ensure_object(ensure_object(preset, "eq"), shelf).erase("q");
}

// Starts from the general conversion of the settings and then corrects the result, so the order
// matters: the merge has to come last for its integers to stand.
Json voice_preset_json(const VoiceProc& proc) {
  Json preset = voice_proc_to_json(proc);
  drop_shelf_q(preset, {"low", "high"});
  // For the gate this changes no value, only how it is written, since gate() put the same
  // constants into the settings: an attack of 2 stays 2. The nested objects name only the keys to
  // set, and a deep merge leaves their neighbours, such as the gate's threshold, in place.
  json_deep_merge(
      preset,
      {{"gate", {{"attack", kGateAttackMs}, {"release", kGateReleaseMs}, {"hold", kGateHoldMs}}},
       {"lev", {{"ceiling", kLevellerCeilingDb}}}});
  return preset;
}

// The master's counterpart of voice_preset_json(); its equaliser has other shelves, so other names
// are passed.
Json master_preset_json(const MasterCfg& master) {
  Json preset = master_cfg_to_json(master);
  drop_shelf_q(preset, {"bass", "air"});
  // A preset without the FM stage has no "fm" key at all, so whoever reads one must cope with its
  // absence. The two transmitter presets, with {true, 50, true} and {true, 75, true}, keep theirs.
  if (!master.fm.on) preset.erase("fm");
  return preset;
}

// Works for both tables because the converter is passed in and has to accept that table's settings
// type.
Json preset_map(const auto& presets, auto to_json) {
  Json map = Json::object();
  // The name becomes the key, so it must be unique within its table; a second preset of the same
  // name would not get an entry of its own.
  for (const auto& [name, settings] : presets) map.emplace(name, to_json(settings));
  return map;
}

}  // namespace

// The map is built once, on the first call, and threads that arrive meanwhile wait for it. Later
// calls return the same object, so the reference may be kept while the program runs.
const Json& voice_presets_builtin() {
  static const Json presets = preset_map(kVoicePresets, voice_preset_json);
  return presets;
}

// Has a static of its own, so asking for master presets does not build the voice presets, or the
// other way round.
const Json& master_presets_builtin() {
  static const Json presets = preset_map(kMasterPresets, master_preset_json);
  return presets;
}

// Works on whichever map of presets it is given and matches the name exactly, including case and
// punctuation. An unknown name gives nothing rather than a default.
std::optional<Json> preset_in(const Json& presets, std::string_view name) {
  const auto& all = members(presets);
  const auto found = all.find(name);
  if (found == all.end()) return std::nullopt;
  // Copied into the result, so the caller can change its preset without touching the shared map.
  return found->second;
}

}  // namespace solvane
