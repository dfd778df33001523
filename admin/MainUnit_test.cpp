/*
 * Tests TfrmMain against a recording fake view, a queue of worker jobs that the test thread runs,
 * and a fake service control, with the configuration file and a registry text file in a temporary
 * folder. SetUp points OVMONITOR_REGISTRY at that file, so server port reads and writes go there.
 * StartForm repeats the program's FormCreate then WMDeferredInit. FinishWorkers runs the queued
 * jobs and then the calls they posted to the view, which is how a worker's result reaches the
 * status bar here.
 */
#include "admin/MainUnit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "platform/services/ovFakeServiceControl.h"
#include "platform/testsupport/ovTestSupport.h"
#include "platform/text/ovText.h"

// Designated initialisers name only the fields a case scripts.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The CRLF declaration that starts every file ConfigFile builds.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";

// Lays out the file with CRLF breaks. With at least one target this is the exact text Apply
// writes, which the Apply tests compare byte for byte. An empty list gives an open and close pair
// of alerts tags.
std::string ConfigFile(int agentPort, const std::vector<std::pair<std::string, int>>& targets) {
  std::string text = kDecl + "<config>\r\n<agentport>" + std::to_string(agentPort) +
                     "</agentport>\r\n<alerts>\r\n";
  for (const auto& [host, port] : targets) {
    text += "<target>\r\n<host>" + host + "</host>\r\n<port>" + std::to_string(port) +
            "</port>\r\n</target>\r\n";
  }
  return text + "</alerts>\r\n</config>";
}

// Prefixes the value lines with an export header and key line, the form the registry file is read
// in.
std::string Registry(const std::string& values) {
  return "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\r\n" + values;
}

// Records what the logic does to the controls and answers its questions
// from a script. Port fields hold their values to 1..65535 as the spin
// edits do.
class TFakeView : public IMainView {
 public:
  void SetCaption(const std::u16string& caption) override { Caption = caption; }
  void SetFormEnabled(bool enabled) override { Enabled = enabled; }
  void RestartStatusTimer() override { ++TimerRestarts; }
  int32_t AgentPort() const override { return AgentPortValue; }
  // Clamped as the spin edits do, so a stored 70000 shows as 65535 and -3 as 1.
  void SetAgentPort(int32_t value) override { AgentPortValue = std::clamp(value, 1, 65535); }
  int32_t ServerPort() const override { return ServerPortValue; }
  void SetServerPort(int32_t value) override { ServerPortValue = std::clamp(value, 1, 65535); }
  void SetStatusText(const std::u16string& text) override { StatusTexts.push_back(text); }
  void SetServiceState(const std::u16string& text, uint32_t color) override {
    StateText = text;
    StateColor = color;
  }
  void SetButtonsEnabled(bool apply, bool edit, bool remove) override {
    ApplyEnabled = apply;
    EditEnabled = edit;
    DeleteEnabled = remove;
  }
  void TargetRowsReset() override { ++Resets; }
  void TargetRowAppended() override { ++Appends; }
  void TargetRowChanged(size_t) override {}
  // Drops the selection as a list does when its selected row goes, so UpdateButtons then disables
  // Edit and Delete.
  void TargetRowRemoved(size_t) override { Selected.reset(); }
  std::optional<size_t> SelectedTargetRow() const override { return Selected; }
  bool AskOkCancel(TQuestionKind kind, const std::u16string& text) override {
    Questions.push_back({kind, text});
    // An empty script answers Cancel, so an unscripted question never proceeds.
    const bool answer = Answers.empty() ? false : Answers.front();
    if (!Answers.empty()) {
      Answers.pop_front();
    }
    return answer;
  }
  bool RunTargetDialog(const std::u16string& caption, TTargetDialogData& data) override {
    DialogCaptions.push_back(caption);
    // Recorded before the script runs, so it holds what the form showed rather than what the
    // script typed.
    DialogShown.push_back(data);
    // Without a scripted Dialog, every dialog is cancelled.
    return Dialog ? Dialog(data) : false;
  }
  void QuitApplication() override { ++Quits; }
  // Calls wait here until RunPosted, so a test can check state between a worker finishing and its
  // result being shown.
  void PostToUserInterface(std::function<void()> call) override { Posted.push_back(call); }

