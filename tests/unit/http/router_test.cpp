/*
 * Checks how requests are matched to handlers, and how file names map to media types, without
 * opening a connection. A fixture registers a small set of routes whose handlers echo their own
 * name and capture, so a response body shows which route won. Its helper turns a method and a raw
 * target into a request, passes it to the router and flattens the response for tables of cases to
 * compare.
 */
#include "http/router.h"

#include <gmock/gmock.h>

#include "base/text.h"

namespace solvane::http {
namespace {

struct Answer {
  int status;
  std::string body;
  std::string allow;
};

/// Each handler answers with its name and what its pattern captured.
struct Routing : testing::Test {
  Routing() {
    const auto named = [](std::string name) {
      // The name is captured by value because the router calls this handler after the
      // constructor's locals are gone.
      return [name](const Request& request) {
        return text_response(200, name + ":" + request.parameter);
      };
    };
    // Registered ahead of "/listen", which it also matches, so the cases show that a fixed path
    // wins whatever the order of registration.
    router.get("/{mount}", named("mount"));
    router.get("/listen", named("listen"));
    router.get("/ui/{*path}", named("ui"));
    router.get("/api/media/{id}", named("media"));
    router.post("/auth/pair", named("pair"));
  }

  Answer ask(std::string method, std::string target) {
    Request request{.method = std::move(method)};
    const auto query_start = target.find('?');
    // The path stays percent-encoded, leaving the decoding to the router. Without a '?',
    // `query_start` is npos and the whole target is taken.
    request.path = target.substr(0, query_start);
    if (query_start != std::string::npos) {
      // The query is stored whole and undecoded under one key: "/listen?\xff" gives "\xff", which
      // fails the UTF-8 check and leads to the 400.
      request.query["q"] = target.substr(query_start + 1);
      request.query_is_text = is_valid_utf8(request.query["q"]);
    }
    Response response = router.respond(request);
    // Throws if the body holds another alternative than a string, so error responses must carry
    // one too, even if empty.
    Answer answer{response.status, std::get<std::string>(response.body), ""};
    for (const auto& [name, value] : response.headers) {
      if (name == "Allow") answer.allow = value;
    }
    return answer;
  }

  Router router;
};

TEST_F(Routing, PrefersFixedPathsAndCapturesSegments) {
  struct Case {
    std::string method;
    std::string target;
    int status;
    std::string body;
  };
  // A capture needs at least one character, hence 404 for "/" and "/ui/". `{mount}` stops at a
  // slash, while `{*path}` runs across them.
  const std::vector<Case> cases{
      {"GET", "/listen", 200, "listen:"},
      {"HEAD", "/listen", 200, "listen:"},
      {"GET", "/live.mp3", 200, "mount:live.mp3"},
      {"GET", "/favicon.ico", 200, "mount:favicon.ico"},
      {"GET", "/a%20b", 200, "mount:a b"},
      {"GET", "/", 404, ""},
      {"GET", "/a/b", 404, ""},
      {"GET", "/listen/", 404, ""},
      {"GET", "/ui/js/app.js", 200, "ui:js/app.js"},
      {"GET", "/ui/js%5Capp.js", 200, "ui:js\\app.js"},
      {"GET", "/ui/", 404, ""},
      {"GET", "/api/media/t1", 200, "media:t1"},
      {"GET", "/api/media/t1/x", 404, ""},
      {"POST", "/auth/pair", 200, "pair:"},
      {"GET", "/ui/%ff", 400, "Invalid UTF-8 in the URL"},
      {"GET", "/listen?\xff", 400, "Invalid UTF-8 in the URL"},
  };
  for (const Case& c : cases) {
    const Answer answer = ask(c.method, c.target);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
  }
}

TEST_F(Routing, NamesTheMethodsOfAKnownPath) {
  struct Case {
    std::string method;
    std::string target;
    std::string allow;
  };
  // A GET route also allows HEAD, a POST route only itself. Paths matched through a capture count
  // as known too.
  const std::vector<Case> cases{
      {"POST", "/listen", "GET,HEAD"}, {"PUT", "/live.mp3", "GET,HEAD"},
      {"DELETE", "/ui/x", "GET,HEAD"}, {"GET", "/auth/pair", "POST"},
      {"HEAD", "/auth/pair", "POST"},
  };
  for (const Case& c : cases) {
    const Answer answer = ask(c.method, c.target);
    EXPECT_EQ(answer.status, 405) << c.method << " " << c.target;
    EXPECT_EQ(answer.allow, c.allow) << c.method << " " << c.target;
    EXPECT_EQ(answer.body, "");
  }
}

TEST(MediaType, ComesFromTheExtensionInAnyCase) {
  // A leading dot starts no extension, and a trailing one leaves it empty; both get the same
  // fallback as an unknown extension.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"index.html", "text/html"},
      {"js/app.js", "text/javascript"},
      {"a.MJS", "application/javascript"},
      {"fonts/Roboto.ttf", "font/ttf"},
      {"OFL.txt", "text/plain"},
      {"icon.PNG", "image/png"},
      {"x.woff", "application/font-woff"},
      {"x.map", "text/plain"},
      {"noextension", "application/octet-stream"},
      {".hidden", "application/octet-stream"},
      {"x.unknown", "application/octet-stream"},
      {"x.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(media_type_of(name), type) << name;
}

}  // namespace
}  // namespace solvane::http
