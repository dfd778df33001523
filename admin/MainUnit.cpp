/*
 * Implements the admin window's logic against IMainView. FormCreate sets the caption, makes
 * Config_ and shows the default server port. WMDeferredInit then loads the configuration file and
 * the server port and copies the loaded targets into Rows_, the working list that add, edit and
 * delete change. Edits only set Changed_. Config_ changes again only in StoreSettings once Apply
 * is confirmed, after which SaveSettings writes the file and the port and may launch a restart
 * worker. Start, Stop and restart run through Env_.Workers, and their results come back through
 * the shared TResultGate, whose post and status callbacks both lead to View_.
 */
#include "admin/MainUnit.h"

#include <utility>

#include "agent/ovMonitorSettings.h"
#include "platform/text/ovText.h"
#include "services/hvServices.h"

namespace {

constexpr char16_t kDesignedCaption[] = u"Orvella Monitor Admin";
// Shown by FormCreate, and kept when ReadServerPort fails in LoadSettings.
constexpr int32_t kDefaultServerPort = 9875;

constexpr char16_t kConfigLoadedText[] = u"Configuration loaded.";
constexpr char16_t kDefaultConfigText[] = u"Default configuration loaded.";
// The leading space lets this follow either load sentence, as in "Default configuration loaded.
// Default server port loaded.".
constexpr char16_t kDefaultServerPortText[] = u" Default server port loaded.";
constexpr char16_t kConfigSavedText[] = u"Configuration saved successfully.";
constexpr char16_t kConfigNotSavedText[] = u"Failed to saved configuration file.";
constexpr char16_t kServerPortNotWrittenText[] = u"Failed to write server port to registry.";
// Also starts with a space, because SaveSettings appends it to the save text.
constexpr char16_t kRestartingText[] = u" Restarting service...";
constexpr char16_t kStartingText[] = u"Starting service...";
constexpr char16_t kStoppingText[] = u"Stopping service...";

constexpr char16_t kDiscardQuestion[] =
    u"Some changes were not saved. Do you want to close and discard any changes?";
constexpr char16_t kDeleteQuestion[] = u"Are you sure you want to delete this target?";
constexpr char16_t kApplyQuestion[] =
    u"To apply the changes the Orvella Monitor service needs to be restarted. Do you want to "
    u"proceed?";
constexpr char16_t kAddCaption[] = u"Add Trap Target";
constexpr char16_t kEditCaption[] = u"Edit Trap Target";

// The label text and font colour for one service state.
struct TStateLook {
  const char16_t* Text;
  uint32_t Color;
};

// Any code other than the seven listed states, 0 included, gives "Unknown" in the window text
// colour.
TStateLook LookOfState(uint32_t state) {
  switch (state) {
    case SERVICE_STOPPED:
      return {u"Stopped", kStateColorRed};
    case SERVICE_START_PENDING:
      return {u"Starting...", kStateColorWindowText};
    case SERVICE_STOP_PENDING:
      return {u"Stopping...", kStateColorWindowText};
    case SERVICE_RUNNING:
      return {u"Running", kStateColorGreen};
    case SERVICE_CONTINUE_PENDING:
      return {u"Resuming...", kStateColorWindowText};
    case SERVICE_PAUSE_PENDING:
      return {u"Pausing...", kStateColorWindowText};
    case SERVICE_PAUSED:
      return {u"Paused", kStateColorYellow};
    default:
      return {u"Unknown", kStateColorWindowText};
  }
}

}  // namespace

// Every code unit up to U+0020 counts as blank, so tabs, CR and LF are trimmed too. Example: u"
// \thost \r\n" gives u"host". An empty or all-blank text gives an empty string, because the first
// loop runs until first meets last.
std::u16string TrimBlanks(std::u16string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && text[first] <= u' ') {
    ++first;
  }
  // The last > first guard stops this loop at the first non-blank that the first loop found.
  while (last > first && text[last - 1] <= u' ') {
    --last;
  }
  return std::u16string(text.substr(first, last - first));
}

TfrmMain::TfrmMain(IMainView& view, TAdminEnvironment environment)
    : View_(view), Env_(std::move(environment)) {
  // Both callbacks capture this and reach View_ only through the gate; the destructor closes the
  // gate via FormDestroy so that later results are not shown.
  Gate_ = std::make_shared<TResultGate>(
      [this](std::function<void()> call) { View_.PostToUserInterface(std::move(call)); },
      [this](const std::u16string& text) { View_.SetStatusText(text); });
}