  void RunPosted() {
    // The queue is rechecked after each call, so calls posted while running are run too, in order.
    while (!Posted.empty()) {
      auto call = Posted.front();
      Posted.pop_front();
      call();
    }
  }
  std::u16string Status() const { return StatusTexts.empty() ? u"" : StatusTexts.back(); }

  std::u16string Caption;
  bool Enabled = false;
  int TimerRestarts = 0;
  // Starts at 1, the spin minimum, so any other value seen later came from the form.
  int32_t AgentPortValue = 1;
  int32_t ServerPortValue = 1;
  std::vector<std::u16string> StatusTexts;
  std::u16string StateText = u"Unknown";
  uint32_t StateColor = kStateColorWindowText;
  // Buttons start enabled so that a test sees the form disable them.
  bool ApplyEnabled = true;
  bool EditEnabled = true;
  bool DeleteEnabled = true;
  int Resets = 0;
  int Appends = 0;
  std::optional<size_t> Selected;
  std::vector<std::pair<TQuestionKind, std::u16string>> Questions;
  std::deque<bool> Answers;
  std::vector<std::u16string> DialogCaptions;
  std::vector<TTargetDialogData> DialogShown;
  std::function<bool(TTargetDialogData&)> Dialog;
  int Quits = 0;
  std::deque<std::function<void()>> Posted;
};

// Keeps launched jobs until the test runs them, on the test thread.
class TQueuedWorkers : public IServiceWorkers {
 public:
  // Only queues the job; nothing runs until RunAll.
  void Launch(std::function<void()> job) override { Jobs.push_back(std::move(job)); }
  void RunAll() {
    while (!Jobs.empty()) {
      auto job = Jobs.front();
      Jobs.pop_front();
      job();
    }
  }
  std::deque<std::function<void()>> Jobs;
};

class AdminLogicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("OVMONITOR_REGISTRY", registry_.c_str(), 1);
    // Registers the service name with a default fake service, so the form's lookups find it.
    services_.AddService("ovMonitorSvc", {});
  }
  void TearDown() override { ::unsetenv("OVMONITOR_REGISTRY"); }

  TAdminEnvironment Environment() {
    return {&services_, Utf8ToWide(config_), &workers_, u"v6.7 build 3762"};
  }
  // A form as the program makes it: created, then initialised once shown.
  std::unique_ptr<TfrmMain> StartForm() {
    auto form = std::make_unique<TfrmMain>(view_, Environment());
    form->FormCreate();
    form->WMDeferredInit();
    return form;
  }
  // Runs the workers, then what they handed to the window.
  void FinishWorkers() {
    workers_.RunAll();
    view_.RunPosted();
  }
  std::vector<std::pair<std::string, int>> Rows(const TfrmMain& form) const {
    std::vector<std::pair<std::string, int>> rows;
    for (const auto& row : form.Rows()) {
      rows.emplace_back(row->Host, row->Port);
    }
    return rows;
  }
  std::string RegistryText() const { return ReadTextFile(registry_); }

  // Declared before config_ and registry_ because their initialisers use it, and members
  // initialise in declaration order.
  TTempFolder dir_;
  std::string config_ = dir_ / "ovMonitor.dat";
  std::string registry_ = dir_ / "registry.reg";
  TFakeView view_;
  TFakeServiceControl services_;
  TQueuedWorkers workers_;
};

// With no file and no registry file, the defaults appear only after WMDeferredInit.
TEST_F(AdminLogicTest, FirstStartShowsDefaultsAndWaitsForTheFirstTick) {
  TfrmMain form(view_, Environment());
  form.FormCreate();
  EXPECT_EQ(view_.Caption, u"Orvella Monitor Admin v6.7 build 3762");
  EXPECT_FALSE(view_.Enabled);
  EXPECT_EQ(view_.ServerPortValue, 9875);
  EXPECT_FALSE(view_.ApplyEnabled);
  EXPECT_EQ(view_.TimerRestarts, 0);

  form.WMDeferredInit();
  EXPECT_TRUE(view_.Enabled);
  EXPECT_EQ(view_.TimerRestarts, 1);
  EXPECT_EQ(view_.Status(), u"Default configuration loaded. Default server port loaded.");
  // Agent port 161 and the one localhost:162 target are what a configuration with no file gives.
  EXPECT_EQ(view_.AgentPortValue, 161);
  EXPECT_EQ(view_.ServerPortValue, 9875);
  EXPECT_EQ(Rows(form), (std::vector<std::pair<std::string, int>>{{"localhost", 162}}));
  EXPECT_EQ(view_.Resets, 1);
  EXPECT_FALSE(form.Changed());
  EXPECT_FALSE(view_.ApplyEnabled);
  EXPECT_FALSE(view_.EditEnabled);
  EXPECT_FALSE(view_.DeleteEnabled);
  EXPECT_EQ(view_.StateText, u"Unknown");  // nothing polled before the first tick
  EXPECT_EQ(services_.Count("Query"), 0u);
}

