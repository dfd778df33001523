/*
 * Tests the admin window through real Qt input, painting and modal loops against a temporary
 * folder. The folder holds the configuration file and a registry file that an environment variable
 * points to. The service control has no manager, so every service action fails and every state
 * reads as unknown. Each test builds and shows a fresh window in SetUp, usually writes its
 * configuration before calling Ready, and then checks geometry, focus order, pixels or what a
 * handler did. TModalAnswer answers modal boxes and dialogs from a timer, because their exec()
 * blocks the test until they close. The last test checks the trap target dialog on its own.
 */
#include "admin/ovMainWindow.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "admin/ovSelectTrapTarget.h"
#include "admin/ovStatusBar.h"
#include "admin/ovTargetTree.h"
#include "controls/hvButton.h"
#include "controls/hvEditUnit.h"
#include "controls/hvGroupBox.h"
#include "controls/hvSpinEditUnit.h"
#include "controls/ovButton.h"
#include "platform/services/ovServiceControl.h"
#include "platform/testsupport/ovTestSupport.h"
#include "platform/text/ovText.h"

namespace {

// Drops the alpha byte, so pixels compare against plain 0xRRGGBB values.
QRgb Px(const QImage& image, int x, int y) {
  return image.pixel(x, y) & 0xFFFFFF;
}

// No manager: every state read gives "Unknown", every action fails at once.
class TNoManager : public IServiceControl {
 public:
  // Every manager open fails, so the logic's start, stop and restart work ends in its failure
  // messages.
  std::unique_ptr<IServiceManager> OpenManager(const std::string&) override { return nullptr; }
};

// Runs `answer` on the next modal window (message box or dialog) once it is
// the active window (its buttons take the focus when pressed, which only an
// active window gives), waiting at most 5 s; the test then checks Answered.
// A modal window still open then is closed, so a test fails instead of hanging.
class TModalAnswer {
 public:
  // Must be constructed before the action that opens the modal, because that action blocks until
  // the modal closes. The timer keeps firing inside the modal's own event loop, every 5 ms. It
  // stops before calling answer_, so the answer runs at most once.
  explicit TModalAnswer(std::function<void(QWidget*)> answer) : answer_(std::move(answer)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != nullptr && modal->isActiveWindow()) {
        timer_.stop();
        Answered = true;
        Seen = modal;
        answer_(modal);
      } else if (++ticks_ > 1000) {
        timer_.stop();
        if (modal != nullptr) {
          modal->close();
        }
      }
    });
    timer_.start();
  }
  bool Answered = false;
  // A QPointer, so it reads as null once the modal it saw is deleted.
  QPointer<QWidget> Seen;

 private:
  std::function<void(QWidget*)> answer_;
  QTimer timer_;
  int ticks_ = 0;
};

void ClickMessageButton(QWidget* modal, QMessageBox::StandardButton which) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  // ASSERT_NE returns from this void helper on failure, so the click is skipped for a widget that
  // is not a message box.
  ASSERT_NE(box, nullptr);
  box->button(which)->click();
}

