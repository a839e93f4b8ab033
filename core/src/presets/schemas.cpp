/*
 * Binds the record codec to the settings types, so that a reader returns either a whole record or
 * the first failure, and a writer puts out every field, defaults included.
 */
#include "presets/schemas.h"

namespace solvane {

Result<VoiceProc> voice_proc_from_json(const Json& value) {
  return record_codec::read_record<VoiceProc>(value);
}

Json voice_proc_to_json(const VoiceProc& proc) { return record_codec::write(proc); }

Result<StripCfg> strip_cfg_from_json(const Json& value) {
  return record_codec::read_record<StripCfg>(value);
}

Json strip_cfg_to_json(const StripCfg& strip) { return record_codec::write(strip); }

// A strip that fails to read is left out, so positions can shift: if the second of three fails,
// the third becomes element 1.
std::vector<StripCfg> mic_strips_from_json(const Json& value) {
  std::vector<StripCfg> strips;
  for (const Json& element : elements(value)) {
    if (auto strip = strip_cfg_from_json(element)) strips.push_back(std::move(*strip));
  }
  return strips;
}

Result<MixCfg> mix_cfg_from_json(const Json& value) {
  return record_codec::read_record<MixCfg>(value);
}

Json mix_cfg_to_json(const MixCfg& mix) { return record_codec::write(mix); }

Result<MasterCfg> master_cfg_from_json(const Json& value) {
  return record_codec::read_record<MasterCfg>(value);
}

Json master_cfg_to_json(const MasterCfg& master) { return record_codec::write(master); }

}  // namespace solvane