TEST_F(AdminLogicTest, LoadsTheFileAndTheRegistryPortWithoutMarkingAChange) {
  WriteTextFile(config_, ConfigFile(1161, {{"trap1", 1162}, {"h\xC3\xB8st-\xE5\x8C\x97", 5}}));
  WriteTextFile(registry_, Registry("\"ServerPort\"=\"12345\"\r\n"));
  auto form = StartForm();
  EXPECT_EQ(view_.Status(), u"Configuration loaded.");
  EXPECT_EQ(view_.AgentPortValue, 1161);
  EXPECT_EQ(view_.ServerPortValue, 12345);
  EXPECT_EQ(Rows(*form), (std::vector<std::pair<std::string, int>>{
                             {"trap1", 1162}, {"h\xC3\xB8st-\xE5\x8C\x97", 5}}));
  EXPECT_FALSE(form->Changed());
  EXPECT_FALSE(view_.ApplyEnabled);
}

// One load scenario and the window state it must produce.
struct TLoadCase {
  const char* Name;
  std::optional<std::string> File;      // nullopt: no file
  std::optional<std::string> Registry;  // nullopt: no store
  std::u16string Status;
  int32_t AgentPort;
  size_t Rows;
  int32_t ServerPort;
};

// A registry value that is not a decimal string, a dword included, counts as missing. A decimal
// outside 1..65535 still loads and is clamped by the field, so no default sentence is added.
TEST_F(AdminLogicTest, BadFilesAndSettingsGiveTheDefaultTexts) {
  const TLoadCase cases[] = {
      {"no file", std::nullopt, std::nullopt,
       u"Default configuration loaded. Default server port loaded.", 161, 1, 9875},
      {"alerts without targets", ConfigFile(161, {}), std::nullopt,
       u"Configuration loaded. Default server port loaded.", 161, 0, 9875},
      {"non-numeric port", ConfigFile(161, {}), Registry("\"ServerPort\"=\"12a\"\r\n"),
       u"Configuration loaded. Default server port loaded.", 161, 0, 9875},
      {"numeric (dword) port", ConfigFile(161, {}), Registry("\"ServerPort\"=dword:00000050\r\n"),
       u"Configuration loaded. Default server port loaded.", 161, 0, 9875},
      {"malformed store", ConfigFile(161, {}), std::string("not a store\n\x01\x02"),
       u"Configuration loaded. Default server port loaded.", 161, 0, 9875},
      {"port above the range", ConfigFile(161, {}), Registry("\"ServerPort\"=\"70000\"\r\n"),
       u"Configuration loaded.", 161, 0, 65535},
      {"port below the range", ConfigFile(161, {}), Registry("\"ServerPort\"=\"-3\"\r\n"),
       u"Configuration loaded.", 161, 0, 1},
  };
  for (const TLoadCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both files are removed each round so that one case's files never leak into the next.
    std::filesystem::remove(config_);
    std::filesystem::remove(registry_);
    if (c.File) {
      WriteTextFile(config_, *c.File);
    }
    if (c.Registry) {
      WriteTextFile(registry_, *c.Registry);
    }
    // A fresh view makes Status() reflect only this round's form; the previous form was destroyed
    // at the end of its round.
    view_ = TFakeView();
    auto form = StartForm();
    EXPECT_EQ(view_.Status(), c.Status);
    EXPECT_EQ(view_.AgentPortValue, c.AgentPort);
    EXPECT_EQ(form->Rows().size(), c.Rows);
    EXPECT_EQ(view_.ServerPortValue, c.ServerPort);
    EXPECT_FALSE(form->Changed());
    EXPECT_FALSE(view_.ApplyEnabled);
    EXPECT_FALSE(view_.EditEnabled);
  }
}

