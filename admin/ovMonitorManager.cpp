// ovMonitorManager, the Orvella Monitor admin program: one window in which
// the administrator edits the monitor service's configuration
// ("ovMonitor.dat" next to this program) and the monitoring server port,
// applies them (which restarts the service), and starts or stops the
// service.
//
//   ovMonitorManager [--screenshot FILE]
//
// With --screenshot the window saves a picture of itself as FILE (PNG) a
// moment after it has loaded its settings, and goes on running.
//
// For scripts and benchmarks: with OVMONITOR_ADMIN_READY_FD=<n> set, the
// program writes "ready\n" to descriptor n once the window has loaded its
// settings, and closes it.
#include <unistd.h>

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <thread>

#include "admin/ovMainWindow.h"
#include "agent/hvVersionInfo.h"
#include "agent/ovMonitorAgent.h"
#include "platform/services/ovServiceControl.h"

namespace {

constexpr uint32_t kFinalStatusDrainMs = 1000;
// Long enough for the first service state poll to show in the picture.
constexpr int kScreenshotDelayMs = 700;

void SignalReady() {
  const char* text = std::getenv("OVMONITOR_ADMIN_READY_FD");
  if (text == nullptr || *text == '\0') {
    return;
  }
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  if (*end != '\0' || fd < 3 || fd > 65535) {
    return;
  }
  const char ready[] = "ready\n";
  [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(fd), ready, sizeof ready - 1);
  ::close(static_cast<int>(fd));
  ::unsetenv("OVMONITOR_ADMIN_READY_FD");
}

}  // namespace

int main(int argc, char** argv) {
  // Reading the font configuration is the longest step of the start; it
  // runs beside the making of the application object and the agent's
  // registration, which do not use it.
  std::thread fonts([] { FcInit(); });
  // The window is laid out in pixels at 96 dots per inch and never scaled.
  if (qEnvironmentVariableIsEmpty("QT_ENABLE_HIGHDPI_SCALING")) {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  }
  QApplication application(argc, argv);
  QCommandLineParser options;
  const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                      QStringLiteral("Save a picture of the window as <file>."),
                                      QStringLiteral("file"));
  options.addOption(screenshot);
  options.addHelpOption();
  options.process(application);
  MonitorAgent().Register("Orvella Monitor Admin", 0, nullptr);
  fonts.join();  // the window's controls use the fonts from here on

  // Declared before the window, so that it outlives it: at the end the
  // program waits for running Start, Stop and restart workers (their waits
  // are bounded by the service layer), so that closing the window between
  // the stop and the start of a restart never leaves the service stopped.
  TThreadServiceWorkers workers;
  {
    TMainWindow window({&InteractiveServiceControl(), MonitorConfigFileName(), &workers,
                        PrefixedVersionText("v")});
    const QString picture = options.value(screenshot);
    window.OnReady = [&window, picture] {
      SignalReady();
      if (!picture.isEmpty()) {
        QTimer::singleShot(kScreenshotDelayMs, &window, [&window, picture] {
          if (!window.grab().save(picture, "PNG")) {
            qWarning("cannot write %s", qPrintable(picture));
          }
        });
      }
    };
    // No scroll bar hooks: on Linux nothing reaches the system's scroll bar
    // functions through import stubs and no window keeps a scroll bar state
    // of its own, so the list's scroll bars are ordinary Qt scroll bars.
    QMetaObject::invokeMethod(
        &window, [&window] { window.DeferredInit(); }, Qt::QueuedConnection);
    MonitorAgent().SetStatus(2);
    window.show();
    QApplication::exec();
    MonitorAgent().SetStatus(3);
  }
  workers.JoinAll();
  MonitorAgent().WaitForDrain(kFinalStatusDrainMs);
  return 0;
}