class AdminWindowTest : public ::testing::Test {
 protected:
  // Points the registry at a file in the temporary folder before the window and its logic exist.
  // The window must be exposed before any test grabs its pixels or sends it input.
  void SetUp() override {
    ::setenv("OVMONITOR_REGISTRY", (dir_ / "registry.reg").c_str(), 1);
    window_ = std::make_unique<TMainWindow>(TAdminEnvironment{
        &services_, Utf8ToWide(dir_ / "ovMonitor.dat"), &workers_, u"v6.7 build 3762"});
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void TearDown() override {
    // The window is destroyed first, so the logic stops before the worker threads are joined.
    window_.reset();
    workers_.JoinAll();
    ::unsetenv("OVMONITOR_REGISTRY");
  }
  // Runs the deferred initialisation directly instead of posting it, so each test decides when
  // loading happens.
  void Ready() { window_->DeferredInit(); }
  QPoint RowCenter(int row) const {
    auto* tree = window_->TargetTree;
    return tree->visualRect(tree->model()->index(row, 0)).center();
  }
  // Writes `count` targets named host0, host1, and so on, with ports 1, 2, and so on. For example,
  // AddTargets(2) gives row 1 as host1 on port 2. It has an effect only before Ready, when the
  // configuration is loaded.
  void AddTargets(int count) {
    std::string file = "<config><alerts>";
    for (int i = 0; i < count; ++i) {
      file += "<target><host>host" + std::to_string(i) + "</host><port>" + std::to_string(i + 1) +
              "</port></target>";
    }
    WriteTextFile(dir_ / "ovMonitor.dat", file + "</alerts></config>");
  }
  QString StatusText() const { return window_->StatusBar->Text(); }
  // A click as the user makes it: on the active window (a button takes the
  // focus when pressed, which only an active window gives).
  void Click(QWidget* control, Qt::MouseButton button = Qt::LeftButton, QPoint at = {}) {
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::mouseClick(control, button, {}, at);
  }

  TTempFolder dir_;
  TNoManager services_;
  TThreadServiceWorkers workers_;
  std::unique_ptr<TMainWindow> window_;
};

TEST_F(AdminWindowTest, FixedWindowCreatedDisabledAndEnabledWhenReady) {
  EXPECT_EQ(window_->size(), QSize(524, 286));
  EXPECT_EQ(window_->minimumSize(), window_->maximumSize());
  const Qt::WindowFlags flags = window_->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  // The title ends with the version string passed in the environment.
  EXPECT_EQ(window_->windowTitle(), QStringLiteral("Orvella Monitor Admin v6.7 build 3762"));
  EXPECT_FALSE(window_->isEnabled());
  EXPECT_FALSE(window_->ServiceStatusTimer.isActive());
  EXPECT_EQ(window_->lblStatus->text(), QStringLiteral("Unknown"));

  // Values set while loading reach the fields even though enabling the
  // active window may give the first field the focus.
  WriteTextFile(dir_ / "ovMonitor.dat", "<config><agentport>1161</agentport></config>");
  // A REGEDIT4 text file carrying the server port as a string value.
  WriteTextFile(dir_ / "registry.reg",
                "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Halvorn\\ovMonitor]\n"
                "\"ServerPort\"=\"19875\"\n");
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  Ready();
  EXPECT_TRUE(window_->isEnabled());
  EXPECT_TRUE(window_->ServiceStatusTimer.isActive());
  EXPECT_EQ(window_->ServiceStatusTimer.interval(), 500);
  EXPECT_EQ(StatusText(), QStringLiteral("Configuration loaded."));
  EXPECT_EQ(window_->spinAgentPort->Value(), 1161);
  EXPECT_EQ(window_->spinServerPort->Value(), 19875);
  // A configuration without targets gives an empty list and leaves Apply, Edit and Delete
  // disabled.
  EXPECT_EQ(window_->TargetTree->model()->rowCount(), 0);
  EXPECT_FALSE(window_->btnApply->isEnabled());
  EXPECT_FALSE(window_->btnEditTarget->isEnabled());
  EXPECT_FALSE(window_->btnDeleteTarget->isEnabled());
}

// The table repeats the coordinates used in CreateControls, each relative to its parent group. The
// status bar's y of 267 is 286 minus its height of 19.
TEST_F(AdminWindowTest, ControlsSitWhereTheLayoutPutsThem) {
  const struct {
    QWidget* Control;
    QRect Geometry;
  } places[] = {
      {window_->grpAgent, {6, 6, 284, 256}},          {window_->spinAgentPort, {58, 24, 70, 20}},
      {window_->grpTraps, {6, 53, 272, 197}},         {window_->TargetTree, {10, 24, 252, 129}},
      {window_->btnAddTarget, {11, 165, 76, 21}},     {window_->btnEditTarget, {92, 165, 76, 21}},
      {window_->btnDeleteTarget, {175, 165, 76, 21}}, {window_->grpServer, {298, 6, 220, 115}},
      {window_->spinServerPort, {58, 24, 70, 20}},    {window_->lblWarning, {16, 59, 185, 48}},
      {window_->grpService, {298, 127, 220, 98}},     {window_->btnStartService, {56, 70, 76, 21}},
      {window_->btnStopService, {138, 70, 76, 21}},   {window_->btnApply, {360, 238, 76, 24}},
      {window_->btnClose, {443, 238, 76, 24}},        {window_->StatusBar, {0, 267, 524, 19}},
  };
  for (const auto& place : places) {
    EXPECT_EQ(place.Control->geometry(), place.Geometry)
        << place.Control->metaObject()->className();
  }
  EXPECT_EQ(window_->lblServiceName->pos(), QPoint(60, 23));
  EXPECT_EQ(window_->lblStatus->pos(), QPoint(60, 45));
  EXPECT_EQ(window_->StatusBar->TextPaneRect().width(), 366);
  EXPECT_EQ(window_->StatusBar->IconPaneRect().width(), 23);
  EXPECT_EQ(window_->StatusBar->ClockPaneRect().width(), 113);
  // right() + 1 is the clock pane's end, so 20 pixels are left after it at the window's right
  // edge.
  EXPECT_EQ(524 - window_->StatusBar->ClockPaneRect().right() - 1, 20);
  EXPECT_EQ(window_->TargetTree->header()->sectionSize(0), 150);
  EXPECT_EQ(window_->TargetTree->header()->sectionSize(1), 100);
  EXPECT_TRUE(window_->TargetTree->header()->sectionsMovable());
  EXPECT_EQ(window_->TargetTree->header()->sectionResizeMode(0), QHeaderView::Interactive);
  const QStringList captions = {
      window_->btnAddTarget->Caption(),    window_->btnEditTarget->Caption(),
      window_->btnDeleteTarget->Caption(), window_->btnStartService->Caption(),
      window_->btnStopService->Caption(),  window_->btnApply->Caption(),
      window_->btnClose->Caption()};
  EXPECT_EQ(captions,
            (QStringList{"Add...", "Edit...", "Delete...", "Start", "Stop", "Apply", "Cancel"}));
  // The nested Traps group overrides its title strip colour; the outer agent group keeps the
  // form's colour.
  EXPECT_EQ(window_->grpTraps->ColorTop(), 0xB2B2B2u);
  EXPECT_EQ(window_->grpAgent->ColorTop(), 0xA6A6A6u);
}

TEST_F(AdminWindowTest, TabOrderRunsThroughThePortsListButtonsAndActions) {
  Ready();
  QWidget* const expected[] = {window_->spinAgentPort,   window_->btnAddTarget,
                               window_->btnEditTarget,   window_->btnDeleteTarget,
                               window_->TargetTree,      window_->spinServerPort,
                               window_->btnApply,        window_->btnClose,
                               window_->btnStartService, window_->btnStopService};
  for (size_t i = 1; i < std::size(expected); ++i) {
    QWidget* next = expected[i - 1]->nextInFocusChain();
    // Walks the focus chain, skipping entries the user cannot tab to. These are widgets with no
    // focus policy, widgets that forward focus through a proxy, and containers such as the groups
    // that hold the previous widget.
    while (next->focusPolicy() == Qt::NoFocus || next->focusProxy() != nullptr ||
           next->isAncestorOf(expected[i - 1])) {
      next = next->nextInFocusChain();
    }
    EXPECT_EQ(next, expected[i]) << i;
  }
}

TEST_F(AdminWindowTest, PixelsOfTheBackgroundGroupsListHeaderAndStatusBar) {
  AddTargets(2);
  Ready();
  window_->TargetTree->selectionModel()->select(
      window_->TargetTree->model()->index(1, 0),
      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  const QImage image = window_->grab().toImage();
  EXPECT_EQ(Px(image, 2, 2), 0xA6A6A6u);              // the window
  // Agent group at (6, 6), 284 wide: x 289 is its last column and y 8 lies in its title strip.
  EXPECT_EQ(Px(image, 6 + 283, 6 + 2), 0xA6A6A6u);    // the agent group's title strip
  EXPECT_EQ(Px(image, 6 + 2, 6 + 40), 0xB2B2B2u);     // its body
  EXPECT_EQ(Px(image, 6, 6 + 40), 0x727272u);         // its left border
  // The Traps group is at (12, 59) in window coordinates, so this sample falls in its 272-wide
  // title strip.
  EXPECT_EQ(Px(image, 12 + 270, 59 + 2), 0xB2B2B2u);  // the Traps strip has the body colour

  const QPoint list = window_->TargetTree->mapTo(window_.get(), QPoint(0, 0));
  EXPECT_EQ(Px(image, list.x(), list.y() + 60), 0x555555u);  // the list's border
  const QImage tree = window_->TargetTree->grab().toImage();
  const int headerHeight = window_->TargetTree->header()->height();
  EXPECT_EQ(Px(tree, 60, 1), 0xC1C1C1u);             // gradient top
  EXPECT_EQ(Px(tree, 60, headerHeight), 0x7A7A7Au);  // bottom line of the header
  EXPECT_EQ(Px(tree, 150, 4), 0x7A7A7Au);            // separator at the first column's edge
  EXPECT_EQ(Px(tree, 250, 4), 0x7A7A7Au);            // and at the second's
  // Rows start one pixel below the header and are 21 pixels high. Row 1, which is selected, starts
  // at row0 + 21. Below the two rows, from row0 + 42 on, is empty list area.
  const int row0 = headerHeight + 1;
  EXPECT_EQ(Px(tree, 140, row0 + 2), 0xC2C2C2u);           // a row's fill
  EXPECT_EQ(Px(tree, 140, row0 + 20), 0xA8A8A8u);          // its bottom grid line
  EXPECT_EQ(Px(tree, 150, row0 + 5), 0xA8A8A8u);           // the column's grid line
  EXPECT_EQ(Px(tree, 140, row0 + 21 + 2), 0xA9A9E9u);      // the selected row
  EXPECT_EQ(Px(tree, 140, row0 + 21 * 2 + 5), 0xB4B4B4u);  // the list below its rows
  EXPECT_EQ(window_->TargetTree->visualRect(window_->TargetTree->model()->index(0, 0)).height(),
            21);

  const QImage bar = window_->StatusBar->grab().toImage();
  EXPECT_EQ(Px(bar, 100, 0), 0x727272u);   // line along the top edge
  EXPECT_EQ(Px(bar, 0, 1), 0xB7B7B7u);     // the text pane's frame
  EXPECT_EQ(Px(bar, 366, 10), 0xA3A3A3u);  // the gap between panes
  EXPECT_EQ(Px(bar, 367, 10), 0xB7B7B7u);  // the icon pane's frame
  EXPECT_EQ(Px(bar, 380, 10), 0xA3A3A3u);  // the empty icon pane
  EXPECT_EQ(Px(bar, 515, 10), 0xA3A3A3u);  // the right margin

  const QImage button = window_->btnClose->grab().toImage();
  EXPECT_EQ(Px(button, 0, 12), 0x575757u);            // border
  // Only the green channel is checked of these grey pixels, with a tolerance, because the gradient
  // is interpolated.
  EXPECT_NEAR(qGreen(Px(button, 10, 1)), 0xD1, 4);    // face gradient, top
  EXPECT_NEAR(qGreen(Px(button, 10, 21)), 0x92, 10);  // towards the bottom
}

TEST_F(AdminWindowTest, ButtonsDriveTheirHandlers) {
  // Ready runs with no configuration file written.
  Ready();
  // Add: the dialog opens fresh; OK appends a row.
  TModalAnswer add([](QWidget* modal) {
    auto* dialog = qobject_cast<TSelectTrapTargetDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add Trap Target"));
    EXPECT_EQ(dialog->HostText(), QStringLiteral("localhost"));
    EXPECT_EQ(dialog->Port(), 162);
    dialog->SetHost(QStringLiteral("  trap.example.org "));
    QTest::mouseClick(dialog->btnOK(), Qt::LeftButton);
  });
  // Blocks inside the dialog's exec() until the answer clicks OK. The entered host has spaces on
  // both sides, and the new row shows it trimmed.
  Click(window_->btnAddTarget);
  ASSERT_TRUE(add.Answered);
  ASSERT_EQ(window_->TargetTree->model()->rowCount(), 2);
  EXPECT_EQ(window_->TargetTree->model()->index(1, 0).data().toString(),
            QStringLiteral("trap.example.org"));
  EXPECT_TRUE(window_->btnApply->isEnabled());
  EXPECT_EQ(StatusText(), QString());

  // Right click selects; Delete asks, Cancel keeps the row, OK removes it.
  Click(window_->TargetTree->viewport(), Qt::RightButton, RowCenter(1));
  EXPECT_EQ(window_->TargetTree->SelectedRow(), 1);
  EXPECT_TRUE(window_->btnDeleteTarget->isEnabled());
  TModalAnswer keep([](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Are you sure you want to delete this target?"));
    ClickMessageButton(modal, QMessageBox::Cancel);
  });
  Click(window_->btnDeleteTarget);
  ASSERT_TRUE(keep.Answered);
  EXPECT_EQ(window_->TargetTree->model()->rowCount(), 2);
  TModalAnswer remove([](QWidget* modal) { ClickMessageButton(modal, QMessageBox::Ok); });
  Click(window_->btnDeleteTarget);
  ASSERT_TRUE(remove.Answered);
  EXPECT_EQ(window_->TargetTree->model()->rowCount(), 1);
  // The removal cleared the selection, so Edit is disabled again.
  EXPECT_FALSE(window_->btnEditTarget->isEnabled());

  // Start: progress text, then the worker's result on this thread.
  Click(window_->btnStartService);
  EXPECT_EQ(StatusText(), QStringLiteral("Starting service..."));
  EXPECT_TRUE(QTest::qWaitFor([&] { return StatusText() == "Failed to start service"; }, 5000));
  Click(window_->btnStopService);
  EXPECT_EQ(StatusText(), QStringLiteral("Stopping service..."));
  EXPECT_TRUE(QTest::qWaitFor([&] { return StatusText() == "Failed to stop service"; }, 5000));

  // The timer polls the state.
  window_->lblStatus->setText(QString());
  EXPECT_TRUE(QTest::qWaitFor([&] { return window_->lblStatus->text() == "Unknown"; }, 5000));
}

TEST_F(AdminWindowTest, DoubleClickEditsTheRowAndEscCancelsTheDialog) {
  AddTargets(2);
  Ready();
  // On empty space with nothing selected: nothing.
  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  {
    // (100, 120) in viewport coordinates lies below the two 21-pixel rows. A dialog that opens
    // anyway is closed so the test cannot hang. The block's end destroys this watcher before the
    // next one starts.
    TModalAnswer unexpected([](QWidget* modal) { modal->close(); });
    QTest::mouseDClick(window_->TargetTree->viewport(), Qt::LeftButton, {}, QPoint(100, 120));
    EXPECT_FALSE(unexpected.Answered) << window_->TargetTree->SelectedRow();
  }

  // Row 1 from AddTargets(2) holds host1 on port 2. Esc closes the dialog without accepting it, so
  // nothing changes and Apply stays disabled.
  TModalAnswer esc([](QWidget* modal) {
    auto* dialog = qobject_cast<TSelectTrapTargetDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Edit Trap Target"));
    EXPECT_EQ(dialog->HostText(), QStringLiteral("host1"));
    EXPECT_EQ(dialog->Port(), 2);
    QTest::keyClick(dialog->editHost(), Qt::Key_Escape);
  });
  QTest::mouseDClick(window_->TargetTree->viewport(), Qt::LeftButton, {}, RowCenter(1));
  ASSERT_TRUE(esc.Answered);
  EXPECT_FALSE(window_->btnApply->isEnabled());

  TModalAnswer ok([](QWidget* modal) {
    auto* dialog = qobject_cast<TSelectTrapTargetDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    // Enter does not close the dialog: neither button is the default.
    QTest::keyClick(dialog->editHost(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    dialog->SetHost(QStringLiteral("edited"));
    QTest::mouseClick(dialog->btnOK(), Qt::LeftButton);
  });
  // Row 1 is still selected from the double click, so Edit opens that row.
  Click(window_->btnEditTarget);
  ASSERT_TRUE(ok.Answered);
  EXPECT_EQ(window_->TargetTree->model()->index(1, 0).data().toString(), QStringLiteral("edited"));
  EXPECT_TRUE(window_->btnApply->isEnabled());
}

TEST_F(AdminWindowTest, ApplyAsksThenSavesAndCloseBoxAsksAfterAChange) {
  Ready();
  window_->spinServerPort->setFocus();
  // One step up on the server port counts as a change and enables Apply.
  QTest::keyClick(window_->spinServerPort, Qt::Key_Up);
  EXPECT_TRUE(window_->btnApply->isEnabled());

  TModalAnswer keepOpen([](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    ClickMessageButton(modal, QMessageBox::Cancel);
  });
  // With an unsaved change, close() asks a Warning question first. Answering Cancel makes close()
  // return false and keeps the window shown.
  EXPECT_FALSE(window_->close());
  ASSERT_TRUE(keepOpen.Answered);
  EXPECT_TRUE(window_->isVisible());

  TModalAnswer apply([](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("To apply the changes the Orvella Monitor service needs "
                                          "to be restarted. Do you want to proceed?"));
    ClickMessageButton(modal, QMessageBox::Ok);
  });
  Click(window_->btnApply);
  ASSERT_TRUE(apply.Answered);
  // The saved port lands in the registry file. The restart then fails because there is no manager,
  // which gives the combined status text.
  EXPECT_NE(ReadTextFile(dir_ / "registry.reg").find("\"ServerPort\"=\"9876\""), std::string::npos);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return StatusText() == "Configuration saved successfully. Failed to restart service.";
      },
      5000));
  EXPECT_FALSE(window_->btnApply->isEnabled());
  EXPECT_TRUE(window_->close());  // nothing unsaved: no question
}

