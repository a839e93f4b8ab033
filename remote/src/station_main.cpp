// The station program: one role's pages of a studio on another computer of the station, in a
// window of its own, with the studio's address remembered between starts.

#include <map>

#include "base/embedded_file.h"
#include "base/text.h"
#include "platform/process.h"
#include "platform/system.h"
#include "shared/app_folders.h"
#include "shared/command_line.h"
#include "shared/file_logger.h"
#include "shared/window/web_window.h"
#include "station_rules.h"

namespace solvane {

std::span<const EmbeddedFile> station_pages();
std::span<const EmbeddedFile> station_icon();

namespace {

constexpr int kWindowWidth = 1440;
constexpr int kWindowHeight = 900;
constexpr std::string_view kConnectPage = "connect";

std::string station_file(std::string_view path) {
  for (const auto files : {station_pages(), station_icon()}) {
    for (const auto& file : files) {
      if (file.path == path) return std::string(file.content);
    }
  }
  return {};
}

/// The language of "lang.txt" next to the executable; "en" when it cannot be read.
std::string station_language() {
  const auto content = read_file(exe_dir() / "lang.txt");
  if (!content || !is_valid_utf8(*content)) return "en";
  return std::string(trim(*content));
}

class StationWindows final : public StationHost {
 public:
  StationWindows(window::WebApp& web, fs::path data_folder, std::string title,
                 std::string secure_origin)
      : web_(web),
        data_folder_(std::move(data_folder)),
        title_(std::move(title)),
        secure_origin_(std::move(secure_origin)) {}

  std::optional<StationWindowId> open_station_window(const std::string& url, bool main) {
    std::string prefix;
    if (!secure_origin_.empty()) {
      std::string origin = secure_origin_;
      while (!origin.empty() && origin.back() == '/') origin.pop_back();
      prefix = "http://" + origin + "/";
    }
    auto id = std::make_shared<StationWindowId>(0);
    window::WindowOptions options{.title = title_,
                                  .width = kWindowWidth,
                                  .height = kWindowHeight,
                                  .maximised = main,
                                  .icon_png = station_file("icon.png"),
                                  .url = url,
                                  .may_send =
                                      [this](const std::string& document) {
                                        return handler_ != nullptr && handler_->trusts(document);
                                      },
                                  .permitted_prefix = prefix};
    window::WindowEvents events{.message =
                                    [this, id](std::string text) {
                                      window::WebApp::post([this, id, text = std::move(text)] {
                                        if (handler_) handler_->on_page_message(*id, text);
                                      });
                                    },
                                .files = nullptr,
                                .close_requested =
                                    [this, id] {
                                      if (handler_) handler_->on_close_requested(*id);
                                    },
                                .unreachable =
                                    [this, id](std::string failed) {
                                      window::WebApp::post([this, id, failed = std::move(failed)] {
                                        if (handler_) handler_->on_unreachable(*id, failed);
                                      });
                                    },
                                .loaded =
                                    [this, id](std::string shown) {
                                      window::WebApp::post([this, id, shown = std::move(shown)] {
                                        if (handler_) handler_->on_loaded(*id, shown);
                                      });
                                    }};
    auto opened = window::WebWindow::open(std::move(options), std::move(events));
    if (!opened) {
      window::message_box(window::BoxIcon::information, "Kestrava Solvane",
                          fmt::format("Could not open the window: {}\n\nInstall {} (the "
                                      "qt6-webengine packages) and try again.",
                                      opened.error(), window::kWebViewName));
      return std::nullopt;
    }
    *id = (*opened)->id();
    windows_.emplace(*id, std::move(*opened));
    if (main) main_window_ = *id;
    return *id;
  }

  void attach(StationHandler& handler) { handler_ = &handler; }

  void navigate_main(const std::string& url) override {
    if (auto* main = main_window()) main->navigate(url);
  }
  void navigate(StationWindowId window, const std::string& url) override {
    if (const auto found = windows_.find(window); found != windows_.end()) {
      found->second->navigate(url);
    }
  }
  void show_connect_page() override { navigate_main(window::page_url(std::string(kConnectPage))); }
  std::optional<StationWindowId> open_window(const std::string& url) override {
    return open_station_window(url, false);
  }
  void close_window(StationWindowId window) override { windows_.erase(window); }
  void toggle_fullscreen(StationWindowId window) override {
    if (const auto found = windows_.find(window); found != windows_.end()) {
      found->second->toggle_fullscreen();
    }
  }
  void save_server_file(const std::string& content) override {
    (void)make_folders(data_folder_);
    (void)replace_file(data_folder_ / "server.json", content);
  }
  void restart(const std::vector<std::string>& arguments) override {
    windows_.clear();
    // The new process takes the profile over, so this one lets go of it first.
    web_.flush_profile();
    if (const auto executable = executable_path()) {
      (void)Process::start({.program = *executable,
                            .arguments = arguments,
                            .input = Stdio::inherit,
                            .output = Stdio::inherit,
                            .errors = Stdio::inherit});
    }
    window::WebApp::quit(0);
  }
  void quit() override {
    windows_.clear();
    window::WebApp::quit(0);
  }

 private:
  window::WebWindow* main_window() {
    const auto found = windows_.find(main_window_);
    return found == windows_.end() ? nullptr : found->second.get();
  }

  window::WebApp& web_;
  fs::path data_folder_;
  std::string title_;
  std::string secure_origin_;
  std::map<StationWindowId, std::unique_ptr<window::WebWindow>> windows_;
  StationWindowId main_window_ = 0;
  StationHandler* handler_ = nullptr;
};

void station_main(int& argc, char** argv) {
  // Before any thread starts, so that none of them is ended by a signal.
  prepare_signals();
  const CommandLine command_line(argc, argv);
  const StationRole role = station_role(command_line.arguments);
  const fs::path data_folder = app_dir(station_folder_name(role));
  (void)make_folders(data_folder);
  set_log_sink(FileLogger(data_folder / "station.log"));

  StationStart start{
      .role = role,
      .arguments = command_line.arguments,
      .address = read_studio_address(read_file(data_folder / "server.json").value_or("")),
      .connect_page_url = window::page_url(std::string(kConnectPage))};
  if (!start.address.empty() && (role.name == "dj" || role.name == "producer")) {
    start.secure_origin = start.address;
  }

  window::register_page(std::string(kConnectPage), station_file("connect.html"));
  std::vector<std::string> secure;
  if (!start.secure_origin.empty()) secure.push_back("http://" + start.secure_origin);
  window::WebApp web(argc, argv,
                     {.profile_folder = data_folder / "webview",
                      .init_script = station_init_script(station_language(), role.name),
                      .secure_origins = secure});
  StationWindows windows(web, data_folder, station_title(role), start.secure_origin);
  const auto main_window = windows.open_station_window(station_first_page(start), true);
  if (!main_window) return;
  StationHandler handler(windows, *main_window, std::move(start));
  windows.attach(handler);
  // The cookie that pairing gave is written only by an orderly end.
  web.leave_on_interrupt([&handler, main = *main_window] { handler.on_close_requested(main); });
  web.run();
}

}  // namespace
}  // namespace solvane

int main(int argc, char** argv) {
  solvane::window::run_as_web_process_if_asked(argc, argv);
  solvane::keep_standard_streams_open();
  // Every end is an orderly one: a supervisor would have nothing to do.
  solvane::station_main(argc, argv);
  return 0;
}
