#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/thread.h"
#include "shared/window/midi_ports.h"
#include "shared/window/page_bridge.h"
#include "shared/window/window_internals.h"

// The toolkit, its event loop and the profile that every web view of the process shares.

namespace solvane::window {
namespace {

constexpr const char* kScheme = "solvane";
/// Set for the web engine's helper processes that our own executable launches.
constexpr const char* kHelperVariable = "SOLVANE_WEB_HELPER";
constexpr const char* kSecureVariable = "SOLVANE_WEB_SECURE_ORIGINS";
/// How long an end waits for the web engine to write the profile: it takes a few tens of
/// milliseconds even on a busy computer, so only a stuck engine keeps a closed program this long.
constexpr std::chrono::seconds kLongestProfileWrite{15};
constexpr std::chrono::milliseconds kProfileWriteCheck{10};

/// True when OpenGL is drawn by the processor, as on a computer without a graphics driver or under
/// a virtual display.
bool opengl_is_emulated() {
  QOffscreenSurface surface;
  surface.create();
  QOpenGLContext context;
  if (!context.create() || !context.makeCurrent(&surface)) return true;
  const auto* renderer =
      reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
  const std::string name = renderer == nullptr ? "" : renderer;
  context.doneCurrent();
  return name.empty() || name.find("llvmpipe") != std::string::npos ||
         name.find("softpipe") != std::string::npos ||
         name.find("Software Rasterizer") != std::string::npos;
}

std::map<std::string, std::string>& own_pages() {
  static std::map<std::string, std::string> pages;
  return pages;
}

std::string with_flag(std::string flags, std::string_view flag) {
  if (!flags.empty()) flags += ' ';
  return flags + std::string(flag);
}

}  // namespace

class OwnPages final : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const auto page = own_pages().find(text_of(job->requestUrl().host()));
    if (page == own_pages().end() || job->requestUrl().path() != "/") {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* body = new QBuffer(job);
    body->setData(QByteArray::fromStdString(page->second));
    job->reply("text/html;charset=utf-8", body);
  }
};

namespace {

WebApp::Impl* the_app = nullptr;
/// The program ends its loop itself, rather than the toolkit for the session's end.
bool quit_asked = false;
/// Guards posting against the loop's end.
std::mutex& post_mutex() {
  static std::mutex mutex;
  return mutex;
}

void save_download(QWebEngineDownloadRequest* download) {
  const QString suggested =
      QDir(download->downloadDirectory()).filePath(download->downloadFileName());
  const QString chosen = QFileDialog::getSaveFileName(nullptr, {}, suggested);
  if (chosen.isEmpty()) {
    download->cancel();
    return;
  }
  const QFileInfo target(chosen);
  download->setDownloadDirectory(target.absolutePath());
  download->setDownloadFileName(target.fileName());
  download->accept();
}

QtMessageHandler toolkit_handler = nullptr;

/// The toolkit's and the web engine's own reports go to our log too, Info and above.
void log_toolkit_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (toolkit_handler) toolkit_handler(type, context, text);
  if (type == QtDebugMsg) return;
  std::string message = text_of(text);
  std::ranges::replace(message, '\n', ' ');
  const std::string_view category = context.category ? context.category : "";
  if (!category.empty() && category != "default")
    message = fmt::format("{}: {}", category, message);
  const LogLevel level = type == QtInfoMsg      ? LogLevel::info
                         : type == QtWarningMsg ? LogLevel::warn
                                                : LogLevel::error;
  log_record(level, message);
}

}  // namespace

void run_as_web_process_if_asked(int argc, char** argv) {
  const auto helper = environment_variable(kHelperVariable);
  if (!helper) return;
  bool engine_child = false;
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.emplace_back(argv[i]);
    engine_child = engine_child || arguments.back().starts_with("--type=");
  }
  if (!engine_child) return;
  if (const auto origins = environment_variable(kSecureVariable)) {
    arguments.push_back("--unsafely-treat-insecure-origin-as-secure=" + *origins);
  }
  replace_process(to_path(*helper), arguments);
  std::_Exit(EXIT_FAILURE);
}

