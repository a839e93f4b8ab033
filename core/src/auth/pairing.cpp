#include "auth/pairing.h"

#include "auth/auth_state.h"
#include "base/crypto.h"
#include "base/text.h"
#include "net/udp_socket.h"

namespace solvane {
namespace {

constexpr std::size_t kNameChars = 40;
constexpr std::uint32_t kAttemptsPerWindow = 6;
/// For all addresses together: a search from many addresses then covers less than a tenth of a
/// percent of the codes within a code's life.
constexpr std::uint32_t kWrongCodesPerWindow = 60;
constexpr auto kAttemptWindow = 60s;
constexpr std::string_view kTooManyAttempts = "Too many attempts — wait a minute";
/// Reserved for documentation: it follows the default route and belongs to nobody.
constexpr std::string_view kAnyOutsideAddress = "192.0.2.1";

bool count_attempt(AuthState& auth, const std::string& peer_ip, Instant now) {
  const auto attempts = auth.pair_attempts.lock();
  std::erase_if(*attempts, [&](const auto& entry) {
    return now - entry.second.window_start > kAttemptWindow;
  });
  PairAttempts& peer = attempts->try_emplace(peer_ip, PairAttempts{0, now}).first->second;
  return ++peer.count <= kAttemptsPerWindow;
}

/// Whether another wrong code may still be tried in this window.
bool may_guess(PairAttempts& wrong_codes, Instant now) {
  if (now - wrong_codes.window_start > kAttemptWindow) wrong_codes = {0, now};
  return wrong_codes.count < kWrongCodesPerWindow;
}

Result<PairingCode> take_code(AuthState& auth, std::string_view code, Instant now) {
  const auto locked = auth.pending_code.lock();
  std::optional<PairingCode>& pending = *locked;
  // Counted under the code's lock, so that requests at the same moment cannot overdraw it.
  const auto wrong_codes = auth.wrong_codes.lock();
  if (!may_guess(*wrong_codes, now)) return fail(kTooManyAttempts);
  if (!pending) {
    return fail(
        "No pairing code is active — create one on the studio computer (Settings › Connected "
        "computers)");
  }
  if (now > pending->expires) {
    pending.reset();
    return fail("Pairing code expired");
  }
  if (!constant_time_equal(trim(code), pending->code)) {
    ++wrong_codes->count;
    return fail("Wrong pairing code");
  }
  return *std::exchange(pending, std::nullopt);
}

std::string computer_name(std::string_view sent, const PairingCode& code) {
  if (!trim(sent).empty()) return first_chars(trim(sent), kNameChars);
  return code.name.empty() ? fmt::format("{} computer", kRoleNames[code.role]) : code.name;
}

void forget_device(AuthState& auth, const std::string& id) {
  const auto computers = auth.paired_computers.lock();
  json_remove_by_id(*computers, id);
  std::erase_if(*auth.session_cache.lock(),
                [&](const auto& entry) { return entry.second.session.device_id == id; });
}

}  // namespace

IssuedCode auth_new_pair_code(AuthState& auth, std::string_view role, std::string_view label,
                              Instant now) {
  Role granted = kRoleNames.parse(role).value_or(Role::scheduler);
  if (granted == Role::studio) granted = Role::scheduler;
  const std::string code = fmt::format("{:06}", random_below(1'000'000));
  *auth.pending_code.lock() =
      PairingCode{code, granted, first_chars(label, kNameChars), now + kPairingCodeLifetime};
  return {code, std::string(kRoleNames[granted])};
}

Result<PairedSession> auth_pair(AuthState& auth, const PairRequest& request, Instant now) {
  if (!count_attempt(auth, request.peer_ip, now)) return fail(kTooManyAttempts);
  const auto code = take_code(auth, request.code, now);
  if (!code) return Failure(code.error());

  PairedSession paired{random_hex(kSessionTokenBytes), std::string(kRoleNames[code->role])};
  auth.paired_computers.lock()->push_back({{"created", unix_now()},
                                           {"hash", sha256_hex(paired.token)},
                                           {"id", uuid_v4()},
                                           {"ip", request.peer_ip},
                                           {"lastSeen", 0},
                                           {"name", computer_name(request.name, *code)},
                                           {"role", paired.role}});
  return paired;
}

Json auth_list_devices(const AuthState& auth) {
  Json list = Json::array();
  for (const Json& computer : auth.paired_computers.copy()) {
    Json& entry = list.emplace_back();
    for (const char* key : {"created", "id", "ip", "lastSeen", "name", "role"}) {
      entry[key] = member(computer, key);
    }
  }
  return list;
}

void auth_revoke_device(AuthState& auth, const std::string& id) {
  forget_device(auth, id);
  auth.revocations.notify({.device_id = id});
}

bool auth_end_session(AuthState& auth, const ComputerSession& session) {
  const std::string key = sha256_hex(session.token);
  bool unpaired = false;
  {
    // A computer stored without an id is found by its token alone.
    const auto computers = auth.paired_computers.lock();
    unpaired = std::erase_if(*computers, [&](const Json& computer) {
                 return text_at(computer, "hash") == key;
               }) > 0;
    auth.session_cache.lock()->erase(key);
  }
  if (session.device_id) forget_device(auth, *session.device_id);
  // By the token as well: the studio's own windows and computers stored without an id have no id
  // that their sockets could be found by.
  auth.revocations.notify({.device_id = session.device_id, .token_hash = key});
  return unpaired || session.device_id.has_value();
}

void save_paired_computers(Store& store, const AuthState& auth) {
  if (store_get(store, Doc::security, "devices") == Json(auth.paired_computers.copy())) return;
  // Copied again inside the edit, so that of two saves the later one holds the later list.
  store_edit(store, Doc::security,
             [&](Json& security) { security["devices"] = auth.paired_computers.copy(); });
}

std::vector<std::string> lan_addresses() {
  return {local_address_towards(kAnyOutsideAddress).value_or("127.0.0.1")};
}

}  // namespace solvane
