/*
 * Shows the controller's outcome on an X display or on the terminal. DisplayReachable probes the X
 * server with a short-lived xcb connection, so Qt is started only where it cannot abort on an
 * unreachable display. ShowMessageBox then starts a QApplication and fills the box through
 * ConfigureMessageBox; otherwise ShowOnTerminal writes the text.
 */
#include "controller/ovControllerMessage.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <cstdio>
#include <cstdlib>
#include <string_view>

bool DisplayReachable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform != nullptr && *platform != '\0') {
    std::string_view name(platform);
    // Only the name before any ':' is compared, so "xcb:option" passes while "offscreen" does not.
    if (name.substr(0, name.find(':')) != "xcb") {
      return false;
    }
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return false;
  }
  // xcb_connect returns a connection object even when it fails, so the error has to be checked and
  // the connection released in both cases.
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  bool reachable = connection != nullptr && xcb_connection_has_error(connection) == 0;
  if (connection != nullptr) {
    xcb_disconnect(connection);
  }
  return reachable;
}

void ShowOnTerminal(TMessageKind kind, const std::string& text) {
  std::FILE* stream = kind == TMessageKind::Information ? stdout : stderr;
  std::fprintf(stream, "%s\n", text.c_str());
  // Flushing makes the line reach a pipe or file before the program exits.
  std::fflush(stream);
}

void ConfigureMessageBox(QMessageBox& box, TMessageKind kind, const std::string& text) {
  bool information = kind == TMessageKind::Information;
  box.setIcon(information ? QMessageBox::Information : QMessageBox::Critical);
  box.setWindowTitle(information ? QStringLiteral("Information") : QStringLiteral("Error"));
  box.setText(QString::fromStdString(text));
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
}

void ShowMessageBox(TMessageKind kind, const std::string& text) {
  // The display was checked for the xcb platform; do not let Qt pick another.
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  // QApplication requires argc and argv to stay valid for as long as it lives; static storage
  // guarantees that.
  static int argc = 1;
  static char name[] = "ovMonitorController";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  QMessageBox box;
  ConfigureMessageBox(box, kind, text);
  box.exec();
}
