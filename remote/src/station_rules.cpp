#include "station_rules.h"

#include <algorithm>
#include <array>

#include "base/json.h"
#include "base/text.h"

namespace solvane {
namespace {

constexpr std::array<StationRole, 7> kRoles{{{"scheduler", "Scheduler"},
                                             {"presenter", "Presenter"},
                                             {"producer", "Producer"},
                                             {"dj", "DJ Station"},
                                             {"recorder", "Recorder"},
                                             {"traffic", "Commercials"},
                                             {"rundown", "Rundown"}}};
constexpr std::size_t kLongestWindowPath = 120;
constexpr int kFirstRetryMs = 500;
constexpr int kLongestRetryMs = 8000;
constexpr std::string_view kDefaultPort = ":8800";

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != prefix[i]) return false;
  }
  return true;
}

/// The roles whose pages use the microphone and worklets, and so need a secure origin.
bool needs_secure_origin(std::string_view role) { return role == "dj" || role == "producer"; }

std::string studio_prefix(std::string_view address) { return fmt::format("http://{}/", address); }

}  // namespace

StationRole station_role(const std::vector<std::string>& arguments) {
  const auto mode = std::ranges::find(arguments, "--mode");
  if (mode != arguments.end() && std::next(mode) != arguments.end()) {
    for (const auto& role : kRoles) {
      if (role.name == *std::next(mode)) return role;
    }
  }
  return kRoles[0];
}

std::string station_folder_name(const StationRole& role) {
  return role.name == "scheduler" ? "scheduler" : fmt::format("station-{}", role.name);
}

std::string station_title(const StationRole& role) {
  return fmt::format("Kestrava Solvane \u2014 {}", role.label);
}

std::string station_init_script(std::string_view language, std::string_view role) {
  return fmt::format(
      "window.__desktop = true; window.__remoteApp = true; window.__lang = {}; "
      "window.__stationMode = {};",
      json_dump(Json(std::string(language))), json_dump(Json(std::string(role))));
}

std::string read_studio_address(std::string_view server_json) {
  const auto parsed = json_parse(server_json);
  if (!parsed || !parsed->is_object()) return {};
  return as_text(member(*parsed, "server")).value_or("");
}

std::string studio_address_json(std::string_view address) {
  return json_dump(Json{{"server", std::string(address)}});
}

std::string normalize_studio_address(std::string_view typed) {
  std::string_view text = trim(typed);
  // Any scheme word typed in front goes, whatever its case; the studio speaks plain HTTP.
  for (bool removed = true; removed;) {
    removed = false;
    for (const std::string_view scheme : {"http://", "https://"}) {
      if (starts_with_ignoring_case(text, scheme)) {
        text.remove_prefix(scheme.size());
        removed = true;
      }
    }
  }
  // A path typed after the host is not part of the address.
  text = text.substr(0, text.find('/'));
  std::string address;
  for (const char c : text) {
    if (is_ascii_alphanumeric(c) || c == '.' || c == ':' || c == '-') address += c;
  }
  if (address.empty()) return {};
  if (address.find(':') == std::string::npos) address += kDefaultPort;
  return address;
}

bool station_path_is_bad(std::string_view path) {
  return !std::ranges::all_of(path, [](char c) {
    return is_ascii_alphanumeric(c) || std::string_view("/?=&-_").find(c) != std::string_view::npos;
  });
}

std::string pairing_page(std::string_view address) {
  return fmt::format("http://{}/pair?app=1", address);
}

std::string role_page(std::string_view address, std::string_view role) {
  return fmt::format("http://{}/{}", address, role);
}

std::string station_first_page(const StationStart& start) {
  if (start.address.empty()) return start.connect_page_url;
  if (std::ranges::find(start.arguments, "--then-pair") != start.arguments.end()) {
    return pairing_page(start.address);
  }
  return role_page(start.address, start.role.name);
}

std::string waiting_page(std::string_view connect_page_url, std::string_view address,
                         int after_ms) {
  return fmt::format("{}?waiting={}&after={}", connect_page_url, address, after_ms);
}