TEST_F(AdminWindowTest, CancelEndsTheLoopWithoutAsking) {
  Ready();
  window_->Form().SetChanged();
  // If the loop is still running after 5 s, the guard ends it with 2, so the test fails instead of
  // hanging.
  QTimer guard;
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
  guard.start(5000);
  // The click is queued so it runs inside exec(). Cancel must end the loop with 0 even though a
  // change is pending, and it must open no question box.
  QTimer::singleShot(0, [&] { Click(window_->btnClose); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AdminWindowTest, ManyTargetsScrollWithWheelDragAndKeys) {
  // 300 rows are far more than the 129-pixel list shows, so the vertical scroll bar appears.
  AddTargets(300);
  Ready();
  auto* tree = window_->TargetTree;
  QScrollBar* bar = tree->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isVisible(); }, 5000));
  EXPECT_EQ(bar->value(), 0);

  // One wheel notch downwards, a delta of -120, sent straight to the viewport.
  QWheelEvent wheel(QPointF(50, 50), tree->viewport()->mapToGlobal(QPointF(50, 50)), QPoint(),
                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(tree->viewport(), &wheel);
  EXPECT_GT(bar->value(), 0);

  // The slider handle's rectangle is computed from the bar's current state, so the press lands on
  // the handle and the 40-pixel move drags it down.
  QStyleOptionSlider option;
  option.initFrom(bar);
  option.orientation = Qt::Vertical;
  option.minimum = bar->minimum();
  option.maximum = bar->maximum();
  option.sliderPosition = bar->sliderPosition();
  option.sliderValue = bar->value();
  option.pageStep = bar->pageStep();
  option.singleStep = bar->singleStep();
  const QRect handle =
      bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
  const int before = bar->value();
  QTest::mousePress(bar, Qt::LeftButton, {}, handle.center());
  QMouseEvent move(QEvent::MouseMove, QPointF(handle.center() + QPoint(0, 40)),
                   bar->mapToGlobal(QPointF(handle.center() + QPoint(0, 40))), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &move);
  QTest::mouseRelease(bar, Qt::LeftButton, {}, handle.center() + QPoint(0, 40));
  EXPECT_GT(bar->value(), before);

  window_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
  tree->setFocus();
  ASSERT_TRUE(tree->hasFocus());
  // End selects the last row, 299, and scrolls to the bottom. Home scrolls back to the top.
  QTest::keyClick(tree, Qt::Key_End);

  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_EQ(tree->SelectedRow(), 299);
  QTest::keyClick(tree, Qt::Key_Home);
  EXPECT_EQ(bar->value(), 0);
}