// Damaged files load as far as the tolerant reader takes them, and the
// window shows exactly what the configuration made of them.
TEST_F(AdminLogicTest, DamagedFilesShowWhatTheConfigurationReads) {
  // The expected result is whatever an independent TMonitorConfig makes of the same bytes, so the
  // form must neither add to the reader nor lose anything from it.
  const std::string full = ConfigFile(1161, {{"a", 1}, {"b", 2}});
  const std::string files[] = {
      "",
      std::string("\x00\xFF\xFE\x01garbage\x00<<>>&&", 19),
      full.substr(0, full.size() / 2),
      full.substr(0, full.size() - 20),
      std::string(100000, '<'),
      "\xEF\xBB\xBF<config><agentport>x</agentport><alerts><target><host>",
  };
  for (const std::string& file : files) {
    WriteTextFile(config_, file);
    TMonitorConfig expected;
    const bool loaded = expected.Load(Utf8ToWide(config_));
    view_ = TFakeView();
    auto form = StartForm();
    // No registry file is written in this test, so the server port sentence is always added.
    EXPECT_EQ(view_.Status(),
              std::u16string(loaded ? u"Configuration loaded." : u"Default configuration loaded.") +
                  u" Default server port loaded.");
    ASSERT_EQ(form->Rows().size(), expected.Targets.size());
    for (size_t i = 0; i < expected.Targets.size(); ++i) {
      EXPECT_EQ(form->Rows()[i]->Host, expected.Targets[i]->Host);
    }
    EXPECT_FALSE(form->Changed());
  }
}

TEST_F(AdminLogicTest, PortChangesFollowTheirOwnRules) {
  auto form = StartForm();
  // The loaded agent port with no file.
  view_.AgentPortValue = 161;  // an edit that ends on the loaded value
  form->spinAgentPortChange();
  EXPECT_FALSE(form->Changed());
  EXPECT_FALSE(view_.ApplyEnabled);

  view_.AgentPortValue = 1161;
  form->spinAgentPortChange();
  EXPECT_TRUE(form->Changed());
  EXPECT_TRUE(view_.ApplyEnabled);
  EXPECT_EQ(view_.Status(), u"");

  // The comparison only guards against marking a change, so it never clears one.
  view_.AgentPortValue = 161;  // typing the old value back keeps the change
  form->spinAgentPortChange();
  EXPECT_TRUE(form->Changed());

  view_ = TFakeView();
  auto second = StartForm();
  // The second form's first event marks a change at once, even though the value equals what was
  // loaded.
  second->spinServerPortChange();  // the server port counts even when equal
  EXPECT_TRUE(second->Changed());
  EXPECT_TRUE(view_.ApplyEnabled);
}

// Selection alone enables Edit and Delete; Apply stays off because nothing changed.
TEST_F(AdminLogicTest, SelectionDrivesEditAndDelete) {
  auto form = StartForm();
  view_.Selected = 0;
  form->TargetTreeChange();
  EXPECT_TRUE(view_.EditEnabled);
  EXPECT_TRUE(view_.DeleteEnabled);
  EXPECT_FALSE(view_.ApplyEnabled);
  view_.Selected.reset();
  form->TargetTreeChange();
  EXPECT_FALSE(view_.EditEnabled);
  EXPECT_FALSE(view_.DeleteEnabled);
}

TEST_F(AdminLogicTest, AddAppendsTheDialogsTargetTrimmed) {
  auto form = StartForm();
  // No Dialog script, so the dialog is cancelled after showing the add defaults.
  form->actionAddTargetExecute();  // Cancel
  EXPECT_EQ(view_.DialogCaptions.back(), u"Add Trap Target");
  EXPECT_EQ(view_.DialogShown.back().HostText, u"localhost");
  EXPECT_EQ(view_.DialogShown.back().Port, 162);
  EXPECT_EQ(form->Rows().size(), 1u);
  EXPECT_FALSE(form->Changed());

  struct {
    std::u16string Typed;
    std::string Stored;
  } const hosts[] = {
      {u"localhost", "localhost"},  // the defaults again: duplicates are allowed
      {u"  \ttrap.example.org \r\n", "trap.example.org"},
      {u"   ", ""},
      {u"Z\u00FCrich-\u5317\u4EAC", "Z\xC3\xBCrich-\xE5\x8C\x97\xE4\xBA\xAC"},
      {u"a<b&c\"d", "a<b&c\"d"},
  };
  for (const auto& host : hosts) {
    // Each round adds one row with the typed host and port 1620.
    view_.Dialog = [&](TTargetDialogData& data) {
      data.HostText = host.Typed;
      data.Port = 1620;
      return true;
    };
    form->actionAddTargetExecute();
    EXPECT_EQ(form->Rows().back()->Host, host.Stored);
    EXPECT_EQ(form->Rows().back()->Port, 1620);
  }
  // The loaded row plus five added rows, each announced by one append.
  EXPECT_EQ(form->Rows().size(), 6u);
  EXPECT_EQ(view_.Appends, 5);
  EXPECT_TRUE(form->Changed());
  EXPECT_FALSE(view_.EditEnabled);  // the new rows are not selected
}

