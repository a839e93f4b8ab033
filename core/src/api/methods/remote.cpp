#include "api/method_table.h"
#include "app/app_state.h"
#include "app/remote_start.h"
#include "base/json.h"
#include "base/text.h"
#include "mixer/input_names.h"
#include "mixer/strips.h"
#include "presets/builtin_presets.h"
#include "remote/remote_document.h"
#include "remote/remote_lines.h"
#include "store/store.h"
#include "vault/vault.h"

namespace solvane {

namespace {

/// The new line's strip, off air, with the processing of the preset it names.
void add_line_strip(AppState& app, const Json& line) {
  StripCfg strip = strip_cfg_default();
  strip.name = first_chars(text_at(line, "name"), 20);
  strip.role = strip_role::kRemote;
  strip.input = fmt::format("{}{}", kRemoteLinePrefix, text_at(line, "id"));
  strip.preset = kRemoteVoicePreset;
  strip.vox = false;
  strip_load_preset(*app.doc_store, strip);
  strip_add(*app.mixer, std::move(strip), Persist::yes);
}

}  // namespace

void add_remote_methods(MethodTable& methods) {
  methods.add_locked("remote:save", [](Call& call) -> Reply {
    AppState& app = call.app;
    Json line = remote_normalize(call["r"], remote_default_stream_key(*app.doc_store));
    // The strip is made with the line, before the secret: a stored line whose strip was never
    // made would stay silent, since only the first save of a line makes it.
    const Json stored = remote_store_line(*app.doc_store, std::move(line), [&](const Json& added) {
                          add_line_strip(app, added);
                        }).first;
    const std::string id = text_at(stored, "id");
    if (const auto secret = as_text(call["secret"]); secret && !secret->empty()) {
      if (auto put = vault_put(*app.secret_vault, "remote:" + id, *secret); !put) {
        return Failure(put.error());
      }
    }
    return stored;
  });

  methods.add_locked("remote:remove", [](Call& call) -> Reply {
    AppState& app = call.app;
    const std::string id = call.text("id");
    if (app.remote_lines) remote_stop(*app.remote_lines, id);
    store_edit(*app.doc_store, Doc::remotes, [&id](Json& doc) {
      if (!doc.is_object() || !doc["items"].is_array()) return;
      std::erase_if(doc["items"].get_ref<Json::array_t&>(),
                    [&id](const Json& item) { return text_at(item, "id") == id; });
    });
    // The line is gone either way; a vault that could not be written keeps a secret of no one.
    [[maybe_unused]] const auto removed = vault_remove(*app.secret_vault, "remote:" + id);
    const std::string input = fmt::format("{}{}", kRemoteLinePrefix, id);
    for (const StripCfg& strip : mixer_strips(*app.mixer)) {
      if (strip.input == input) mixer_remove_strip(*app.mixer, strip.id);
    }
    return true;
  });

  methods.add("remote:start", [](Call& call) -> Reply {
    const auto line = remote_find(*call.app.doc_store, call.text("id"));
    if (!line) return fail("No such remote");
    if (auto started = remote_switch(call.app, *line, true); !started) {
      return Failure(started.error());
    }
    return true;
  });

  methods.add("remote:stop", [](Call& call) -> Reply {
    if (call.app.remote_lines) remote_stop(*call.app.remote_lines, call.text("id"));
    return true;
  });

  methods.add("remote:status", [](Call& call) -> Reply {
    return call.app.remote_lines ? remotes_status_list(*call.app.remote_lines) : Json::object();
  });
}

}  // namespace solvane
