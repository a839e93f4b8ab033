#pragma once

#include <functional>
#include <map>
#include <string>

#include "app/app_state.h"
#include "auth/session.h"
#include "base/json.h"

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

/// Methods run on the blocking pool, many at a time, after the role gate has admitted them.
class MethodTable {
 public:
  using Method = std::function<Reply(Call&)>;

  void add(std::string name, Method method);
  /// A method that is refused while an admin PIN is set and the session has not entered it.
  void add_locked(std::string name, Method method);

  const Method* find(std::string_view name) const;

 private:
  std::map<std::string, Method, std::less<>> methods_;
};

/// Refuses with "LOCKED: Admin PIN required", at which the screens ask for the PIN.
Result<> admin_lock_check(const AppState& app, const ComputerSession& session);

}  // namespace solvane