TfrmMain::~TfrmMain() {
  FormDestroy();
}

// The form stays disabled here and WMDeferredInit enables it. Rows_ is still empty, so SelectedRow
// yields nothing and Apply, Edit and Delete all start disabled.
void TfrmMain::FormCreate() {
  std::u16string caption = kDesignedCaption;
  caption += u' ';
  caption += Env_.VersionText;
  View_.SetCaption(caption);
  // Config_ is made here, not in the constructor, so every member that dereferences it needs
  // FormCreate first.
  Config_ = std::make_unique<TMonitorConfig>();
  View_.SetServerPort(kDefaultServerPort);
  UpdateButtons();
}

void TfrmMain::WMDeferredInit() {
  View_.SetFormEnabled(true);
  // Restarting the timer puts its first tick a whole period later, so the service is not polled
  // while loading.
  View_.RestartStatusTimer();
  LoadSettings();
  {
    // The lock is held while copying. Each row is a separate copy made by Assign, so edits to
    // Rows_ leave Config_ alone until StoreSettings.
    std::lock_guard lock(Config_->Lock);
    View_.SetAgentPort(Config_->AgentPort);
    Rows_.clear();
    Rows_.reserve(Config_->Targets.size());
    for (const auto& target : Config_->Targets) {
      auto row = std::make_unique<TMonitorAlertTarget>();
      row->Assign(*target);
      Rows_.push_back(std::move(row));
    }
    // One reset covers the whole list instead of one append per row, for example a single reset
    // for 10000 targets.
    View_.TargetRowsReset();
  }
  // Cleared after filling, so the load itself never counts as an edit.
  Changed_ = false;
  UpdateButtons();
}

void TfrmMain::LoadSettings() {
  // Load's result picks the first sentence. The port adds a second sentence only when
  // ReadServerPort fails, and the field then keeps 9875 from FormCreate.
  std::u16string text = Config_->Load(Env_.ConfigFileName) ? kConfigLoadedText : kDefaultConfigText;
  int32_t port = 0;
  if (ReadServerPort(port)) {
    View_.SetServerPort(port);
  } else {
    text += kDefaultServerPortText;
  }
  View_.SetStatusText(text);
}

// Clears the status so that an old load or save message does not stand next to unsaved edits.
void TfrmMain::SetChanged() {
  Changed_ = true;
  View_.SetStatusText(u"");
  UpdateButtons();
}

void TfrmMain::UpdateButtons() {
  const bool selected = SelectedRow().has_value();
  // Apply follows Changed_, while Edit and Delete both follow whether a valid row is selected.
  View_.SetButtonsEnabled(Changed_, selected, selected);
}

void TfrmMain::spinAgentPortChange() {
  // Compared with the last loaded or applied value, so an edit that ends on that value marks
  // nothing. Once set, Changed_ stays set even if the old value is typed back.
  if (View_.AgentPort() != Config_->AgentPort) {
    SetChanged();
  }
}

// Marks a change with no comparison, because there is no stored server port to compare with.
void TfrmMain::spinServerPortChange() {
  SetChanged();
}

void TfrmMain::TargetTreeChange() {
  UpdateButtons();
}

void TfrmMain::actionAddTargetExecute() {
  // Cancel leaves Rows_ and Changed_ as they were.
  TTargetDialogData data{u"localhost", 162};
  if (!View_.RunTargetDialog(kAddCaption, data)) {
    return;
  }
  auto target = std::make_unique<TMonitorAlertTarget>();
  // Trimmed, then converted to UTF-8; duplicate hosts and an empty host are both accepted.
  target->Host = WideToUtf8(TrimBlanks(data.HostText));
  target->Port = data.Port;
  Rows_.push_back(std::move(target));
  View_.TargetRowAppended();
  SetChanged();
}

void TfrmMain::actionEditTargetExecute() {
  const std::optional<size_t> row = SelectedRow();
  if (!row) {
    return;
  }
  // A reference into Rows_, so OK writes into the row in place.
  TMonitorAlertTarget& target = *Rows_[*row];
  TTargetDialogData data{Utf8ToWide(target.Host), target.Port};
  if (!View_.RunTargetDialog(kEditCaption, data)) {
    return;
  }
  // Written only after OK, and even an unchanged OK marks a change.
  target.Host = WideToUtf8(TrimBlanks(data.HostText));
  target.Port = data.Port;
  View_.TargetRowChanged(*row);
  SetChanged();
}

