#pragma once

// The station program's rules, free of any window toolkit: its roles, its remembered studio
// address, the first page it shows, and the commands that its pages may send.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace solvane {

struct StationRole {
  std::string_view name;
  std::string_view label;
};

/// The role named after the first "--mode", else the scheduler's.
StationRole station_role(const std::vector<std::string>& arguments);
/// "scheduler" for the scheduler, else "station-" and the role.
std::string station_folder_name(const StationRole& role);
std::string station_title(const StationRole& role);
/// Sets what the pages read of their host, the two values as JSON strings.
std::string station_init_script(std::string_view language, std::string_view role);

/// The address that "server.json" holds; empty when there is none.
std::string read_studio_address(std::string_view server_json);
std::string studio_address_json(std::string_view address);

/// What the user typed, as "host:port" (8800 unless another port was typed); empty when nothing
/// usable is left.
std::string normalize_studio_address(std::string_view typed);
/// A path that may be opened in a further window: a letter, digit or one of "/?=&-_" each.
bool station_path_is_bad(std::string_view path);

std::string pairing_page(std::string_view address);
std::string role_page(std::string_view address, std::string_view role);

using StationWindowId = std::uint64_t;

/// The windows and the process around the handler.
class StationHost {
 public:
  virtual ~StationHost() = default;
  virtual void navigate_main(const std::string& url) = 0;
  /// Nothing when the window is not open.
  virtual void navigate(StationWindowId window, const std::string& url) = 0;
  virtual void show_connect_page() = 0;
  /// A further window on the page; nothing when it could not be opened.
  virtual std::optional<StationWindowId> open_window(const std::string& url) = 0;
  virtual void close_window(StationWindowId window) = 0;
  virtual void toggle_fullscreen(StationWindowId window) = 0;
  /// Failures are ignored.
  virtual void save_server_file(const std::string& content) = 0;
  /// Closes every window, lets go of the profile, starts the program again with these
  /// arguments, and ends the event loop with 0.
  virtual void restart(const std::vector<std::string>& arguments) = 0;
  /// Closes every window and ends the event loop with 0.
  virtual void quit() = 0;
};

struct StationStart {
  StationRole role;
  std::vector<std::string> arguments;
  /// Empty: none known.
  std::string address;
  /// The address whose pages count as a secure origin in this process; empty: none.
  std::string secure_origin;
  std::string connect_page_url;
};

class StationHandler {
 public:
  StationHandler(StationHost& host, StationWindowId main_window, StationStart start);

  void add_window(StationWindowId window) { windows_.insert(window); }

  /// Whether a document at this address may command the station: the built-in Connect page, or a
  /// page of a studio that this process opened itself.
  bool trusts(std::string_view document_url) const;

  void on_close_requested(StationWindowId window);
  void on_page_message(StationWindowId window, const std::string& text);
  /// The window could not reach the server of `url`.
  void on_unreachable(StationWindowId window, std::string_view url);
  /// The window has shown the page at `url`.
  void on_loaded(StationWindowId window, std::string_view url);

  const std::string& address() const { return address_; }

 private:
  void connect(const std::string& typed);
  void disconnect();
  void open_further_window(const std::string& path);
  void navigate_main(const std::string& url);
  void retry(StationWindowId window);

  /// A studio page that a window could not load, and how often in a row.
  struct Waiting {
    std::string page;
    int attempts = 0;
  };

  StationHost& host_;
  StationWindowId main_window_;
  std::set<StationWindowId> windows_;
  StationStart start_;
  std::string address_;
  /// "http://<address>/" of every studio that this process has shown.
  std::set<std::string> opened_;
  std::map<StationWindowId, Waiting> waiting_;
};

/// The first page: the Connect page without an address, else the pairing page with
/// "--then-pair", else the role's page.
std::string station_first_page(const StationStart& start);

/// The Connect page while a studio is waited for: it names the studio and asks to load its page
/// again after `after_ms`, unless the user has begun to type another address.
std::string waiting_page(std::string_view connect_page_url, std::string_view address, int after_ms);
/// How long a window waits before it tries an unreachable studio again, after `attempts` in a
/// row: as a page waits for its socket.
int retry_delay_ms(int attempts);

}  // namespace solvane