TEST_F(AdminLogicTest, EditChangesTheSelectedTargetOnlyOnOk) {
  WriteTextFile(config_, ConfigFile(161, {{"one", 1}, {"two", 2}}));
  auto form = StartForm();
  form->actionEditTargetExecute();  // nothing selected: no dialog
  EXPECT_TRUE(view_.DialogCaptions.empty());

  view_.Selected = 1;
  form->actionEditTargetExecute();  // Cancel
  ASSERT_EQ(view_.DialogCaptions.size(), 1u);
  EXPECT_EQ(view_.DialogCaptions[0], u"Edit Trap Target");
  EXPECT_EQ(view_.DialogShown[0].HostText, u"two");
  EXPECT_EQ(view_.DialogShown[0].Port, 2);
  EXPECT_FALSE(form->Changed());

  // OK with the dialog's values untouched still marks a change.
  view_.Dialog = [](TTargetDialogData&) { return true; };  // OK without altering
  form->actionEditTargetExecute();
  EXPECT_TRUE(form->Changed());
  EXPECT_EQ(Rows(*form), (std::vector<std::pair<std::string, int>>{{"one", 1}, {"two", 2}}));

  view_.Dialog = [](TTargetDialogData& data) {
    data.HostText = u" new ";
    data.Port = 65535;
    return true;
  };
  form->actionEditTargetExecute();
  EXPECT_EQ(Rows(*form), (std::vector<std::pair<std::string, int>>{{"one", 1}, {"new", 65535}}));
  // The rows changed but Config_ did not.
  EXPECT_EQ(form->Config().Targets[1]->Host, "two");  // Config waits for Apply
}

TEST_F(AdminLogicTest, DeleteAsksAndRemovesTheSelectedRow) {
  WriteTextFile(config_, ConfigFile(161, {{"one", 1}}));
  auto form = StartForm();
  // With nothing selected, no question is asked at all.
  form->actionDeleteTargetExecute();  // nothing selected
  EXPECT_TRUE(view_.Questions.empty());

  view_.Selected = 0;
  view_.Answers = {false};
  form->actionDeleteTargetExecute();
  ASSERT_EQ(view_.Questions.size(), 1u);
  EXPECT_EQ(view_.Questions[0].first, TQuestionKind::Confirmation);
  EXPECT_EQ(view_.Questions[0].second, u"Are you sure you want to delete this target?");
  EXPECT_EQ(form->Rows().size(), 1u);
  EXPECT_FALSE(form->Changed());

  view_.Answers = {true};
  form->actionDeleteTargetExecute();
  EXPECT_TRUE(form->Rows().empty());
  EXPECT_TRUE(form->Changed());
  EXPECT_FALSE(view_.EditEnabled);
  EXPECT_FALSE(view_.DeleteEnabled);

  view_.Answers = {true};
  form->actionApplyExecute();
  // After the last target is deleted, Apply writes a self-closing alerts element.
  EXPECT_NE(ReadTextFile(config_).find("<alerts/>"), std::string::npos);
}

