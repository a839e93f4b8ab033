/*
 * Runs the phone lines: actions on a call, status, and settings. The settings live in two places,
 * the lines in the phones document and their passwords in the vault, tied together only by the
 * position of the line. Saving therefore checks everything first, writes the vault, then the
 * document, and reloads the running phone last. Passwords go in but are not sent back: a screen
 * learns only whether each line has one.
 */
#include "api/method_table.h"
#include "app/phone_start.h"
#include "auth/pairing.h"
#include "base/text.h"
#include "library/library.h"
#include "store/store.h"
#include "vault/vault.h"

namespace solvane {
namespace {

constexpr std::string_view kActs[] = {"dial", "answer", "reject", "hangup",
                                      "talk", "hold",   "ready",  "air"};
constexpr std::size_t kMaxPassword = 64;
constexpr std::size_t kMinPassword = 8;

std::string password_name(std::size_t line) { return fmt::format("phone:{}", line + 1); }

/// The stored password of each line that keeps its "user", so that removing a line does not
/// hand its successors the wrong password.
std::vector<std::optional<std::string>> passwords_by_user(const Vault& vault, const Json& old_lines,
                                                          const Json& new_lines) {
  // One entry for each new line. With old users a, b, c and new users a, c, the second entry gets
  // the password of "phone:3", where c was before.
  std::vector<std::optional<std::string>> kept(elements(new_lines).size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string user = text_at(new_lines[i], "user");
    for (std::size_t j = 0; j < elements(old_lines).size() && j < kPhoneLines; ++j) {
      if (text_at(old_lines[j], "user") == user) {
        kept[i] = vault_get(vault, password_name(j));
        // The first old line with this user wins if several share it.
        break;
      }
    }
  }
  return kept;
}

Reply save_phones(Call& call) {
  AppState& app = call.app;
  // The lookup lets phones_normalise ask whether a track id still exists in the library.
  auto cfg = phones_normalise(call["cfg"].is_object() ? call["cfg"] : Json::object(),
                              [&app](const std::string& id) {
                                return library_track_by_id(*app.library_state, id).has_value();
                              });
  if (!cfg) return Failure(cfg.error());
  // Every typed password, and the document, is checked before any is stored, so a refused save
  // stores nothing.
  store_check_bound(*app.doc_store, Doc::phones, *cfg);
  // Stays empty for a line whose password was missing or blank, which means that no new one was
  // typed.
  std::vector<std::optional<std::string>> typed(kPhoneLines);
  const Json& passwords = call["passwords"];
  for (std::size_t k = 0; k < kPhoneLines && k < elements(passwords).size(); ++k) {
    const auto text = as_text(passwords[k]);
    if (!text) continue;
    const std::string_view trimmed = trim(*text);
    if (trimmed.empty()) continue;
    // Counted in characters after trimming, so spaces at the ends do not help to reach the
    // minimum.
    if (char_count(trimmed) < kMinPassword) {
      return fail("Line {} password: use at least 8 characters", k + 1);
    }
    // Text past 64 characters is cut off, not refused. The optional owns its copy, as the trimmed
    // view ends with this pass of the loop.
    typed[k] = first_chars(trimmed, kMaxPassword);
  }
  // Read before the new document is stored, as the old users are needed to match passwords.
  // old_lines refers into this copy.
  const Json old_settings = phone_settings(*app.doc_store);
  const Json& old_lines = member(old_settings, "lines");
  const Json& new_lines = (*cfg)["lines"];
  const bool fewer = elements(new_lines).size() < elements(old_lines).size();
  // Collected before the edit, which overwrites entries by position: going from a, b, c to b, c
  // writes "phone:1" and "phone:2" while their old values are still needed.
  const auto inherited = fewer
                             ? passwords_by_user(*app.secret_vault, old_lines, new_lines)
                             : std::vector<std::optional<std::string>>(elements(new_lines).size());
  const auto stored = vault_edit(*app.secret_vault, [&](Json& entries) {
    // Runs over every possible line, so that entries past the new end are erased too. When the
    // number of lines has not fallen, an entry without a typed password is left alone.
    for (std::size_t i = 0; i < kPhoneLines; ++i) {
      const std::string name = password_name(i);
      const bool kept_line = i < elements(new_lines).size();
      if (kept_line && typed[i]) {
        entries[name] = vault_entry(*app.secret_vault, *typed[i]);
      } else if (fewer) {
        // A line removed: the others keep their own user's password, and the rest go.
        if (kept_line && inherited[i]) {
          entries[name] = vault_entry(*app.secret_vault, *inherited[i]);
        } else {
          // Reached by removed lines and by a kept line whose user matched no old password.
          entries.erase(name);
        }
      }
    }
  });
  // The document is still the old one here, so a vault that cannot be written leaves the line
  // settings unchanged.
  if (!stored) return Failure(stored.error());
  store_put(*app.doc_store, Doc::phones, *cfg);
  phone_reload(app.phone->shared);
  phone_reload_hold_music(app);
  log_event(app.app_logger, "phone",
            fmt::format("Phone line settings changed by {}", call.session.name));
  app.changed = true;
  return *cfg;
}

}  // namespace

void add_phone_methods(MethodTable& methods) {
  methods.add("phone:act", [](Call& call) -> Reply {
    const std::string act = call.text("act");
    // The match is exact, so an action in other letter case is refused.
    if (std::ranges::find(kActs, act) == std::end(kActs)) return fail("Unknown phone action");
    // A missing or unreadable line must not turn into 0, which is a valid index.
    const std::uint64_t line = as_uint(call["line"]).value_or(99);
    return phone_request(call.app.phone->shared, line, act, call.text("number"), call.session.name);
  });

  methods.add("phone:status",
              [](Call& call) -> Reply { return phone_status_snapshot(call.app.phone->shared); });

  methods.add("phone:settings", [](Call& call) -> Reply {
    const Json cfg = phone_settings(*call.app.doc_store);
    Json password_set = Json::array();
    const Json& lines = member(cfg, "lines");
    for (std::size_t i = 0; i < elements(lines).size(); ++i) {
      // One boolean for each line, in the order of "lines", so a screen can pair them by position.
      password_set.push_back(vault_has(*call.app.secret_vault, password_name(i)));
    }
    return Json{{"cfg", cfg},
                {"passwordSet", std::move(password_set)},
                {"addresses", lan_addresses()},
                {"status", phone_status_snapshot(call.app.phone->shared)}};
  });

  methods.add("phone:save", save_phones);
}

}  // namespace solvane
