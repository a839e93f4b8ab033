/*
 * Opens the studio's web windows and ties them to the shell handler. Page messages, dropped files
 * and close requests travel from a window to the handler, which acts back on windows, dialogs and
 * the system through the `ShellHost` implementation here. The main window has to be open before
 * the handler can be built, because the handler takes its id; events that reach the callbacks
 * before `attach` are dropped. The event loop then runs until it is ended with an exit code.
 */
#include "studio_windows.h"

#include <map>

#include "app/app_state.h"
#include "app/lifecycle.h"
#include "auth/auth_state.h"
#include "base/embedded_file.h"
#include "fatal_error.h"
#include "platform/desktop.h"
#include "platform/system.h"
#include "shared/app_folders.h"
#include "shared/window/web_window.h"
#include "shell/shell_handler.h"
#include "shell/window_rules.h"
#include "store/store.h"
#include "streamer/streamer.h"

namespace solvane {

std::span<const EmbeddedFile> ui_assets();

namespace {

constexpr int kNormalWidth = 1600;
constexpr int kNormalHeight = 960;
constexpr int kSmallestWidth = 1024;
constexpr int kSmallestHeight = 640;

// Empty when no embedded asset has that path; the window is then opened with empty icon data.
std::string icon_png() {
  for (const auto& file : ui_assets()) {
    if (file.path == "icon.png") return std::string(file.content);
  }
  return {};
}

// Owns the open windows by id, so a window lives exactly as long as its entry in `windows_`. The
// handler is only pointed to.
class StudioWindows final : public ShellHost {
 public:
  explicit StudioWindows(AppState& app)
      : app_(app), origin_(fmt::format("http://127.0.0.1:{}/", app.studio_port)) {}

  // Without a path this is the main window, which starts maximised. Each call asks for a new
  // launch token, because a launch link works only once. The returned id is the key for the other
  // window calls.
  std::optional<WindowId> open_studio_window(const std::optional<std::string>& path) {
    window::WindowOptions options{
        .title = studio_window_title(path),
        .width = kNormalWidth,
        .height = kNormalHeight,
        .min_width = kSmallestWidth,
        .min_height = kSmallestHeight,
        .maximised = !path,
        .icon_png = icon_png(),
        .url =
            studio_launch_url(app_.studio_port, auth_new_launch_token(*app_.security_state), path),
        // Only the studio's own pages may command the shell; a page it navigated to elsewhere
        // is shown, but not obeyed.
        .may_send = [origin = origin_](const std::string& url) { return url.starts_with(origin); },
        .permitted_prefix = origin_,
        .developer_tools = environment_variable("SOLVANE_DEBUG").has_value()};
    // The id is known once the window exists; the events look it up when they come.
    auto id = std::make_shared<WindowId>(0);
    // Messages and drops are posted, so the handler runs from the event loop and not inside the
    // window's own callback; a command may close that very window or block on a dialog. The shared
    // pointer lets the callbacks read an id that is set only after they were made.
    window::WindowEvents events{.message =
                                    [this, id](std::string text) {
                                      window::WebApp::post([this, id, text = std::move(text)] {
                                        // Tested when the posted work runs, so a message posted
                                        // before `attach` still arrives if the loop reaches it
                                        // afterwards.
                                        if (handler_) handler_->on_page_message(*id, text);
                                      });
                                    },
                                .files =
                                    [this, id](std::vector<std::string> paths) {
                                      window::WebApp::post([this, id, paths = std::move(paths)] {
                                        if (handler_) handler_->on_files_dropped(*id, paths);
                                      });
                                    },
                                .close_requested =
                                    [this, id] {
                                      // Called directly, unlike the two events above.
                                      if (handler_) handler_->on_close_requested(*id);
                                    },
                                .unreachable = nullptr};
    auto opened = window::WebWindow::open(std::move(options), std::move(events));
    if (!opened) {
      // The user is told here, for every caller, which is what lets `open_window` return nothing
      // without a further report.
      show_fatal_error(fmt::format(
          "Could not open the studio window: {}\n\nInstall or repair {} (the qt6-webengine "
          "packages), then start Solvane again.\n\nThe station keeps running in the background "
          "on port {}.",
          opened.error(), window::kWebViewName, app_.studio_port));
      return std::nullopt;
    }
    *id = (*opened)->id();
    // From here the map owns the window, and erasing the entry destroys it.
    windows_.emplace(*id, std::move(*opened));
    return *id;
  }