TEST_F(AdminLogicTest, TimerShowsEveryStateInItsColour) {
  const struct {
    uint32_t State;
    std::u16string Text;
    uint32_t Color;
  } states[] = {
      {SERVICE_STOPPED, u"Stopped", 0x0000FF},
      {SERVICE_START_PENDING, u"Starting...", kStateColorWindowText},
      {SERVICE_STOP_PENDING, u"Stopping...", kStateColorWindowText},
      {SERVICE_RUNNING, u"Running", 0x008000},
      {SERVICE_CONTINUE_PENDING, u"Resuming...", kStateColorWindowText},
      {SERVICE_PAUSE_PENDING, u"Pausing...", kStateColorWindowText},
      {SERVICE_PAUSED, u"Paused", 0x00FFFF},
      {0, u"Unknown", kStateColorWindowText},
      {42, u"Unknown", kStateColorWindowText},
  };
  auto form = StartForm();
  for (const auto& s : states) {
    SCOPED_TRACE(s.State);
    view_.StateText.clear();
    // Each round adds the service again with one scripted status read for the next tick.
    services_.AddService("ovMonitorSvc", {.Reads = {{true, FakeStatus(s.State)}}});
    form->ServiceStatusTimerTimer();
    EXPECT_EQ(view_.StateText, s.Text);
    EXPECT_EQ(view_.StateColor, s.Color);
  }
  // A failed read shows "Unknown" as well.
  services_.AddService("ovMonitorSvc", {.Reads = {FailedRead()}});
  form->ServiceStatusTimerTimer();
  EXPECT_EQ(view_.StateText, u"Unknown");

  // A control with no service registered, for the not-installed case.
  TFakeServiceControl none;  // not installed
  TfrmMain other(view_, {&none, Utf8ToWide(config_), &workers_, u""});
  other.FormCreate();
  other.WMDeferredInit();
  other.ServiceStatusTimerTimer();
  EXPECT_EQ(view_.StateText, u"Unknown");
  EXPECT_TRUE(view_.ApplyEnabled == false);  // the state changes no button
}

struct TActionCase {
  const char* Name;
  TFakeService Service;
  bool Start;  // else stop
  std::u16string Result;
};

// The progress text shows at once, and the worker's text replaces it only after FinishWorkers.
TEST_F(AdminLogicTest, StartAndStopShowProgressThenTheWorkersResult) {
  const TActionCase cases[] = {
      {"start a stopped service",
       {.Reads = {{true, FakeStatus(SERVICE_STOPPED)}, {true, FakeStatus(SERVICE_RUNNING)}}},
       true,
       u"Service started"},
      {"start a running one",
       {.Reads = {{true, FakeStatus(SERVICE_RUNNING)}}, .AcceptStart = false},
       true,
       u"Service started"},
      {"start without the right",
       {.DeniedAccess = SERVICE_START},
       true,
       u"Failed to start service"},
      {"start a paused one",
       {.Reads = {{true, FakeStatus(SERVICE_PAUSED)}}, .AcceptStart = false},
       true,
       u"Failed to start service"},
      {"stop a running service",
       {.Reads = {{true, FakeStatus(SERVICE_STOPPED)}}},
       false,
       u"Service stopped"},
      {"stop a stopped one",
       {.AcceptStop = false, .StopRefusalStatus = FakeStatus(SERVICE_STOPPED)},
       false,
       u"Service stopped"},
      {"stop a paused one",
       {.Reads = {{true, FakeStatus(SERVICE_STOPPED)}}},
       false,
       u"Service stopped"},
      {"stop refused", {.AcceptStop = false}, false, u"Failed to stop service"},
  };
  for (const TActionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    services_.AddService("ovMonitorSvc", c.Service);
    view_ = TFakeView();
    auto form = StartForm();
    c.Start ? form->actionStartServiceExecute() : form->actionStopServiceExecute();
    EXPECT_EQ(view_.Status(), c.Start ? u"Starting service..." : u"Stopping service...");
    // Exactly one job per action is queued, and it does not run until FinishWorkers.
    ASSERT_EQ(workers_.Jobs.size(), 1u);
    FinishWorkers();
    EXPECT_EQ(view_.Status(), c.Result);
  }
  // Without the service both actions fail, and their two results arrive in the order they were
  // launched.
  TFakeServiceControl none;
  view_ = TFakeView();
  TfrmMain form(view_, {&none, Utf8ToWide(config_), &workers_, u""});
  form.actionStartServiceExecute();
  form.actionStopServiceExecute();
  FinishWorkers();
  EXPECT_EQ(view_.StatusTexts.back(), u"Failed to stop service");
  EXPECT_EQ(view_.StatusTexts[view_.StatusTexts.size() - 2], u"Failed to start service");
}

