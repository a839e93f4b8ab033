#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http/message.h"

namespace solvane::http {

/// Handlers run on the blocking pool, many at a time, so they may take locks and read files. One
/// whose answer waits for something else (a shared build, its turn, room) returns a `Deferred` at
/// once rather than hold a pool thread while it waits.
using Handler = std::function<Response(const Request&)>;

/// A pattern is a fixed path, or ends in "{name}" (one segment) or "{*name}" (all the rest).
/// A fixed path wins over a pattern. An unknown path gets 404, another method 405 with "Allow".
class Router {
 public:
  /// Also answers HEAD.
  void get(std::string_view pattern, Handler handler);
  void post(std::string_view pattern, Handler handler);

  Response respond(Request& request) const;

  /// Tells, before a request is answered, whether it shows its connection to belong to one of the
  /// studio's own windows, which then keeps its place whatever else is open (`Gate::Pass`).
  void keep_places_of(std::function<bool(const Request&)> own);
  bool keeps_place(const Request& request) const { return own_ && own_(request); }

 private:
  enum class Capture { nothing, segment, rest };
  struct Route {
    bool is_post;
    std::string prefix;
    Capture capture;
    Handler handler;

    bool matches(std::string_view path) const;
  };

  void add(bool is_post, std::string_view pattern, Handler handler);

  std::vector<Route> routes_;
  std::function<bool(const Request&)> own_;
};

}  // namespace solvane::http
