#pragma once

// What the files of the window layer share: the toolkit's side of a `WebApp` and of a
// `WebWindow`. Nothing outside the layer includes it.

#include <QApplication>
#include <QPointer>
#include <QPrinter>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/window/page_channel.h"
#include "shared/window/web_window.h"

namespace solvane::window {

inline constexpr int kMostDroppedFiles = 500;

inline QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string text_of(const QString& text) { return text.toUtf8().toStdString(); }

class OwnPages;

struct WebApp::Impl {
  std::unique_ptr<QApplication> app;
  QWebEngineProfile* profile = nullptr;
  std::unique_ptr<OwnPages> pages;
};

/// The process's `WebApp`; nothing before it is made or after it is gone. Main thread only.
WebApp::Impl* running_app();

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

struct WebWindow::Impl {
  WindowId id = 0;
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
  bool printing = false;
  QPointer<QWebEngineView> developer_tools;
  /// Pages that the page itself opened (window.open, target="_blank").
  std::vector<std::unique_ptr<WebWindow>> popups;

  std::string document_url() const { return text_of(page->url().toString()); }
  bool trusted() const { return options.may_send && options.may_send(document_url()); }
  bool permitted(const QUrl& origin) const;
  void open_developer_tools();
  void check_midi_ports();
};

/// Every open window by its id, pop-ups included.
std::map<WindowId, WebWindow::Impl*>& open_windows();

}  // namespace solvane::window