TEST_F(AdminLogicTest, ApplyAsksWritesTheFileAndThePortAndRestarts) {
  auto form = StartForm();
  view_.AgentPortValue = 1161;
  form->spinAgentPortChange();
  view_.ServerPortValue = 19875;
  form->spinServerPortChange();

  // Cancel writes no file and leaves Config_ at the loaded 161.
  view_.Answers = {false};
  form->actionApplyExecute();
  EXPECT_EQ(view_.Questions.back().second,
            u"To apply the changes the Orvella Monitor service needs to be restarted. Do you "
            u"want to proceed?");
  EXPECT_FALSE(std::filesystem::exists(config_));
  EXPECT_TRUE(form->Changed());
  EXPECT_TRUE(view_.ApplyEnabled);
  EXPECT_EQ(form->Config().AgentPort, 161);

  // Status reads scripted for the restart worker, which the counts below show stops once and
  // starts once.
  services_.AddService("ovMonitorSvc", {.Reads = {{true, FakeStatus(SERVICE_STOPPED)},
                                                  {true, FakeStatus(SERVICE_STOPPED)},
                                                  {true, FakeStatus(SERVICE_RUNNING)}}});
  view_.Answers = {true};
  view_.StatusTexts.clear();
  form->actionApplyExecute();
  EXPECT_EQ(ReadTextFile(config_), ConfigFile(1161, {{"localhost", 162}}));
  EXPECT_NE(RegistryText().find("\"ServerPort\"=\"19875\""), std::string::npos);
  EXPECT_EQ(form->Config().AgentPort, 1161);
  EXPECT_FALSE(form->Changed());
  EXPECT_FALSE(view_.ApplyEnabled);
  // The save text, then the same text with the restarting note, both shown before any worker runs.
  EXPECT_EQ(view_.StatusTexts, (std::vector<std::u16string>{
                                   u"Configuration saved successfully.",
                                   u"Configuration saved successfully. Restarting service..."}));
  FinishWorkers();
  // The worker's result keeps the save text as its prefix.
  EXPECT_EQ(view_.Status(), u"Configuration saved successfully. Service restarted successfully.");
  EXPECT_EQ(services_.Count("Stop"), 1u);
  EXPECT_EQ(services_.Count("Start"), 1u);
}

// A refused stop means no start, yet Changed_ is cleared because the file itself was saved.
TEST_F(AdminLogicTest, ARestartWhoseStopFailsDoesNotStart) {
  services_.AddService("ovMonitorSvc", {.AcceptStop = false});
  auto form = StartForm();
  form->SaveSettings(true);
  FinishWorkers();
  EXPECT_EQ(view_.Status(), u"Configuration saved successfully. Failed to restart service.");
  EXPECT_EQ(services_.Count("Start"), 0u);
  EXPECT_FALSE(form->Changed());
}

