#include "shared/window/web_window.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QQuickWindow>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <algorithm>
#include <map>
#include <mutex>

#include "base/json.h"
#include "base/log.h"
#include "platform/process.h"
#include "platform/system.h"
#include "shared/window/midi_ports.h"
#include "shared/window/page_bridge.h"

namespace solvane::window {
namespace {

constexpr int kMostDroppedFiles = 500;
constexpr auto kMidiPortCheck = std::chrono::milliseconds(1000);
constexpr const char* kScheme = "solvane";
/// Set for the web engine's helper processes that our own executable launches.
constexpr const char* kHelperVariable = "SOLVANE_WEB_HELPER";
constexpr const char* kSecureVariable = "SOLVANE_WEB_SECURE_ORIGINS";

QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string text_of(const QString& text) { return text.toUtf8().toStdString(); }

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

std::string with_flag(std::string flags, std::string_view flag) {
  if (!flags.empty()) flags += ' ';
  return flags + std::string(flag);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The process and its profile

struct WebApp::Impl {
  std::unique_ptr<QApplication> app;
  QWebEngineProfile* profile = nullptr;
  std::unique_ptr<OwnPages> pages;
  QString bridge_script;
};

namespace {

WebApp::Impl* the_app = nullptr;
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

int WebApp::run() { return QApplication::exec(); }

void WebApp::quit(int exit_code) { QApplication::exit(exit_code); }

void WebApp::flush_profile() {
  // Cookies reach the disk when the profile goes; the profile goes with its last page.
  delete impl_->profile;
  impl_->profile = nullptr;
}

void register_page(const std::string& name, std::string html) {
  own_pages()[name] = std::move(html);
}

std::string page_url(const std::string& name) { return std::string(kScheme) + "://" + name + "/"; }

// ---------------------------------------------------------------------------------------------
// One window

namespace {

WindowId next_window_id = 1;

/// The page's half of the channel: what `window.ipc` and the drop hand-over reach.
class ShellChannel final : public QObject {
  Q_OBJECT

 public:
  explicit ShellChannel(WebWindow::Impl& window) : window_(window) {}

 public slots:
  void postMessage(const QString& text);
  void postFiles(const QString& text, int count);
  QJsonValue midiOpen();
  void midiSend(const QString& id, const QJsonArray& bytes);

 private:
  WebWindow::Impl& window_;
};

class Page final : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, WebWindow::Impl& window)
      : QWebEnginePage(profile), window_(window) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
  QWebEnginePage* createWindow(WebWindowType type) override;

 private:
  WebWindow::Impl& window_;
};

class Frame final : public QWidget {
 public:
  explicit Frame(WebWindow::Impl& window) : window_(window) {}

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WebWindow::Impl& window_;
};

}  // namespace

struct WebWindow::Impl {
  WindowId id = next_window_id++;
  WindowOptions options;
  WindowEvents events;
  std::unique_ptr<Frame> frame;
  QWebEngineView* view = nullptr;
  Page* page = nullptr;
  std::unique_ptr<ShellChannel> channel_object;
  /// The files of the drag now over the window, and of the last drop.
  std::vector<std::string> entering_drag;
  std::vector<std::string> last_drop;
  bool was_maximised = false;
  bool midi_granted = false;
  std::string midi_ports;
  std::unique_ptr<QTimer> midi_timer;
  std::unique_ptr<QPrinter> printer;
  QPointer<QWebEngineView> developer_tools;
  /// Pages that the page itself opened (window.open, target="_blank").
  std::vector<std::unique_ptr<WebWindow>> popups;

