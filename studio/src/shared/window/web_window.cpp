#include "shared/window/web_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QPrintDialog>
#include <QPrinter>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <algorithm>
#include <array>
#include <map>

#include "base/log.h"
#include "shared/window/window_internals.h"

// One window: its frame, its page and what the page may ask of it.

namespace solvane::window {
namespace {

WindowId next_window_id = 1;

bool is_permitted_origin(const std::string& prefix, const QUrl& origin) {
  if (prefix.empty()) return false;
  const QString base = origin.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment)
                           .toString(QUrl::FullyEncoded);
  return (text_of(base) + "/").starts_with(prefix);
}

}  // namespace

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

namespace {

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

}  // namespace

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

std::map<WindowId, WebWindow::Impl*>& open_windows() {
  static std::map<WindowId, WebWindow::Impl*> windows;
  return windows;
}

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

Result<std::unique_ptr<WebWindow>> WebWindow::open(WindowOptions options, WindowEvents events) {
  WebApp::Impl* app = running_app();
  if (app == nullptr || app->profile == nullptr) {
    return Failure(fmt::format("{} is not running", kWebViewName));
  }
  auto impl = std::make_unique<Impl>();
  impl->id = next_window_id++;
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
  impl->page = new Page(app->profile, *impl);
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
        if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && !info.isErrorPage() &&
            self.events.loaded) {
          self.events.loaded(text_of(info.url().toString()));
        }
        if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return;
        log_warn("web view: {} could not be loaded: {}",
                 text_of(info.url().toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery |
                                                    QUrl::RemoveFragment)),
                 text_of(info.errorString()));
        // A port the engine refuses to use (one of another service, 6000 say) is as
        // unreachable as a host that does not answer, and so is a server that ended the
        // connection before its answer was whole, as one killed while it answers does. A
        // server killed as the request reaches it can also end it with the engine's generic
        // failure.
        constexpr int kFailed = -2;
        constexpr int kUnsafePort = -312;
        constexpr int kEmptyResponse = -324;
        constexpr int kContentLengthMismatch = -354;
        constexpr int kIncompleteChunkedEncoding = -355;
        constexpr std::array kUnreachableErrors = {kFailed, kUnsafePort, kEmptyResponse,
                                                   kContentLengthMismatch,
                                                   kIncompleteChunkedEncoding};
        const auto domain = info.errorDomain();
        if (domain != QWebEngineLoadingInfo::ConnectionErrorDomain &&
            domain != QWebEngineLoadingInfo::DnsErrorDomain &&
            std::ranges::find(kUnreachableErrors, info.errorCode()) == kUnreachableErrors.end()) {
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
    // The engine draws into the printer until it reports the end; it must not go before.
    if (self.printing) return;
    self.printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    QPrintDialog dialog(self.printer.get());
    if (dialog.exec() != QDialog::Accepted) return;
    self.printing = true;
    self.view->print(self.printer.get());
  });
  QObject::connect(impl->view, &QWebEngineView::printFinished,
                   [&self](bool /*success*/) { self.printing = false; });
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

}  // namespace solvane::window
