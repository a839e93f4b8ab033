#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>

#include "app/app_state.h"
#include "auth/session.h"
#include "base/json.h"
#include "http/budget.h"

namespace solvane {

/// A request's result or its error text. A method with nothing to tell answers true.
using Reply = Result<Json>;

/// One request of a screen. A parameter of the wrong type is never an error: it reads as absent.
struct Call {
  AppState& app;
  const ComputerSession& session;
  const Json& params;

  const Json& operator[](std::string_view key) const { return member(params, key); }
  /// Empty unless the parameter is a text.
  std::string text(std::string_view key) const { return text_at(params, key); }
  /// False unless the parameter is true.
  bool flag(std::string_view key) const { return bool_at(params, key); }
};

/// Passes on the outcome of an operation that has no value.
inline Reply to_reply(const Result<>& outcome) {
  if (!outcome) return Failure(outcome.error());
  return true;
}

/// A result that is JSON text already, sent as it is and not copied: for one too large to build as
/// a tree of values, such as the listing of a large library, and one that many requests share.
/// Taken by `prepared_text` on the thread that ran the method, before that thread runs another.
Reply prepared_reply(http::SharedBytes json_text);
/// The JSON text of a reply that `prepared_reply` made, else null. Called once for each result,
/// whatever it is.
http::SharedBytes prepared_text(const Json& result);

/// How a method stands towards the admin PIN.
enum class AdminLock {
  none,
  /// Refused while a PIN is set and the session has not entered it, before anything is read.
  checked_first,
  /// The method asks `admin_lock_check` itself, after a check of its own or to accept a PIN.
  checked_inside,
};

/// A request name that the studio knows, whether or not its handler is there yet.
struct MethodInfo {
  std::string_view name;
  AdminLock lock = AdminLock::none;
  /// Only the gate knows it: it never has a handler and always answers as unknown.
  bool gate_only = false;
};

/// Every request name that the studio knows, by namespace.
std::span<const MethodInfo> method_index();
/// Nothing for a name that the studio does not know.
const MethodInfo* find_method_info(std::string_view name);

/// Methods run on the blocking pool, many at a time, after the role gate has admitted them.
class MethodTable {
 public:
  using Method = std::function<Reply(Call&)>;

  /// The name must be in `method_index`, which also decides whether the admin lock comes first,
  /// so that no handler can forget it. A name that is not there, or twice, is a programming error
  /// and throws.
  void add(std::string name, Method method);
  /// The same, for a method that the reader should see is locked; throws unless the index says so.
  void add_locked(std::string name, Method method);

  const Method* find(std::string_view name) const;

 private:
  std::map<std::string, Method, std::less<>> methods_;
};

/// Refuses with "LOCKED: Admin PIN required", at which the screens ask for the PIN.
Result<> admin_lock_check(const AppState& app, const ComputerSession& session);

/// Checks the parameter "pin" against the admin PIN; true for any text while none is set. A wrong
/// one goes to the event log and keeps every other check waiting 600 ms.
bool admin_pin_entered(Call& call);

}  // namespace solvane
