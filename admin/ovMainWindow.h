// The admin window: a thin Qt view over TfrmMain (MainUnit.h). It builds the
// controls at their fixed places (client area 524 x 286 at 96 dots per inch,
// never scaled), forwards their events to the logic and carries out the
// logic's requests on them. It is created disabled; the program posts the
// deferred initialisation once the event loop runs (DeferredInit).
// GUI thread only, except PostToUserInterface.
#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>

#include "admin/MainUnit.h"

class QLabel;
class TStatusBar;
class TTargetTree;
class ThvButton;
class ThvGroupBox;
class ThvSpinEditInteger;

class TMainWindow : public QWidget, public IMainView {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 524;
  static constexpr int kClientHeight = 286;

  explicit TMainWindow(TAdminEnvironment environment, QWidget* parent = nullptr);
  ~TMainWindow() override;

  TfrmMain& Form() { return *Form_; }
  // The deferred initialisation, then `ready` when set.
  void DeferredInit();
  std::function<void()> OnReady;

  // IMainView.
  void SetCaption(const std::u16string& caption) override;
  void SetFormEnabled(bool enabled) override;
  void RestartStatusTimer() override;
  int32_t AgentPort() const override;
  void SetAgentPort(int32_t value) override;
  int32_t ServerPort() const override;
  void SetServerPort(int32_t value) override;
  void SetStatusText(const std::u16string& text) override;
  void SetServiceState(const std::u16string& text, uint32_t color) override;
  void SetButtonsEnabled(bool apply, bool edit, bool remove) override;
  void TargetRowsReset() override;
  void TargetRowAppended() override;
  void TargetRowChanged(size_t row) override;
  void TargetRowRemoved(size_t row) override;
  std::optional<size_t> SelectedTargetRow() const override;
  bool AskOkCancel(TQuestionKind kind, const std::u16string& text) override;
  bool RunTargetDialog(const std::u16string& caption, TTargetDialogData& data) override;
  void QuitApplication() override;
  void PostToUserInterface(std::function<void()> call) override;

  // The controls, by the names the logic's events use.
  ThvGroupBox* grpAgent = nullptr;
  ThvGroupBox* grpTraps = nullptr;
  ThvGroupBox* grpServer = nullptr;
  ThvGroupBox* grpService = nullptr;
  ThvSpinEditInteger* spinAgentPort = nullptr;
  ThvSpinEditInteger* spinServerPort = nullptr;
  TTargetTree* TargetTree = nullptr;
  ThvButton* btnAddTarget = nullptr;
  ThvButton* btnEditTarget = nullptr;
  ThvButton* btnDeleteTarget = nullptr;
  ThvButton* btnStartService = nullptr;
  ThvButton* btnStopService = nullptr;
  ThvButton* btnApply = nullptr;
  ThvButton* btnClose = nullptr;
  QLabel* lblServiceName = nullptr;
  QLabel* lblStatus = nullptr;
  QLabel* lblWarning = nullptr;
  TStatusBar* StatusBar = nullptr;
  QTimer ServiceStatusTimer;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void CreateControls();
  void ConnectEvents();

  std::unique_ptr<TfrmMain> Form_;
  bool Closing_ = false;
};