  std::string document_url() const { return text_of(page->url().toString()); }
  bool trusted() const { return options.may_send && options.may_send(document_url()); }
  bool permitted(const QUrl& origin) const;
  void open_developer_tools();
  void check_midi_ports();
};

namespace {

bool is_permitted_origin(const std::string& prefix, const QUrl& origin) {
  if (prefix.empty()) return false;
  const QString base = origin.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                           .toString(QUrl::FullyEncoded);
  return (text_of(base) + "/").starts_with(prefix);
}

void ShellChannel::postMessage(const QString& text) {
  if (!window_.trusted() || !window_.events.message) return;
  window_.events.message(text_of(text));
}

void ShellChannel::postFiles(const QString& text, int count) {
  if (!window_.trusted()) return;
  std::vector<std::string> paths = std::exchange(window_.last_drop, {});
  if (window_.events.message) window_.events.message(text_of(text));
  if (text != "solvane:files" || count <= 0 || paths.empty()) return;
  paths.resize(std::min<std::size_t>({paths.size(), static_cast<std::size_t>(count),
                                      static_cast<std::size_t>(kMostDroppedFiles)}));
  if (window_.events.files) window_.events.files(std::move(paths));
}

std::map<WindowId, WebWindow::Impl*>& open_windows() {
  static std::map<WindowId, WebWindow::Impl*> windows;
  return windows;
}

/// Every input reaches every window that was given MIDI and still shows a permitted page.
void hand_midi_to_pages(const std::string& port, std::vector<unsigned char> bytes) {
  Json message = Json::array();
  for (const unsigned char b : bytes) message.push_back(b);
  std::string script = fmt::format("window.__solvaneMidi && window.__solvaneMidi.message({}, {})",
                                   json_dump(port), json_dump(message));
  WebApp::post([script = std::move(script)] {
    for (auto& [id, window] : open_windows()) {
      if (window->midi_granted && window->permitted(window->page->url())) {
        window->page->runJavaScript(qt_text(script));
      }
    }
  });
}

QJsonArray port_list() {
  QJsonArray list;
  for (const auto& port : midi_ports()) {
    list.append(QJsonObject{
        {"id", qt_text(port.id)}, {"name", qt_text(port.name)}, {"type", qt_text(port.type)}});
  }
  return list;
}

QJsonValue ShellChannel::midiOpen() {
  if (!window_.permitted(window_.page->url())) return QJsonValue::Null;
  const QJsonArray list = port_list();
  window_.midi_ports = QJsonDocument(list).toJson(QJsonDocument::Compact);
  if (!window_.midi_granted) {
    window_.midi_granted = true;
    set_midi_listener(hand_midi_to_pages);
    window_.midi_timer = std::make_unique<QTimer>();
    QObject::connect(window_.midi_timer.get(), &QTimer::timeout,
                     [&window = window_] { window.check_midi_ports(); });
    window_.midi_timer->start(kMidiPortCheck);
  }
  return list;
}

void ShellChannel::midiSend(const QString& id, const QJsonArray& bytes) {
  if (!window_.midi_granted || !window_.permitted(window_.page->url())) return;
  std::vector<unsigned char> message;
  for (const auto& b : bytes) message.push_back(static_cast<unsigned char>(b.toInt() & 0xFF));
  midi_send(text_of(id), message);
}

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) {
  // A file dropped where the page does not take it would otherwise replace the page.
  if (url.isLocalFile()) return false;
  return QWebEnginePage::acceptNavigationRequest(url, type, main_frame);
}

QWebEnginePage* Page::createWindow(WebWindowType /*type*/) {
  WindowOptions options{.title = window_.options.title,
                        .width = 1440,
                        .height = 900,
                        .icon_png = window_.options.icon_png,
                        .developer_tools = window_.options.developer_tools};
  auto popup = WebWindow::open(std::move(options), {});
  if (!popup) return nullptr;
  QWebEnginePage* page = (*popup)->internals().page;
  window_.popups.push_back(std::move(*popup));
  return page;
}

void Frame::closeEvent(QCloseEvent* event) {
  event->ignore();
  if (window_.events.close_requested) {
    // Handled in a later turn, never inside the toolkit's own event.
    WebApp::post([id = window_.id] {
      if (auto found = open_windows().find(id); found != open_windows().end()) {
        found->second->events.close_requested();
      }
    });
  } else {
    // A window that nobody watches, such as a page's own pop-up, simply goes.
    hide();
  }
}

/// Paths of the local files that a drag from the desktop carries, at most as many as one drop
/// hands over.
std::vector<std::string> dragged_files(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile() && paths.size() < kMostDroppedFiles) {
      paths.push_back(text_of(QDir::toNativeSeparators(url.toLocalFile())));
    }
  }
  return paths;
}

