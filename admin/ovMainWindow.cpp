/*
 * Builds the admin window's fixed layout and hands every user event to the TfrmMain logic object.
 * The constructor creates the logic first, then the controls, then wires the events, and only then
 * calls FormCreate, with the window still disabled. The logic drives the window back through the
 * IMainView overrides: ports, status texts, button states, list row notifications, modal questions
 * and the target dialog. Teardown runs in the reverse order: events are cut off, the timer and
 * logic are stopped, and the child controls are deleted while the logic still exists. A worker
 * thread reaches the window only through PostToUserInterface.
 */
#include "admin/ovMainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>

#include "admin/ovAdminLook.h"
#include "admin/ovSelectTrapTarget.h"
#include "admin/ovStatusBar.h"
#include "admin/ovTargetTree.h"
#include "controls/hvButton.h"
#include "controls/hvGroupBox.h"
#include "controls/hvSpinEditUnit.h"

namespace {

// The form's grey; MakeGroup also uses it for a group's title strip, so that strip blends into the
// window.
constexpr TColor kFormBackground = 0xA6A6A6;
// Body colour of every group; the nested Traps group takes it for its title strip as well, because
// it sits on the agent group's body.
constexpr TColor kGroupBody = 0xB2B2B2;
// Poll interval of the service status timer in milliseconds; the tests expect 500.
constexpr int kStatusTimerMs = 500;

QString ToQString(const std::u16string& text) {
  return QString::fromStdU16String(text);
}

// Every group shares one body, top and border colour. A group placed inside another must override
// SetColorTop itself, as grpTraps does.
ThvGroupBox* MakeGroup(QWidget* parent, const QString& caption, const QRect& geometry) {
  auto* group = new ThvGroupBox(parent);
  group->SetCaption(caption);
  group->setGeometry(geometry);
  group->SetColor(kGroupBody);
  group->SetColorTop(0xA6A6A6);
  group->SetColorBorder(0x727272);
  return group;
}

// The range 1 to 65535 covers every non-zero 16-bit port number. Values set outside it are left to
// the spin control to handle.
ThvSpinEditInteger* MakePortField(QWidget* parent, const QRect& geometry) {
  auto* spin = new ThvSpinEditInteger(parent);
  spin->setGeometry(geometry);
  spin->SetMinValue(1);
  spin->SetMaxValue(65535);
  return spin;
}

}  // namespace