WebApp::WebApp(int& argc, char** argv, const WebAppOptions& options)
    : impl_(std::make_unique<Impl>()) {
  toolkit_handler = qInstallMessageHandler(log_toolkit_message);
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::LocalScheme | QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);

  // Chromium reads its switches from here when the toolkit starts it.
  std::string flags = environment_variable("QTWEBENGINE_CHROMIUM_FLAGS").value_or("");
  flags = with_flag(flags, "--autoplay-policy=no-user-gesture-required");
  // The engine's sandbox cannot run as root.
  if (is_superuser()) flags = with_flag(flags, "--no-sandbox");
  if (!options.secure_origins.empty()) {
    // The renderers are not handed this switch by the engine, so they are started through our
    // own executable, which adds it; they then cannot come from the zygote, and without the
    // zygote the engine's sandbox cannot run.
    std::string origins;
    for (const auto& origin : options.secure_origins)
      origins += (origins.empty() ? "" : ",") + origin;
    const auto executable = executable_path();
    if (executable) {
      const QString engine =
          QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + "/QtWebEngineProcess";
      set_environment_variable(kHelperVariable, text_of(engine));
      set_environment_variable(kSecureVariable, origins);
      set_environment_variable("QTWEBENGINEPROCESS_PATH", to_text(*executable));
      flags = with_flag(flags, "--no-zygote");
      if (!is_superuser()) flags = with_flag(flags, "--no-sandbox");
    }
    flags = with_flag(flags, "--unsafely-treat-insecure-origin-as-secure=" + origins);
  }
  set_environment_variable("QTWEBENGINE_CHROMIUM_FLAGS", flags);

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  impl_->app = std::make_unique<QApplication>(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // Emulated OpenGL makes the toolkit upload every frame of a page as a texture on its main
  // thread, which also carries the page's requests: a page then takes close to a minute to load.
  // Drawing the windows without OpenGL is many times cheaper there.
  if (!environment_variable("QT_QUICK_BACKEND") && opengl_is_emulated())
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);

  const QString folder = qt_text(to_text(options.profile_folder));
  impl_->profile = new QWebEngineProfile(QStringLiteral("solvane"), impl_->app.get());
  impl_->profile->setPersistentStoragePath(folder);
  impl_->profile->setCachePath(folder + "/cache");
  impl_->profile->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  impl_->profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
  impl_->profile->setDownloadPath(QDir::homePath() + "/Downloads");
  impl_->pages = std::make_unique<OwnPages>();
  impl_->profile->installUrlSchemeHandler(kScheme, impl_->pages.get());
  QObject::connect(impl_->profile, &QWebEngineProfile::downloadRequested, save_download);

  QFile channel(":/qtwebchannel/qwebchannel.js");
  channel.open(QIODevice::ReadOnly);
  QWebEngineScript bridge;
  bridge.setName(QStringLiteral("solvane-bridge"));
  bridge.setInjectionPoint(QWebEngineScript::DocumentCreation);
  bridge.setWorldId(QWebEngineScript::MainWorld);
  bridge.setRunsOnSubFrames(false);
  bridge.setSourceCode(qt_text(page_bridge_script(text_of(QString::fromUtf8(channel.readAll())))));
  impl_->profile->scripts()->insert(bridge);

  QWebEngineScript own;
  own.setName(QStringLiteral("solvane-init"));
  own.setInjectionPoint(QWebEngineScript::DocumentCreation);
  own.setWorldId(QWebEngineScript::MainWorld);
  own.setRunsOnSubFrames(true);
  own.setSourceCode(qt_text(options.init_script));
  impl_->profile->scripts()->insert(own);

  const std::lock_guard lock(post_mutex());
  the_app = impl_.get();
}

WebApp::~WebApp() {
  {
    const std::lock_guard lock(post_mutex());
    the_app = nullptr;
  }
  set_midi_listener(nullptr);
}

void WebApp::post(std::function<void()> work) {
  const std::lock_guard lock(post_mutex());
  if (the_app == nullptr) return;
  QMetaObject::invokeMethod(the_app->app.get(), std::move(work), Qt::QueuedConnection);
}

int WebApp::run() {
  const int exit_code = QApplication::exec();
  flush_profile();
  return exit_code;
}

void WebApp::quit(int exit_code) {
  quit_asked = true;
  QApplication::exit(exit_code);
}

void WebApp::flush_profile() {
  // A page must not outlive its profile; with one still open the profile goes with the toolkit.
  if (impl_->profile == nullptr || !open_windows().empty()) return;
  const fs::path folder = to_path(text_of(impl_->profile->persistentStoragePath()));
  std::error_code error;
  const fs::path cache = fs::weakly_canonical(to_path(text_of(impl_->profile->cachePath())), error);
  // Cookies and storage reach the disk when the profile goes, which it does with its last page.
  // The engine writes them on threads of its own that nothing waits for, not even its own end,
  // so a process that ended at once would lose what they had not yet written (the cookie of a
  // pairing, say). It is written once the engine has let go of the profile's files; the cache
  // may be lost.
  delete impl_->profile;
  impl_->profile = nullptr;
  const auto unwritten = [&] {
    return std::ranges::any_of(files_held_open_in(folder), [&](const fs::path& file) {
      return cache.empty() ||
             std::mismatch(cache.begin(), cache.end(), file.begin(), file.end()).first !=
                 cache.end();
    });
  };
  const auto deadline = std::chrono::steady_clock::now() + kLongestProfileWrite;
  while (unwritten()) {
    if (std::chrono::steady_clock::now() > deadline) {
      log_warn("web view: the profile was not written within {} s", kLongestProfileWrite.count());
      return;
    }
    std::this_thread::sleep_for(kProfileWriteCheck);
  }
}

void WebApp::leave_on_interrupt(std::function<void()> leave) {
  std::thread([leave] {
    set_thread_name("interrupts");
    wait_for_interrupt();
    post(leave);
  }).detach();
#ifdef Q_OS_WIN
  // At the session's end the toolkit ends the loop itself, and the system ends the process as
  // soon as it has: the close runs there and then, and the profile is written before that.
  QObject::connect(impl_->app.get(), &QCoreApplication::aboutToQuit, [this, leave] {
    if (std::exchange(quit_asked, true)) return;
    leave();
    flush_profile();
  });
#endif
}

void register_page(const std::string& name, std::string html) {
  own_pages()[name] = std::move(html);
}

std::string page_url(const std::string& name) { return std::string(kScheme) + "://" + name + "/"; }

WebApp::Impl* running_app() { return the_app; }

}  // namespace solvane::window
