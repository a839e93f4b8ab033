/*
 * Hands a title, text or filter to the toolkit, blocks until the user has answered, and turns the
 * answer into native paths or a yes or no. A file or folder dialog that is cancelled gives no
 * value. The two message boxes bring up a QApplication for their own duration when there is none;
 * the file and folder dialogs do not, so they need one that exists already.
 */
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>

#include "shared/window/window_internals.h"

// Native dialogs and message boxes, without an owner window.

namespace solvane::window {
namespace {

// Builds the toolkit's filter form: the name "Shows" with the extensions "a" and "b" gives "Shows
// (*.a *.b)". Without a filter the text is empty and the dialog does not restrict the files.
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
  // A process may have only one QApplication; null leaves the existing one in charge.
  if (QApplication::instance() != nullptr) return nullptr;
  // Static, because QApplication keeps references to argc and argv for as long as it lives.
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
  // Cancelling leaves the list empty in both branches, so a caller that gets a list can rely on at
  // least one path.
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
  // Declared before the box and so destroyed after it: a widget must not outlive its application.
  const auto toolkit = toolkit_for_box();
  QMessageBox box(box_icon(icon), qt_text(title), qt_text(text), QMessageBox::Ok);
  box.exec();
}

bool question_box(BoxIcon icon, const std::string& title, const std::string& text) {
  const auto toolkit = toolkit_for_box();
  QMessageBox box(box_icon(icon), qt_text(title), qt_text(text),
                  QMessageBox::Yes | QMessageBox::No);
  // Enter on an untouched box answers No.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace solvane::window