TEST(SelectTrapTargetDialogTest, DefaultsLayoutAndTrimmedHost) {
  TSelectTrapTargetDialog dialog;
  EXPECT_EQ(dialog.size(), QSize(277, 131));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Select"));
  EXPECT_EQ(dialog.HostText(), QStringLiteral("localhost"));
  EXPECT_EQ(dialog.Port(), 162);
  EXPECT_EQ(dialog.editHost()->geometry(), QRect(62, 20, 176, 21));
  EXPECT_EQ(dialog.spinPort()->geometry(), QRect(62, 53, 67, 20));
  EXPECT_EQ(dialog.btnOK()->geometry(), QRect(112, 99, 76, 24));
  EXPECT_EQ(dialog.btnCancel()->geometry(), QRect(194, 99, 76, 24));
  EXPECT_FALSE(dialog.btnOK()->Default());
  EXPECT_FALSE(dialog.btnCancel()->Default());
  EXPECT_TRUE(dialog.btnCancel()->Cancel());
  EXPECT_FALSE(dialog.editHost()->SelectOnEnter());
  const QImage image = dialog.grab().toImage();
  EXPECT_EQ(Px(image, 2, 2), 0x939393u);
  EXPECT_EQ(Px(image, 8, 60), 0xB2B2B2u);

  dialog.SetHost(QString::fromUtf16(u" \tZ\u00FCrich \u5317\u4EAC  "));
  EXPECT_EQ(dialog.Host(), "Z\xC3\xBCrich \xE5\x8C\x97\xE4\xBA\xAC");
  // Ports above the range are clamped to 65535, and text that is not a number reads as the
  // minimum, 1. Host() gives the trimmed text as UTF-8 bytes, with spaces and tabs removed from
  // both ends.
  dialog.SetPort(70000);
  EXPECT_EQ(dialog.Port(), 65535);
  dialog.spinPort()->setText(QStringLiteral("abc"));
  EXPECT_EQ(dialog.Port(), 1);
}

}  // namespace