bool Frame::eventFilter(QObject* watched, QEvent* event) {
  const auto type = event->type();
  if ((type == QEvent::DragEnter || type == QEvent::Drop) && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == this) {
    // Under X11 the files of a drag from another program can be read when it enters, but often
    // no longer when it is dropped; the web engine, too, takes them as the drag enters.
    auto paths = dragged_files(static_cast<QDropEvent*>(event)->mimeData());
    if (type == QEvent::DragEnter) {
      window_.entering_drag = std::move(paths);
    } else {
      // The page decides whether it takes them; it says so through the drop hand-over.
      window_.last_drop = paths.empty() ? std::exchange(window_.entering_drag, {}) : paths;
      window_.entering_drag.clear();
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace

bool WebWindow::Impl::permitted(const QUrl& origin) const {
  return is_permitted_origin(options.permitted_prefix, origin);
}

void WebWindow::Impl::open_developer_tools() {
  if (!options.developer_tools) return;
  if (!developer_tools) {
    developer_tools = new QWebEngineView();
    developer_tools->setAttribute(Qt::WA_DeleteOnClose);
    developer_tools->setWindowTitle(frame->windowTitle());
    developer_tools->resize(1100, 800);
    page->setDevToolsPage(developer_tools->page());
  }
  developer_tools->show();
  developer_tools->raise();
}

void WebWindow::Impl::check_midi_ports() {
  if (!permitted(page->url())) return;
  const QJsonArray list = port_list();
  const std::string now = QJsonDocument(list).toJson(QJsonDocument::Compact).toStdString();
  if (now == midi_ports) return;
  midi_ports = now;
  page->runJavaScript(qt_text("window.__solvaneMidi && window.__solvaneMidi.ports(" + now + ")"));
}

Result<std::unique_ptr<WebWindow>> WebWindow::open(WindowOptions options, WindowEvents events) {
  if (the_app == nullptr || the_app->profile == nullptr) {
    return Failure(fmt::format("{} is not running", kWebViewName));
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->events = std::move(events);
  impl->frame = std::make_unique<Frame>(*impl);
  Frame& frame = *impl->frame;
  frame.setWindowTitle(qt_text(impl->options.title));
  frame.resize(impl->options.width, impl->options.height);
  frame.setMinimumSize(impl->options.min_width, impl->options.min_height);
  QPixmap icon;
  if (icon.loadFromData(QByteArray::fromStdString(impl->options.icon_png), "PNG")) {
    frame.setWindowIcon(QIcon(icon));
  }

  impl->view = new QWebEngineView(&frame);
  auto* layout = new QVBoxLayout(&frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(impl->view);
  impl->page = new Page(the_app->profile, *impl);
  impl->page->setParent(impl->view);
  impl->view->setPage(impl->page);

  QWebEngineSettings* settings = impl->page->settings();
  settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
  settings->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, true);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
  settings->setAttribute(QWebEngineSettings::ShowScrollBars, true);

  impl->channel_object = std::make_unique<ShellChannel>(*impl);
  auto* channel = new QWebChannel(impl->page);
  channel->registerObject(QStringLiteral("solvaneShell"), impl->channel_object.get());
  impl->page->setWebChannel(channel);

  Impl& self = *impl;
  QObject::connect(
      impl->page, &QWebEnginePage::featurePermissionRequested,
      [&self](const QUrl& origin, QWebEnginePage::Feature feature) {
        const bool grant = feature == QWebEnginePage::MediaAudioCapture && self.permitted(origin);
        self.page->setFeaturePermission(origin, feature,
                                        grant ? QWebEnginePage::PermissionGrantedByUser
                                              : QWebEnginePage::PermissionDeniedByUser);
      });
  QObject::connect(impl->page, &QWebEnginePage::fullScreenRequested,
                   [&self](QWebEngineFullScreenRequest request) {
                     request.accept();
                     if (request.toggleOn() != self.frame->isFullScreen()) {
                       self.frame->isFullScreen() ? self.frame->showNormal()
                                                  : self.frame->showFullScreen();
                     }
                   });
  QObject::connect(
      impl->page, &QWebEnginePage::loadingChanged, [&self](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
        log_warn("web view: {} could not be loaded: {}",
                 text_of(info.url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery |
                                                    QUrl::RemoveFragment)),
                 text_of(info.errorString()));
        // A port the engine refuses to use (one of another service, 6000 say) is as
        // unreachable as a host that does not answer.
        constexpr int kUnsafePort = -312;
        const auto domain = info.errorDomain();
        if (domain != QWebEngineLoadingInfo::ConnectionErrorDomain &&
            domain != QWebEngineLoadingInfo::DnsErrorDomain && info.errorCode() != kUnsafePort) {
          return;
        }
        if (self.events.unreachable) self.events.unreachable(text_of(info.url().toString()));
      });
  QObject::connect(impl->page, &QWebEnginePage::renderProcessTerminated,
                   [](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                     if (status == QWebEnginePage::NormalTerminationStatus) return;
                     log_error(
                         "web view: the page's process ended abnormally (status {}, exit code {})",
                         static_cast<int>(status), code);
                   });
  QObject::connect(impl->page, &QWebEnginePage::printRequested, [&self] {
    self.printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(self.printer.get());
    if (dialog.exec() != QDialog::Accepted) return;
    self.view->print(self.printer.get());
  });
  QObject::connect(impl->page, &QWebEnginePage::windowCloseRequested, [&self] {
    if (self.events.close_requested) {
      self.events.close_requested();
    } else {
      self.frame->hide();
    }
  });

  QAction* inspect = impl->page->action(QWebEnginePage::InspectElement);
  if (impl->options.developer_tools) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_F12), &frame);
    QObject::connect(shortcut, &QShortcut::activated, [&self] { self.open_developer_tools(); });
    QObject::connect(inspect, &QAction::triggered, [&self] { self.open_developer_tools(); });
  } else {
    inspect->setVisible(false);
  }
  // Zooming by keyboard or wheel would upset the console's fixed layout.
  impl->view->setZoomFactor(1.0);

  QApplication::instance()->installEventFilter(&frame);
  if (!impl->options.url.empty()) impl->page->setUrl(QUrl(qt_text(impl->options.url)));
  if (impl->options.maximised) {
    frame.showMaximized();
  } else {
    frame.show();
  }
  open_windows()[impl->id] = impl.get();
  return std::unique_ptr<WebWindow>(new WebWindow(std::move(impl)));
}