TEST_F(AdminLogicTest, SaveFailuresGiveTheirTextsAndKeepApplyWhenTheFileWasNotWritten) {
  // A folder below a plain file cannot be made, not even by root.
  const std::string missing = dir_ / "plain-file";
  WriteTextFile(missing, "");
  struct {
    const char* Name;
    std::string Config;
    std::string Registry;
    std::u16string Text;
    bool Restarts;
  } const cases[] = {
      {"both written", config_, registry_, u"Configuration saved successfully.", true},
      {"no registry", config_, missing + "/registry.reg",
       u"Failed to write server port to registry.", true},
      {"no file", missing + "/ovMonitor.dat", registry_, u"Failed to saved configuration file.",
       false},
      {"neither", missing + "/ovMonitor.dat", missing + "/registry.reg",
       u"Failed to saved configuration file. Failed to write server port to registry.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ::setenv("OVMONITOR_REGISTRY", c.Registry.c_str(), 1);
    view_ = TFakeView();
    workers_.Jobs.clear();
    TfrmMain form(view_, {&services_, Utf8ToWide(c.Config), &workers_, u""});
    form.FormCreate();
    form.WMDeferredInit();
    // Marks a change so that Changed_ and Apply show whether a failed save kept it.
    form.SetChanged();
    view_.StatusTexts.clear();
    view_.Answers = {true};
    form.actionApplyExecute();
    ASSERT_FALSE(view_.StatusTexts.empty());
    // The first text is SaveSettings' own, before any restarting note.
    EXPECT_EQ(view_.StatusTexts.front(), c.Text);
    // A restart is queued exactly when the configuration file was written.
    EXPECT_EQ(workers_.Jobs.size(), c.Restarts ? 1u : 0u);
    EXPECT_EQ(form.Changed(), !c.Restarts);
    EXPECT_EQ(view_.ApplyEnabled, !c.Restarts);
  }
}

// A registry file that does not parse is left as it was, and its write counts as failed.
TEST_F(AdminLogicTest, AMalformedStoreIsNotOverwrittenByApply) {
  const std::string malformed = "not a store\n";
  WriteTextFile(registry_, malformed);
  auto form = StartForm();
  view_.Answers = {true};
  form->actionApplyExecute();
  // Second from the end, because the restarting note follows it.
  EXPECT_EQ(view_.StatusTexts[view_.StatusTexts.size() - 2],
            u"Failed to write server port to registry.");
  EXPECT_EQ(RegistryText(), malformed);
}

TEST_F(AdminLogicTest, AppliedHostsReadBackUnchanged) {
  auto form = StartForm();
  // Includes a code point outside the basic plane, which is stored as four UTF-8 bytes.
  const std::u16string hosts[] = {u"Z\u00FCrich-\u5317\u4EAC", u"a<b&c\"d>e", u"  ", u"\U0001F600"};
  for (const auto& host : hosts) {
    view_.Dialog = [&](TTargetDialogData& data) {
      data.HostText = host;
      return true;
    };
    form->actionAddTargetExecute();
  }
  view_.Answers = {true};
  form->actionApplyExecute();
  // XML special characters are written escaped, and an empty host is written as a self-closing
  // element.
  EXPECT_NE(ReadTextFile(config_).find("<host>a&lt;b&amp;c&quot;d&gt;e</host>"), std::string::npos);
  EXPECT_NE(ReadTextFile(config_).find("<host/>"), std::string::npos);

  view_ = TFakeView();
  auto again = StartForm();
  EXPECT_EQ(Rows(*again), (std::vector<std::pair<std::string, int>>{
                              {"localhost", 162},
                              {"Z\xC3\xBCrich-\xE5\x8C\x97\xE4\xBA\xAC", 162},
                              {"a<b&c\"d>e", 162},
                              {"localhost", 162},  // a blank host reads back as the default
                              {"\xF0\x9F\x98\x80", 162}}));
}

// 10000 targets load through a single reset and are written back identical.
TEST_F(AdminLogicTest, TenThousandTargetsLoadAndApplyWhole) {
  std::vector<std::pair<std::string, int>> targets;
  for (int i = 0; i < 10000; ++i) {
    targets.emplace_back("host" + std::to_string(i), 1 + i);
  }
  WriteTextFile(config_, ConfigFile(161, targets));
  auto form = StartForm();
  EXPECT_EQ(Rows(*form), targets);
  EXPECT_EQ(view_.Resets, 1);
  form->SetChanged();
  view_.Answers = {true};
  form->actionApplyExecute();
  EXPECT_EQ(ReadTextFile(config_), ConfigFile(161, targets));
}

TEST_F(AdminLogicTest, ClosingAsksOnlyAfterAChange) {
  auto form = StartForm();
  EXPECT_TRUE(form->FormCloseQuery());
  EXPECT_TRUE(view_.Questions.empty());

  form->SetChanged();
  // The first close is cancelled and the second is accepted.
  view_.Answers = {false, true};
  EXPECT_FALSE(form->FormCloseQuery());
  ASSERT_EQ(view_.Questions.size(), 1u);
  EXPECT_EQ(view_.Questions[0].first, TQuestionKind::Warning);
  EXPECT_EQ(view_.Questions[0].second,
            u"Some changes were not saved. Do you want to close and discard any changes?");
  EXPECT_TRUE(form->Changed());
  EXPECT_TRUE(form->FormCloseQuery());

  // Cancel quits without asking, so the question count stays at two.
  form->actionCancelExecute();  // never asks
  EXPECT_EQ(view_.Questions.size(), 2u);
  EXPECT_EQ(view_.Quits, 1);
}

// One job finishes and posts its result before the form is reset; the other runs only after.
// Neither result may reach the status bar, posted or not.
TEST_F(AdminLogicTest, NoResultReachesAWindowThatHasGone) {
  auto form = StartForm();
  form->actionStartServiceExecute();  // still running when the window goes
  form->actionStopServiceExecute();
  // Runs only the first job, leaving its posted result pending in the view.
  workers_.Jobs.front()();  // finished, its result posted but not yet shown
  workers_.Jobs.pop_front();
  form.reset();
  const size_t shown = view_.StatusTexts.size();
  FinishWorkers();
  EXPECT_EQ(view_.StatusTexts.size(), shown);
}

}  // namespace