int retry_delay_ms(int attempts) {
  int delay = kFirstRetryMs;
  // Grows by 1.6 each time.
  for (int i = 0; i < attempts && delay < kLongestRetryMs; ++i) delay = delay * 8 / 5;
  return std::min(delay, kLongestRetryMs);
}

StationHandler::StationHandler(StationHost& host, StationWindowId main_window, StationStart start)
    : host_(host),
      main_window_(main_window),
      windows_{main_window},
      start_(std::move(start)),
      address_(start_.address) {
  if (!address_.empty()) opened_.insert(studio_prefix(address_));
}

bool StationHandler::trusts(std::string_view document_url) const {
  if (document_url.starts_with(start_.connect_page_url)) return true;
  return std::ranges::any_of(
      opened_, [&](const std::string& prefix) { return document_url.starts_with(prefix); });
}

void StationHandler::on_close_requested(StationWindowId window) {
  if (window == main_window_) {
    windows_.clear();
    host_.quit();
    return;
  }
  waiting_.erase(window);
  if (windows_.erase(window) != 0) host_.close_window(window);
}

void StationHandler::on_page_message(StationWindowId window, const std::string& text) {
  const auto message = json_parse(text);
  if (!message || !message->is_object()) return;
  const auto command = as_text(member(*message, "cmd"));
  if (!command) return;
  if (*command == "connect") {
    connect(as_text(member(*message, "server")).value_or(""));
  } else if (*command == "disconnect") {
    disconnect();
  } else if (*command == "fullscreen") {
    if (windows_.contains(window)) host_.toggle_fullscreen(window);
  } else if (*command == "openWindow") {
    open_further_window(as_text(member(*message, "path")).value_or("/"));
  } else if (*command == "retry") {
    retry(window);
  }
}

void StationHandler::on_unreachable(StationWindowId window, std::string_view url) {
  if (!windows_.contains(window) || address_.empty()) return;
  if (!url.starts_with(studio_prefix(address_))) return;
  // A studio that is away, as while it restarts, is waited for; a mistyped or vanished one must
  // not leave the user on an error page, so the wait is on the Connect page, which offers
  // another address.
  Waiting& waiting = waiting_[window];
  if (waiting.page != url) waiting = {.page = std::string(url), .attempts = 0};
  host_.navigate(
      window, waiting_page(start_.connect_page_url, address_, retry_delay_ms(waiting.attempts++)));
}

void StationHandler::on_loaded(StationWindowId window, std::string_view url) {
  if (!url.starts_with(start_.connect_page_url)) waiting_.erase(window);
}

void StationHandler::retry(StationWindowId window) {
  const auto found = waiting_.find(window);
  if (found == waiting_.end() || address_.empty()) return;
  // Another studio may have been chosen meanwhile.
  if (!found->second.page.starts_with(studio_prefix(address_))) return;
  host_.navigate(window, found->second.page);
}

void StationHandler::connect(const std::string& typed) {
  const std::string address = normalize_studio_address(typed);
  if (address.empty()) return;
  host_.save_server_file(studio_address_json(address));
  address_ = address;
  if (needs_secure_origin(start_.role.name) && address != start_.secure_origin) {
    // The secure origin is fixed when the web engine starts, so a new one needs a new process.
    std::vector<std::string> arguments = start_.arguments;
    arguments.emplace_back("--then-pair");
    windows_.clear();
    host_.restart(arguments);
    return;
  }
  navigate_main(pairing_page(address));
}

void StationHandler::disconnect() {
  host_.save_server_file("{}");
  address_.clear();
  host_.show_connect_page();
}

void StationHandler::open_further_window(const std::string& path) {
  if (path.empty() || address_.empty() || path.front() != '/' ||
      path.size() >= kLongestWindowPath || station_path_is_bad(path)) {
    return;
  }
  opened_.insert(studio_prefix(address_));
  if (const auto opened = host_.open_window(fmt::format("http://{}{}", address_, path))) {
    windows_.insert(*opened);
  }
}

void StationHandler::navigate_main(const std::string& url) {
  opened_.insert(studio_prefix(address_));
  host_.navigate_main(url);
}

}  // namespace solvane