WebWindow::WebWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebWindow::~WebWindow() {
  open_windows().erase(impl_->id);
  impl_->popups.clear();
  if (impl_->developer_tools) impl_->developer_tools->close();
  QApplication::instance()->removeEventFilter(impl_->frame.get());
  impl_->midi_timer.reset();
  impl_->frame->hide();
  // The page goes before the widget tree, and with it the channel's last use of this window.
  impl_->view->setPage(nullptr);
  delete impl_->page;
  impl_->frame.reset();
}

WindowId WebWindow::id() const { return impl_->id; }

void WebWindow::evaluate(const std::string& script) { impl_->page->runJavaScript(qt_text(script)); }

void WebWindow::navigate(const std::string& url) { impl_->page->setUrl(QUrl(qt_text(url))); }

void WebWindow::toggle_fullscreen() {
  Frame& frame = *impl_->frame;
  if (frame.isFullScreen()) {
    impl_->was_maximised ? frame.showMaximized() : frame.showNormal();
  } else {
    impl_->was_maximised = frame.isMaximized();
    frame.showFullScreen();
  }
}

// ---------------------------------------------------------------------------------------------
// Dialogs

namespace {

QString filter_text(const std::optional<FileFilter>& filter) {
  if (!filter) return {};
  QStringList patterns;
  for (const auto& extension : filter->extensions) patterns << "*." + qt_text(extension);
  return qt_text(filter->name) + " (" + patterns.join(' ') + ")";
}

QMessageBox::Icon box_icon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::information:
      return QMessageBox::Information;
    case BoxIcon::warning:
      return QMessageBox::Warning;
    case BoxIcon::error:
      return QMessageBox::Critical;
  }
  return QMessageBox::NoIcon;
}

/// Message boxes may come before any window, as the supervisor's last word does.
std::unique_ptr<QApplication> toolkit_for_box() {
  if (QApplication::instance() != nullptr) return nullptr;
  static int argc = 1;
  static char name[] = "KestravaSolvane";
  static char* argv[] = {name, nullptr};
  return std::make_unique<QApplication>(argc, argv);
}

}  // namespace

std::optional<std::vector<std::string>> open_files_dialog(const std::string& title,
                                                          const std::optional<FileFilter>& filter,
                                                          bool several) {
  std::vector<std::string> chosen;
  if (several) {
    for (const QString& path :
         QFileDialog::getOpenFileNames(nullptr, qt_text(title), {}, filter_text(filter))) {
      chosen.push_back(text_of(QDir::toNativeSeparators(path)));
    }
  } else {
    const QString path =
        QFileDialog::getOpenFileName(nullptr, qt_text(title), {}, filter_text(filter));
    if (!path.isEmpty()) chosen.push_back(text_of(QDir::toNativeSeparators(path)));
  }
  if (chosen.empty()) return std::nullopt;
  return chosen;
}

std::optional<std::string> save_file_dialog(const std::string& default_name) {
  const QString path = QFileDialog::getSaveFileName(nullptr, {}, qt_text(default_name));
  if (path.isEmpty()) return std::nullopt;
  return text_of(QDir::toNativeSeparators(path));
}

std::optional<std::string> folder_dialog(const std::string& title) {
  const QString path = QFileDialog::getExistingDirectory(nullptr, qt_text(title));
  if (path.isEmpty()) return std::nullopt;
  return text_of(QDir::toNativeSeparators(path));
}

void message_box(BoxIcon icon, const std::string& title, const std::string& text) {
  const auto toolkit = toolkit_for_box();
  QMessageBox box(box_icon(icon), qt_text(title), qt_text(text), QMessageBox::Ok);
  box.exec();
}

bool question_box(BoxIcon icon, const std::string& title, const std::string& text) {
  const auto toolkit = toolkit_for_box();
  QMessageBox box(box_icon(icon), qt_text(title), qt_text(text),
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace solvane::window

#include "web_window.moc"
