#include "api/built_replies.h"
#include "api/method_table.h"
#include "app/audio_start.h"
#include "app/snapshot.h"
#include "base/text.h"
#include "mixer/mixer.h"
#include "mixer/strips.h"
#include "store/backups.h"
#include "store/store.h"

namespace solvane {
namespace {

constexpr std::size_t kProfileNameChars = 60;

/// The automation's keys of the settings that a profile carries.
constexpr std::string_view kAutomationKeys[] = {"crossfade", "normalize", "autoDj"};

Json& profile_items(Json& profiles) { return ensure_object(profiles, "items"); }

void profile_store(Store& store, const std::string& name, Json profile) {
  store_edit(store, Doc::profiles,
             [&](Json& profiles) { profile_items(profiles)[name] = std::move(profile); });
}

/// The studio's set-up as it is now.
Json profile_data(AppState& app) {
  const Json settings = store_get(*app.doc_store, Doc::settings);
  const Json snapshot = studio_snapshot(app);
  Json data;
  for (const std::string_view key : kAutomationKeys) data[std::string(key)] = member(settings, key);
  // The mixer stores its settings only once they change; until then those in force are the set-up,
  // or a profile saved on a new studio could never bring its mixer back.
  for (const auto& [key, in_force] :
       {std::pair{"micStrips", "strips"}, {"mix", "mix"}, {"master", "master"}}) {
    const Json& stored = member(settings, key);
    data[key] = stored.is_null() ? member(snapshot, in_force) : stored;
  }
  data["masterPreset"] = member(snapshot, "masterPreset");
  data["devices"] = member(snapshot, "devices");
  return data;
}

void put_automation_keys(Json& settings, const Json& data) {
  if (!settings.is_object()) settings = Json::object();
  for (const std::string_view key : kAutomationKeys) {
    if (const Json& value = member(data, key); !value.is_null()) {
      settings[std::string(key)] = value;
    }
  }
}

/// The strips as the profile brings them.
std::vector<StripCfg> profile_strips(const Json& data) {
  std::vector<StripCfg> strips;
  for (const Json& element : elements(member(data, "micStrips"))) {
    if (auto strip = strip_cfg_from_json(element)) strips.push_back(std::move(*strip));
  }
  return strips;
}

/// Refuses, before any part is applied, a profile that would leave the settings too large to
/// store: they are laid out as its parts will leave them (the mixer's and the master's settings,
/// of a fixed size, aside).
void check_profile_fits(const AppState& app, const Json& data) {
  Json settings = store_get(*app.doc_store, Doc::settings);
  put_automation_keys(settings, data);
  if (const Json& devices = member(data, "devices"); devices.is_object()) {
    json_deep_merge(ensure_object(settings, "devices"), devices);
  }
  if (member(data, "micStrips").is_array()) {
    settings["micStrips"] = mic_strips_stored(profile_strips(data));
  }
  store_check_bound(*app.doc_store, Doc::settings, settings);
}

/// Applies each part of the set-up through the module that owns it, one after another; a part
/// that fails stays as it was.
void profile_apply(AppState& app, const Json& data) {
  store_edit(*app.doc_store, Doc::settings,
             [&](Json& settings) { put_automation_keys(settings, data); });
  Mixer& mixer = *app.mixer;
  if (const Json& mix = member(data, "mix"); mix.is_object()) app_set_mix(mixer, mix);
  if (const Json& master = member(data, "master"); master.is_object()) {
    (void)master_preset_select(mixer, std::nullopt, master);
  }
  if (const Json& devices = member(data, "devices"); devices.is_object()) {
    set_audio_devices(app, devices);
  }
  if (member(data, "micStrips").is_array()) {
    for (const StripCfg& strip : mixer_strips(mixer)) mixer_remove_strip(mixer, strip.id);
    for (StripCfg& strip : profile_strips(data)) strip_add(mixer, std::move(strip), Persist::yes);
  }
  app.changed = true;
}

Json stored_profile(const Store& store, const std::string& name) {
  return member(member(*store_view(store, Doc::profiles), "items"), name);
}

}  // namespace

void add_profiles_methods(MethodTable& methods) {
  methods.add("profiles:list", [](Call& call) -> Reply {
    Json list = Json::array();
    const auto profiles = store_view(*call.app.doc_store, Doc::profiles);
    for (const auto& [key, profile] : members(member(*profiles, "items"))) {
      list.push_back({{"name", member(profile, "name")}, {"saved", member(profile, "saved")}});
    }
    return list;
  });

  methods.add("profiles:save", [](Call& call) -> Reply {
    const std::string name = first_chars(call.text("name"), kProfileNameChars);
    if (trim(name).empty()) return fail("Name the profile");
    Json profile = {{"name", name}, {"saved", unix_now()}, {"data", profile_data(call.app)}};
    profile_store(*call.app.doc_store, name, profile);
    return profile;
  });

  methods.add("profiles:load", [](Call& call) -> Reply {
    const Json profile = stored_profile(*call.app.doc_store, call.text("name"));
    const Json& data = member(profile, "data");
    if (data.is_null()) return fail("Profile not found");
    check_profile_fits(call.app, data);
    if (const auto backup = store_backup(*call.app.doc_store, "before-profile"); !backup) {
      return Failure(backup.error());
    }
    profile_apply(call.app, data);
    return true;
  });

  methods.add("profiles:export", [](Call& call) -> Reply {
    // Written from the document as it stands, not from a copy, in the room it takes first.
    const auto profiles = store_view(*call.app.doc_store, Doc::profiles);
    const Json& profile = member(member(*profiles, "items"), call.text("name"));
    const std::size_t size = json_dump_size(profile).value_or(0);
    return built_reply(call, size, [&] {
      std::string text;
      text.reserve(size);
      json_dump_append(text, profile);
      return text;
    });
  });

  methods.add("profiles:import", [](Call& call) -> Reply {
    Json profile = call["profile"];
    if (!member(profile, "data").is_object()) return fail("Not a Solvane profile file");
    const Json& given = call["name"];
    const std::string name =
        first_chars(given.is_string() ? given.get<std::string>() : "Imported", kProfileNameChars);
    // Listed and loaded by one name: the file's own would list a profile that cannot be found.
    profile["name"] = name;
    profile_store(*call.app.doc_store, name, std::move(profile));
    return true;
  });
}

}  // namespace solvane