  // Separate from the constructor because each side needs the other: the handler is built with
  // this host and the id of a window it has already opened.
  void attach(ShellHandler& handler) { handler_ = &handler; }

  void evaluate(WindowId window, const std::string& script) override {
    // The window may have been closed since the caller took its id; the script is then dropped.
    if (const auto found = windows_.find(window); found != windows_.end()) {
      found->second->evaluate(script);
    }
  }
  std::optional<WindowId> open_window(const std::string& path) override {
    return open_studio_window(path);
  }
  // Erasing an id that is no longer there does nothing, so closing twice is harmless.
  void close_window(WindowId window) override { windows_.erase(window); }
  void toggle_fullscreen(WindowId window) override {
    if (const auto found = windows_.find(window); found != windows_.end()) {
      found->second->toggle_fullscreen();
    }
  }
  std::optional<std::vector<std::string>> open_files(const std::string& title,
                                                     const std::optional<FileFilter>& filter,
                                                     bool several) override {
    std::optional<window::FileFilter> native;
    // Copied field by field, since the handler's interface has a filter type of its own to stay
    // free of the window toolkit. No filter stays no filter.
    if (filter) native = window::FileFilter{filter->name, filter->extensions};
    return window::open_files_dialog(title, native, several);
  }
  std::optional<std::string> save_file(const std::string& default_name) override {
    return window::save_file_dialog(default_name);
  }
  std::optional<std::string> pick_folder(const std::string& title) override {
    return window::folder_dialog(title);
  }
  bool ask_warning(const std::string& title, const std::string& text) override {
    return window::question_box(window::BoxIcon::warning, title, text);
  }
  void open_externally(const std::string& target) override { open_with_desktop(target); }
  // The `solvane::` is needed here and in `set_autostart`: without it the name would find this
  // member, which would call itself without end.
  bool autostart_enabled() override { return solvane::autostart_enabled(); }
  bool set_autostart(bool on) override { return solvane::set_autostart(on); }
  Json outputs_status() override { return outputs_status_list(*app_.streamer); }
  void shut_down_studio() override { app_shutdown(app_); }
  void end_event_loop(int exit_code) override { window::WebApp::quit(exit_code); }

 private:
  AppState& app_;
  std::string origin_;
  std::map<WindowId, std::unique_ptr<window::WebWindow>> windows_;
  ShellHandler* handler_ = nullptr;
};

}  // namespace

// A variable that is set but empty counts as missing: DISPLAY="" with no WAYLAND_DISPLAY gives
// false.
bool display_available() {
  return !environment_variable("DISPLAY").value_or("").empty() ||
         !environment_variable("WAYLAND_DISPLAY").value_or("").empty();
}

// The order of the locals matters: the web application is made first and the handler last, so on
// return the handler goes first, then the windows, then the application they depend on.
std::optional<int> run_studio_windows(AppState& app, const CommandLine& command_line, int& argc,
                                      char** argv) {
  window::WebApp web(
      argc, argv,
      {.profile_folder = app_dir("webview"), .init_script = "window.__desktop = true;"});
  StudioWindows windows(app);
  const auto main_window = windows.open_studio_window(std::nullopt);
  // Returns before the handler exists and before the loop has run.
  if (!main_window) return std::nullopt;
  ShellHandler handler(windows, *main_window, app.doc_store->backups);
  windows.attach(handler);
  if (command_line.has_flag("--presenter")) {
    // A presenter that cannot be opened does not stop the start; the main window carries on alone.
    // An opened one is made known to the handler, so that leaving closes it too.
    if (const auto presenter = windows.open_studio_window("/presenter"))
      handler.add_window(*presenter);
  }
  // Stopped as its exit command stops it.
  web.leave_on_interrupt([&handler] { handler.leave(); });
  return web.run();
}

}  // namespace solvane