void TfrmMain::actionDeleteTargetExecute() {
  const std::optional<size_t> row = SelectedRow();
  // Short-circuits, so with no valid selection the question is never asked.
  if (!row || !View_.AskOkCancel(TQuestionKind::Confirmation, kDeleteQuestion)) {
    return;
  }
  // Erased before the view is told, so the view already reads the shorter Rows().
  Rows_.erase(Rows_.begin() + static_cast<std::ptrdiff_t>(*row));
  View_.TargetRowRemoved(*row);
  SetChanged();
}

void TfrmMain::ServiceStatusTimerTimer() {
  // Queried on every tick; the state never touches the buttons or Changed_.
  const TStateLook look = LookOfState(GetServiceState(*Env_.Services, "", kMonitorServiceName));
  View_.SetServiceState(look.Text, look.Color);
}

void TfrmMain::actionStartServiceExecute() {
  View_.SetStatusText(kStartingText);
  // With an empty status text the worker's result stands alone, e.g. "Service started".
  StartWorker(TServiceAction::Start, u"");
}

void TfrmMain::actionStopServiceExecute() {
  View_.SetStatusText(kStoppingText);
  StartWorker(TServiceAction::Stop, u"");
}

void TfrmMain::actionApplyExecute() {
  // Cancel leaves Config_, both stores and Changed_ untouched.
  if (!View_.AskOkCancel(TQuestionKind::Confirmation, kApplyQuestion)) {
    return;
  }
  // StoreSettings must come first, because Save writes Config_ and not Rows_.
  StoreSettings();
  SaveSettings(true);
}

void TfrmMain::StoreSettings() {
  // Replaces all targets with fresh copies of the rows, in row order.
  std::lock_guard lock(Config_->Lock);
  Config_->AgentPort = View_.AgentPort();
  Config_->Targets.clear();
  Config_->Targets.reserve(Rows_.size());
  for (const auto& row : Rows_) {
    auto target = std::make_unique<TMonitorAlertTarget>();
    target->Assign(*row);
    Config_->Targets.push_back(std::move(target));
  }
}

void TfrmMain::SaveSettings(bool restart) {
  const bool saved = Config_->Save(Env_.ConfigFileName);
  std::u16string text = saved ? kConfigSavedText : kConfigNotSavedText;
  // A failed port write replaces the success text, but is appended to the failure text. Example:
  // both failing gives "Failed to saved configuration file. Failed to write server port to
  // registry.".
  if (!WriteServerPort(View_.ServerPort())) {
    text =
        saved ? std::u16string(kServerPortNotWrittenText) : text + u' ' + kServerPortNotWrittenText;
  }
  View_.SetStatusText(text);
  // A restart needs only the file to be saved; a failed port write still restarts and its text
  // becomes the prefix.
  if (restart && saved) {
    View_.SetStatusText(text + kRestartingText);
    StartWorker(TServiceAction::Restart, text);
  }
  // Cleared only when the file was written, so Apply stays enabled after a failed file save.
  if (saved) {
    Changed_ = false;
  }
  UpdateButtons();
}

bool TfrmMain::FormCloseQuery() {
  return ConfirmDiscard();
}

bool TfrmMain::ConfirmDiscard() {
  // Asks only after a change; OK means discard and close.
  return !Changed_ || View_.AskOkCancel(TQuestionKind::Warning, kDiscardQuestion);
}

void TfrmMain::actionCancelExecute() {
  // Quits without ConfirmDiscard, so Cancel never asks.
  View_.QuitApplication();
}

void TfrmMain::FormDestroy() {
  Gate_->Close();
}

void TfrmMain::StartWorker(TServiceAction action, std::u16string statusText) {
  TServiceActionThread thread;
  thread.Action = action;
  thread.StatusText = std::move(statusText);
  IServiceControl* services = Env_.Services;
  std::shared_ptr<TResultGate> gate = Gate_;
  // The job captures the services pointer and a shared_ptr copy of the gate, not this, so it can
  // finish after the form is gone. Deliver hands its result to that gate.
  Env_.Workers->Launch([thread = std::move(thread), services, gate] {
    TResultGate::Deliver(gate, thread.Execute(*services));
  });
}

std::optional<size_t> TfrmMain::SelectedRow() const {
  const std::optional<size_t> row = View_.SelectedTargetRow();
  // Checking against Rows_ means an index from the view that is past the end counts as no
  // selection.
  if (row && *row < Rows_.size()) {
    return row;
  }
  return std::nullopt;
}
