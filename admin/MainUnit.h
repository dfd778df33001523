// The logic of the admin window, apart from any toolkit.
//
// TfrmMain holds what the window edits (the configuration last loaded or
// applied, the working rows of the trap target list, the Changed flag) and
// answers the window's events: the deferred initialisation after the window
// is shown, changes of the two ports, add/edit/delete of a trap target, the
// status timer, Start, Stop, Apply and the closing rules. It reaches the
// controls only through IMainView, so the Qt window (ovMainWindow.h) is a
// thin view and the logic tests without a display:
//
//   TfrmMain form(view, environment);
//   form.FormCreate();                 // caption, defaults, buttons
//   ... window shown ...
//   form.WMDeferredInit();             // enable, start polling, load, fill
//   form.actionApplyExecute();         // ask, store, save, restart
//
// Threads: every member runs on the user-interface thread. Start, Stop and
// the restart after Apply run on worker threads (ovServiceActionThread.h);
// their result texts come back through TResultGate, which the window closes
// before it goes, so no result reaches a window that no longer exists.
// Nothing here raises.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/ovServiceActionThread.h"
#include "config/ovMonitorConfig.h"

class IServiceControl;

// Colours of the service state label, as 0x00BBGGRR values; a value with the
// high byte 0xFF is a system colour (the controls' TColor convention).
inline constexpr uint32_t kStateColorWindowText = 0xFF000008u;
inline constexpr uint32_t kStateColorRed = 0x0000FFu;     // #FF0000
inline constexpr uint32_t kStateColorGreen = 0x008000u;   // #008000
inline constexpr uint32_t kStateColorYellow = 0x00FFFFu;  // #FFFF00

enum class TQuestionKind { Warning, Confirmation };

// What the trap target dialog shows and gives back: the host as typed in the
// edit (untrimmed) and the spin field's value.
struct TTargetDialogData {
  std::u16string HostText;
  int32_t Port = 162;
};

// The operations of the window's controls that the logic uses.
class IMainView {
 public:
  virtual ~IMainView() = default;

  virtual void SetCaption(const std::u16string& caption) = 0;
  virtual void SetFormEnabled(bool enabled) = 0;
  // Switches the 500 ms status timer off and on, so its first tick comes a
  // whole period later.
  virtual void RestartStatusTimer() = 0;

  // The port fields: the value they show (a text that is no number reads as
  // the minimum, 1) and setting one (held to 1..65535; never a change event).
  virtual int32_t AgentPort() const = 0;
  virtual void SetAgentPort(int32_t value) = 0;
  virtual int32_t ServerPort() const = 0;
  virtual void SetServerPort(int32_t value) = 0;

  // The status bar's text pane.
  virtual void SetStatusText(const std::u16string& text) = 0;
  // The service state label and its font colour.
  virtual void SetServiceState(const std::u16string& text, uint32_t color) = 0;
  virtual void SetButtonsEnabled(bool apply, bool edit, bool remove) = 0;

  // The trap target list shows TfrmMain::Rows(); these tell it what changed.
  virtual void TargetRowsReset() = 0;
  virtual void TargetRowAppended() = 0;
  virtual void TargetRowChanged(size_t row) = 0;
  virtual void TargetRowRemoved(size_t row) = 0;
  // The selected row, if any.
  virtual std::optional<size_t> SelectedTargetRow() const = 0;

  // A message box with OK and Cancel; true for OK.
  virtual bool AskOkCancel(TQuestionKind kind, const std::u16string& text) = 0;
  // Runs a fresh trap target dialog with `caption`, showing `data`; true
  // when closed with OK, and `data` then holds what the dialog gives back.
  virtual bool RunTargetDialog(const std::u16string& caption, TTargetDialogData& data) = 0;
  // Ends the application's message loop at once.
  virtual void QuitApplication() = 0;
  // Runs `call` later on the user-interface thread. Any thread may call this
  // until the view is destroyed; TfrmMain stops calling it before that.
  virtual void PostToUserInterface(std::function<void()> call) = 0;
};

// What the logic uses besides the view.
struct TAdminEnvironment {
  IServiceControl* Services = nullptr;  // the service-control platform
  std::u16string ConfigFileName;        // "ovMonitor.dat" next to the program
  IServiceWorkers* Workers = nullptr;   // runs Start, Stop and restarts
  std::u16string VersionText;           // e.g. "v6.7 build 3762"
};

// Leading and trailing blanks (every character up to U+0020) removed.
std::u16string TrimBlanks(std::u16string_view text);

class TfrmMain {
 public:
  TfrmMain(IMainView& view, TAdminEnvironment environment);
  // FormDestroy: closes the result gate; the rows free their targets.
  ~TfrmMain();
  TfrmMain(const TfrmMain&) = delete;
  TfrmMain& operator=(const TfrmMain&) = delete;

  // Start-up.
  void FormCreate();
  void WMDeferredInit();
  void LoadSettings();

  // Change tracking.
  void SetChanged();
  void UpdateButtons();
  void spinAgentPortChange();
  void spinServerPortChange();
  void TargetTreeChange();

  // Trap targets; a double click on the list runs actionEditTargetExecute.
  void actionAddTargetExecute();
  void actionEditTargetExecute();
  void actionDeleteTargetExecute();

  // Service state and actions.
  void ServiceStatusTimerTimer();
  void actionStartServiceExecute();
  void actionStopServiceExecute();

  // Apply and save.
  void actionApplyExecute();
  void StoreSettings();
  void SaveSettings(bool restart);

  // Closing: whether the close box may close the window, and the Cancel button.
  bool FormCloseQuery();
  bool ConfirmDiscard();
  void actionCancelExecute();
  // Stops results of running workers from reaching the window. Idempotent.
  void FormDestroy();

  bool Changed() const { return Changed_; }
  TMonitorConfig& Config() { return *Config_; }
  // The working copy of the trap targets, one per list row, in order.
  const std::vector<std::unique_ptr<TMonitorAlertTarget>>& Rows() const { return Rows_; }
  // Delivers worker results to the view; shared with the workers.
  const std::shared_ptr<TResultGate>& ResultGate() const { return Gate_; }

 private:
  void StartWorker(TServiceAction action, std::u16string statusText);
  std::optional<size_t> SelectedRow() const;

  IMainView& View_;
  TAdminEnvironment Env_;
  std::unique_ptr<TMonitorConfig> Config_;
  std::vector<std::unique_ptr<TMonitorAlertTarget>> Rows_;
  bool Changed_ = false;
  std::shared_ptr<TResultGate> Gate_;
};