// The flags give a title bar with system menu, minimise and close buttons but no maximise button.
// Together with setFixedSize, this keeps the client area at 524 x 286.
TMainWindow::TMainWindow(TAdminEnvironment environment, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {
  setFixedSize(kClientWidth, kClientHeight);
  SetFormLook(this, kFormBackground);
  // The logic calls on the controls only from FormCreate on.
  Form_ = std::make_unique<TfrmMain>(*this, std::move(environment));
  // Form_ must exist before the controls: CreateControls passes Form_->Rows() to the target tree,
  // which reads those rows for as long as it lives.
  CreateControls();
  ConnectEvents();
  // Centres the window on the primary screen's available area. When there is no primary screen,
  // the window stays where Qt put it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  // The window stays disabled until the logic enables it. In the tests this happens during
  // DeferredInit, not during FormCreate.
  setEnabled(false);
  Form_->FormCreate();
}

TMainWindow::~TMainWindow() {
  Closing_ = true;  // no control event reaches the logic from here on
  // Stopped before FormDestroy so no timeout is queued while the logic shuts down. The child
  // controls are deleted by hand because members such as Form_ are destroyed before QWidget's own
  // destructor would delete the children, which would leave the tree reading freed rows.
  ServiceStatusTimer.stop();
  Form_->FormDestroy();  // nor any worker result
  // The controls go before the logic: the list reads the logic's rows.
  qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// Children are placed at absolute pixel positions in their parent group's coordinates; nothing
// uses a layout. For example, grpTraps at (6, 53) inside grpAgent at (6, 6) lies at (12, 59) in
// window coordinates.
void TMainWindow::CreateControls() {
  grpAgent = MakeGroup(this, QStringLiteral("SNMP Agent"), QRect(6, 6, 284, 256));
  MakeLabel(grpAgent, QStringLiteral("Port:"), 25, 27, Qt::AlignRight);
  spinAgentPort = MakePortField(grpAgent, QRect(58, 24, 70, 20));
  grpTraps = MakeGroup(grpAgent, QStringLiteral("Traps"), QRect(6, 53, 272, 197));
  // grpTraps sits inside grpAgent's body, so its title strip takes the body colour instead of the
  // form colour.
  grpTraps->SetColorTop(kGroupBody);
  TargetTree = new TTargetTree(Form_->Rows(), grpTraps);
  TargetTree->setGeometry(10, 24, 252, 129);
  btnAddTarget = MakeButton<ThvButton>(grpTraps, QStringLiteral("Add..."), QRect(11, 165, 76, 21));
  btnEditTarget =
      MakeButton<ThvButton>(grpTraps, QStringLiteral("Edit..."), QRect(92, 165, 76, 21));
  btnDeleteTarget =
      MakeButton<ThvButton>(grpTraps, QStringLiteral("Delete..."), QRect(175, 165, 76, 21));

  grpServer = MakeGroup(this, QStringLiteral("Monitoring Server"), QRect(298, 6, 220, 115));
  MakeLabel(grpServer, QStringLiteral("Port:"), 25, 27, Qt::AlignRight);
  spinServerPort = MakePortField(grpServer, QRect(58, 24, 70, 20));
  lblWarning = new QLabel(QStringLiteral("WARNING: The monitored applications also need to be "
                                         "relaunched for this setting to fully take effect."),
                          grpServer);
  lblWarning->setFont(ControlFont());
  lblWarning->setWordWrap(true);
  lblWarning->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  lblWarning->setGeometry(16, 59, 185, 48);

  grpService = MakeGroup(this, QStringLiteral("Service"), QRect(298, 127, 220, 98));
  MakeLabel(grpService, QStringLiteral("Name:"), 18, 23, Qt::AlignRight);
  // The service name label is created once here; no IMainView method changes it afterwards.
  lblServiceName = MakeLabel(grpService, QStringLiteral("Orvella Monitor"), 60, 23);
  MakeLabel(grpService, QStringLiteral("Status:"), 14, 45, Qt::AlignRight);
  lblStatus = MakeLabel(grpService, QStringLiteral("Unknown"), 60, 45);
  // MakeLabel sized this label to fit "Unknown". A label without a layout does not grow when its
  // text changes, so this width leaves room for longer state texts set by SetServiceState.
  lblStatus->setMinimumWidth(150);
  btnStartService =
      MakeButton<ThvButton>(grpService, QStringLiteral("Start"), QRect(56, 70, 76, 21));
  btnStopService =
      MakeButton<ThvButton>(grpService, QStringLiteral("Stop"), QRect(138, 70, 76, 21));

  btnApply = MakeButton<ThvButton>(this, QStringLiteral("Apply"), QRect(360, 238, 76, 24));
  btnClose = MakeButton<ThvButton>(this, QStringLiteral("Cancel"), QRect(443, 238, 76, 24));

  StatusBar = new TStatusBar(this);
  // Spans the full width along the bottom edge. With a bar height of 19, it starts at y 267, which
  // is what the tests check.
  StatusBar->setGeometry(0, kClientHeight - TStatusBar::kHeight, kClientWidth, TStatusBar::kHeight);

  for (ThvButton* button : {btnAddTarget, btnEditTarget, btnDeleteTarget, btnStartService,
                            btnStopService, btnApply, btnClose}) {
    button->SetShowFocusRect(false);
  }
  // Tab order: agent port, the list's buttons and the list, server port,
  // Apply, Cancel, Start, Stop.
  QWidget* const order[] = {spinAgentPort,   btnAddTarget,   btnEditTarget, btnDeleteTarget,
                            TargetTree,      spinServerPort, btnApply,      btnClose,
                            btnStartService, btnStopService};
  // Chains consecutive pairs, so ten widgets need nine setTabOrder calls. Each call puts order[i]
  // right after order[i - 1].
  for (size_t i = 1; i < std::size(order); ++i) {
    setTabOrder(order[i - 1], order[i]);
  }
  // Only the interval is set here; the timer is not started. The tests expect it to be inactive
  // until DeferredInit has run.
  ServiceStatusTimer.setInterval(kStatusTimerMs);
}

void TMainWindow::ConnectEvents() {
  // Every control event goes through Forward, which drops it once the
  // window is being destroyed.
  auto Forward = [this](void (TfrmMain::*handler)()) {
    // The inner lambda accepts and ignores any arguments. This lets one wrapper fit both the
    // controls' OnChange and OnClick callbacks and Qt signals that carry values, such as the
    // tree's selection and double-click signals.
    return [this, handler](auto&&...) {
      if (!Closing_) {
        (Form_.get()->*handler)();
      }
    };
  };
  spinAgentPort->OnChange = Forward(&TfrmMain::spinAgentPortChange);
  spinServerPort->OnChange = Forward(&TfrmMain::spinServerPortChange);
  // A double click on a row runs the same handler as the Edit button.
  connect(TargetTree, &TTargetTree::SelectionChanged, this, Forward(&TfrmMain::TargetTreeChange));
  connect(TargetTree, &TTargetTree::RowDoubleClicked, this,
          Forward(&TfrmMain::actionEditTargetExecute));
  btnAddTarget->OnClick = Forward(&TfrmMain::actionAddTargetExecute);
  btnEditTarget->OnClick = Forward(&TfrmMain::actionEditTargetExecute);
  btnDeleteTarget->OnClick = Forward(&TfrmMain::actionDeleteTargetExecute);
  btnStartService->OnClick = Forward(&TfrmMain::actionStartServiceExecute);
  btnStopService->OnClick = Forward(&TfrmMain::actionStopServiceExecute);
  btnApply->OnClick = Forward(&TfrmMain::actionApplyExecute);
  btnClose->OnClick = Forward(&TfrmMain::actionCancelExecute);
  // The timer is connected through Forward as well, so a timeout that fires during destruction
  // never reaches the logic.
  connect(&ServiceStatusTimer, &QTimer::timeout, this, Forward(&TfrmMain::ServiceStatusTimerTimer));
}

// Called once the event loop is running. OnReady fires only after the logic's deferred
// initialisation has returned, and only if it has been set.
void TMainWindow::DeferredInit() {
  Form_->WMDeferredInit();
  if (OnReady) {
    OnReady();
  }
}

// FormCloseQuery decides whether the close goes ahead. In the tests, it asks a Warning OK/Cancel
// question when there are unsaved changes, and Cancel leaves the window open.
void TMainWindow::closeEvent(QCloseEvent* event) {
  if (Form_->FormCloseQuery()) {
    event->accept();
  } else {
    event->ignore();
  }
}

void TMainWindow::SetCaption(const std::u16string& caption) {
  setWindowTitle(ToQString(caption));
}

void TMainWindow::SetFormEnabled(bool enabled) {
  setEnabled(enabled);
}

// Stopping before starting makes the next timeout a full 500 ms after this call.
void TMainWindow::RestartStatusTimer() {
  ServiceStatusTimer.stop();
  ServiceStatusTimer.start();
}

int32_t TMainWindow::AgentPort() const {
  return spinAgentPort->Value();
}

void TMainWindow::SetAgentPort(int32_t value) {
  spinAgentPort->SetValue(value);
}

int32_t TMainWindow::ServerPort() const {
  return spinServerPort->Value();
}

void TMainWindow::SetServerPort(int32_t value) {
  spinServerPort->SetValue(value);
}

void TMainWindow::SetStatusText(const std::u16string& text) {
  StatusBar->SetText(ToQString(text));
}

// Only the label's text colour changes; the background stays transparent, as MakeLabel set it.
void TMainWindow::SetServiceState(const std::u16string& text, uint32_t color) {
  lblStatus->setText(ToQString(text));
  QPalette palette = lblStatus->palette();
  palette.setColor(QPalette::WindowText, ToQColor(color));
  lblStatus->setPalette(palette);
}

// Add, Start, Stop and Cancel are left as they are; the logic controls only these three buttons.
void TMainWindow::SetButtonsEnabled(bool apply, bool edit, bool remove) {
  btnApply->setEnabled(apply);
  btnEditTarget->setEnabled(edit);
  btnDeleteTarget->setEnabled(remove);
}

void TMainWindow::TargetRowsReset() {
  TargetTree->Model().RowsReset();
}

void TMainWindow::TargetRowAppended() {
  TargetTree->Model().RowAppended();
}

void TMainWindow::TargetRowChanged(size_t row) {
  TargetTree->Model().RowChanged(static_cast<int>(row));
}

void TMainWindow::TargetRowRemoved(size_t row) {
  TargetTree->Model().RowRemoved(static_cast<int>(row));
  // Clearing the selection after a removal leaves no row selected. The tests then expect Edit to
  // be disabled.
  TargetTree->clearSelection();
}

std::optional<size_t> TMainWindow::SelectedTargetRow() const {
  const int row = TargetTree->SelectedRow();
  // The tree reports no selection as a negative row. For example, -1 becomes nullopt and 3 becomes
  // 3.
  return row < 0 ? std::nullopt : std::optional<size_t>(static_cast<size_t>(row));
}

bool TMainWindow::AskOkCancel(TQuestionKind kind, const std::u16string& text) {
  QMessageBox box(
      kind == TQuestionKind::Warning ? QMessageBox::Warning : QMessageBox::Question,
      kind == TQuestionKind::Warning ? QStringLiteral("Warning") : QStringLiteral("Confirm"),
      ToQString(text), QMessageBox::Ok | QMessageBox::Cancel, this);
  box.setDefaultButton(QMessageBox::Ok);
  // Enter picks OK and Esc picks Cancel. Closing the box any other way also returns false, because
  // only an exact Ok result counts as yes.
  box.setEscapeButton(QMessageBox::Cancel);
  return box.exec() == QMessageBox::Ok;
}

bool TMainWindow::RunTargetDialog(const std::u16string& caption, TTargetDialogData& values) {
  TSelectTrapTargetDialog dialog(this);
  dialog.SetHost(ToQString(values.HostText));
  dialog.SetPort(values.Port);
  // When the dialog is cancelled, `values` stays exactly as it came in. Host and port are written
  // back only after OK.
  if (!dialog.Execute(ToQString(caption))) {
    return false;
  }
  values.HostText = dialog.HostText().toStdU16String();
  values.Port = dialog.Port();
  return true;
}

void TMainWindow::QuitApplication() {
  // exit() ends the loop without asking the windows to close.
  QCoreApplication::exit(0);
}

// May be called from any thread. The queued call runs later in the event loop of the thread that
// owns the window.
void TMainWindow::PostToUserInterface(std::function<void()> call) {
  QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}
