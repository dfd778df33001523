/*
 * Drives the integer spin field with real and synthetic Qt events. The tests cover button
 * placement, clamping on leave, percent display, character and input-method filtering, what the
 * editor switch and read-only block, the owner's veto, the value drag, the context menu, wheel
 * accumulation, and the order of enter and leave across window switches. The fixture gives the
 * field the range 1..65535, adds a plain line edit to take the focus away, and counts OnChange and
 * OnCommitChange calls. ShowActive leaves the focus on that line edit, because SetValue writes
 * nothing while the field is focused.
 */
#include "controls/hvSpinEditUnit.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <functional>

namespace {

// A field whose pointer hold can be scripted: held (as on X11) or not (as
// where the pointer cannot be moved).
class TestSpinEdit : public ThvSpinEditInteger {
 public:
  using ThvSpinEditInteger::ThvSpinEditInteger;
  // Returned by HoldPointerAt. False takes the drag branch in which the anchor follows the
  // pointer.
  bool canHold = true;
  // Counts the HoldPointerAt calls.
  int holds = 0;

 protected:
  // Never moves the real pointer, so the positions QTest sends are the only ones the drag sees.
  bool HoldPointerAt(const QPoint&) override {
    ++holds;
    return canHold;
  }
};

void Wheel(QWidget* w, int delta) {
  // Only the vertical angle delta is set; the pixel delta stays empty, which is all wheelEvent
  // reads.
  QWheelEvent e(QPointF(10, 5), w->mapToGlobal(QPointF(10, 5)), QPoint(), QPoint(0, delta),
                Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

class SpinEditTest : public testing::Test {
 protected:
  SpinEditTest() {
    window.resize(300, 120);
    spin = new TestSpinEdit(&window);
    spin->move(10, 10);
    // The constructor has already written "0", while both bounds were still 0 and CheckValue did
    // no clamping.
    spin->SetMinValue(1);
    spin->SetMaxValue(65535);
    other = new QLineEdit(&window);
    other->move(10, 60);
    spin->OnChange = [this](QObject*) { ++changes; };
    spin->OnCommitChange = [this](QObject*) { ++commits; };
  }
  void ShowActive() {
    QCursor::setPos(5000, 5000);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    other->setFocus();  // the field starts unfocused, so SetValue writes
  }
  // Types `text` over the whole field and leaves it.
  void TypeAndLeave(const QString& text) {
    // Focusing runs Enter, which selects all; Backspace then clears the text, and moving the focus
    // runs Leave, which clamps or restores the typed value.
    spin->setFocus();
    spin->selectAll();
    QTest::keyClick(spin, Qt::Key_Backspace);
    QTest::keyClicks(spin, text);
    other->setFocus();
  }
  QWidget window;
  TestSpinEdit* spin;
  QLineEdit* other;
  int changes = 0, commits = 0;
};

TEST_F(SpinEditTest, ConstructionAndButtonPlacement) {
  EXPECT_EQ(spin->text(), "0");  // written before the range was set
  ShowActive();
  spin->resize(121, 19);
  // x = 3 + 121 - 22 - 5 = 97. The buttons are min(19 - 6, client height) = 13 high, from the
  // inset of 3.
  EXPECT_EQ(spin->SpinButton()->geometry(), QRect(3 + 121 - 22 - 5, 3, 22, 13));
  spin->resize(121, 21);
  // At 21 high the inset grows to 4, while the height stays min(15, 13) = 13.
  EXPECT_EQ(spin->SpinButton()->geometry(), QRect(97, 4, 22, 13));
  spin->resize(121, 24);
  // At 24 high the inset is 5 and the height is min(18, 14) = 14, the text area's height.
  EXPECT_EQ(spin->SpinButton()->geometry(), QRect(97, 5, 22, 14));
  spin->resize(121, 5);
  EXPECT_EQ(spin->height(), 19);  // the control font's text height of 13, plus 6
}

TEST_F(SpinEditTest, SpinButtonsAreAsHighAsTheTextArea) {
  ShowActive();
  // Checks every height from the minimum of 19 up to 40, so both the height - 6 bound and the
  // text-area bound are exercised.
  for (int h = 19; h <= 40; ++h) {
    spin->resize(121, h);
    const QRect area = spin->ClientRect();
    const QRect buttons = spin->SpinButton()->geometry();
    EXPECT_EQ(buttons.top(), area.top()) << h;
    EXPECT_EQ(buttons.bottom(), area.bottom()) << h;
  }
}

TEST_F(SpinEditTest, LeavingClampsAndNormalisesTypedValues) {
  ShowActive();
  struct Case {
    const char* typed;
    const char* shown;
  };
  // Traced through Leave: 70000 clamps to 65535. "" and "1.5" fail ParseInt32 and read as the
  // minimum, 1. "007" parses to 7 and is rewritten without zeros. "0" and "-3" clamp up to 1.
  const Case cases[] = {{"70000", "65535"}, {"", "1"},    {"007", "7"}, {"0", "1"},
                        {"+12", "12"},      {"1.5", "1"}, {"-3", "1"}};
  for (const Case& c : cases) {
    TypeAndLeave(c.typed);
    EXPECT_EQ(spin->text(), c.shown) << c.typed;
  }
  spin->SetMinValue(0);
  // With both bounds 0, CheckValue returns the value unchanged.
  spin->SetMaxValue(0);  // no range: anything stays as typed
  TypeAndLeave("-42");
  EXPECT_EQ(spin->text(), "-42");
  EXPECT_EQ(spin->Value(), -42);
}

TEST_F(SpinEditTest, SetValueLeavesTextBeingEditedAlone) {
  ShowActive();
  spin->SetValue(161);
  EXPECT_EQ(spin->text(), "161");
  spin->setFocus();
  // The field is focused now, so SetValue leaves the text alone.
  spin->SetValue(9875);
  EXPECT_EQ(spin->text(), "161");
  other->setFocus();
  spin->SetValue(9875);
  EXPECT_EQ(spin->text(), "9875");
  EXPECT_EQ(spin->Value(), 9875);
}

TEST_F(SpinEditTest, PercentageIsShownOnlyWhileNotEditing) {
  // The field is not yet focused, so this writes "50%".
  spin->SetPercentage(true);
  spin->SetValue(50);
  ShowActive();
  other->setFocus();
  EXPECT_EQ(spin->text(), "50%");
  EXPECT_EQ(spin->Value(), 50);
  spin->setFocus();
  // Enter strips the percent sign while the text is edited, and Value reads the same number either
  // way.
  EXPECT_EQ(spin->text(), "50");
  EXPECT_EQ(spin->Value(), 50);
  other->setFocus();
  EXPECT_EQ(spin->text(), "50%");
  // Turning Percentage off removes the trailing sign at once.
  spin->SetPercentage(false);
  EXPECT_EQ(spin->text(), "50");
}

TEST_F(SpinEditTest, EnteringSelectsAllOnlyWithAutoSelect) {
  ShowActive();
  spin->SetValue(161);
  // QLineEdit selects all on a Tab focus by itself. That is why Enter deselects explicitly when
  // AutoSelect is off, as the second half checks.
  spin->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(spin->selectedText(), "161");
  other->setFocus(Qt::TabFocusReason);
  spin->SetAutoSelect(false);
  spin->setFocus(Qt::TabFocusReason);
  EXPECT_FALSE(spin->hasSelectedText());
}

TEST_F(SpinEditTest, InvalidCharactersAreDiscarded) {
  ShowActive();
  spin->setFocus();
  spin->selectAll();
  QTest::keyClicks(spin, "1a2");
  EXPECT_EQ(spin->text(), "12");
  QTest::keyClicks(spin, ".");
  // IsValidChar accepts '.', but ParseInt32 rejects "12.", so Value falls back to the minimum.
  EXPECT_EQ(spin->text(), "12.");
  EXPECT_EQ(spin->Value(), 1);  // unreadable: the minimum

  struct Case {
    QChar key;
    bool valid;
  };
  // 8 is Backspace and passes as a control character below 32. 13 is excluded explicitly. Space,
  // 'a' and 0xE9 are in none of the accepted sets.
  const Case cases[] = {{u'+', true},  {u'-', true},        {u'0', true},       {u'9', true},
                        {u'.', true},  {QChar(8), true},    {QChar(13), false}, {u'a', false},
                        {u' ', false}, {QChar(0xE9), false}};
  for (const Case& c : cases) {
    EXPECT_EQ(spin->IsValidChar(c.key), c.valid) << int(c.key.unicode());
  }
  // With the editor off, 8 and every code from 32 to 255 are refused, while other control
  // characters such as 3 still pass.
  spin->SetEditorEnabled(false);
  EXPECT_FALSE(spin->IsValidChar(u'5'));
  EXPECT_FALSE(spin->IsValidChar(QChar(8)));
  EXPECT_TRUE(spin->IsValidChar(QChar(3)));  // Ctrl+C still copies
}

// Delete as X11 and Wayland deliver it: the key with the text DEL (127).
void PressDelete(QWidget* w) {
  // Without the special case in keyPressEvent, DEL (127) would fail IsValidChar and be discarded.
  // Instead it reaches the line edit as a Delete key. With the editor off, it matches
  // QKeySequence::Delete and is swallowed.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)));
  QApplication::sendEvent(w, &press);
}

TEST_F(SpinEditTest, DeleteIsAnEditingKeyNotACharacter) {
  ShowActive();
  spin->SetValue(123);
  spin->setFocus();
  spin->setCursorPosition(0);
  PressDelete(spin);
  EXPECT_EQ(spin->text(), "23");
  spin->SetEditorEnabled(false);
  PressDelete(spin);
  EXPECT_EQ(spin->text(), "23");
}

TEST_F(SpinEditTest, WithoutTheEditorOnlyTheControlsChangeTheValue) {
  ShowActive();
  spin->SetValue(10);
  spin->SetEditorEnabled(false);
  spin->setFocus();
  // Puts the caret at the end, so an accepted Backspace would remove the '0'.
  spin->end(false);
  QTest::keyClicks(spin, "5");
  QTest::keyClick(spin, Qt::Key_Backspace);
  QApplication::clipboard()->setText("77");
  // Ctrl+V matches QKeySequence::Paste, which keyPressEvent refuses while editing is not allowed.
  QTest::keyClick(spin, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(spin->text(), "10");

  // Dropping text is pasting it.
  QMimeData dropped;
  dropped.setText("77");
  QDragEnterEvent enter(QPoint(10, 9), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(spin, &enter);
  // The drag enter is ignored, so no drop would follow from a real drag. The drop below is sent
  // anyway and must be refused as well.
  EXPECT_FALSE(enter.isAccepted());
  QDropEvent drop(QPointF(10, 9), Qt::CopyAction, &dropped, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(spin, &drop);
  EXPECT_EQ(spin->text(), "10");

  // Key Up, one 120 notch of the wheel and a down-button click all step, because none of them goes
  // through EditingAllowed.
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(spin->text(), "11");
  Wheel(spin, 120);
  EXPECT_EQ(spin->text(), "12");
  QTest::mouseClick(spin->SpinButton()->DownButton(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(spin->text(), "11");
}

TEST_F(SpinEditTest, ReadOnlyBlocksButtonsAndKeysButNotTheWheel) {
  ShowActive();
  spin->SetValue(10);
  spin->setReadOnly(true);
  spin->setFocus();
  // Step beeps and returns on read-only before writing or committing.
  QTest::keyClick(spin, Qt::Key_Up);
  QTest::mouseClick(spin->SpinButton()->UpButton(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(spin->text(), "10");
  EXPECT_EQ(commits, 0);
  // wheelEvent checks only CanChange, not read-only, and never calls CommitChange.
  Wheel(spin, -120);
  EXPECT_EQ(spin->text(), "9");
  EXPECT_EQ(commits, 0);  // the wheel commits nothing
}

TEST_F(SpinEditTest, StepsCommitAndWrapWithoutARange) {
  ShowActive();
  spin->SetValue(10);
  spin->SetIncrement(5);
  spin->setFocus();
  // With an increment of 5: 10 to 15, then 10, then 5. That is three Step calls and three commits.
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(spin->text(), "15");
  QTest::keyClick(spin, Qt::Key_Down);
  QTest::keyClick(spin, Qt::Key_Down);
  EXPECT_EQ(spin->text(), "5");
  EXPECT_EQ(commits, 3);
  QTest::keyClick(spin, Qt::Key_Down);
  // 5 - 5 = 0, clamped to the minimum of 1.
  EXPECT_EQ(spin->text(), "1");  // clamped

  spin->SetMinValue(0);
  spin->SetMaxValue(0);
  spin->SetIncrement(1);
  // setText goes around SetValue, which would do nothing while the field is focused.
  spin->setText("2147483647");
  spin->UpClick();
  // WrapAdd adds 1 to 2147483647 in unsigned 32-bit arithmetic, which wraps to -2147483648.
  EXPECT_EQ(spin->text(), "-2147483648");
}

TEST_F(SpinEditTest, DoubleClickRestoresTheDefault) {
  ShowActive();
  spin->SetValue(300);
  // AutoDefault is off, so the Enter caused by the double click's focus cannot overwrite 161 with
  // 300.
  spin->SetAutoDefault(false);
  spin->SetDefaultValue(161);
  QTest::mouseDClick(spin, Qt::LeftButton, {}, QPoint(10, 9));
  // The left release runs StopDrag and CommitChange, which ends the mouse state that the double
  // click left armed.
  QTest::mouseRelease(spin, Qt::LeftButton, {}, QPoint(10, 9));
  EXPECT_EQ(spin->text(), "161");
}

TEST_F(SpinEditTest, RefusedChangesAreBlockedAndTypedValuesRestored) {
  ShowActive();
  spin->SetValue(161);
  bool allow = false;
  spin->OnCanChange = [&](QObject*) { return allow; };
  // AutoDefault is on by default, so Enter stores the current 161 as the default.
  spin->setFocus();  // remembers 161 as the default
  EXPECT_EQ(spin->DefaultValue(), 161);
  // The key, the button, the wheel and the double click each ask CanChange first, so all four are
  // refused and the text stays 161.
  QTest::keyClick(spin, Qt::Key_Up);
  QTest::mouseClick(spin->SpinButton()->UpButton(), Qt::LeftButton, {}, QPoint(5, 5));
  Wheel(spin, 120);
  spin->SetDefaultValue(5);
  QTest::mouseDClick(spin, Qt::LeftButton, {}, QPoint(10, 9));
  QTest::mouseRelease(spin, Qt::LeftButton, {}, QPoint(10, 9));
  EXPECT_EQ(spin->text(), "161");
  spin->SetDefaultValue(161);

  QTest::mousePress(spin, Qt::LeftButton, {}, QPoint(10, 9));
  // Seven pixels up with no sideways move would start a drag, but CanChange refuses and the press
  // is disarmed instead.
  QTest::mouseMove(spin, QPoint(10, 2));
  EXPECT_FALSE(spin->Dragging());
  EXPECT_FALSE(spin->MouseArmed());
  QTest::mouseRelease(spin, Qt::LeftButton, {}, QPoint(10, 2));
  EXPECT_EQ(spin->text(), "161");

  spin->selectAll();
  // Typing is not vetoed. On leaving, 999 differs from the default 161 and CanChange refuses, so
  // SetValue(161) runs on the now unfocused field and OnChange fires once.
  QTest::keyClicks(spin, "999");
  changes = 0;
  other->setFocus();
  EXPECT_EQ(spin->text(), "161");
  EXPECT_EQ(changes, 1);

  // Allowed, the typed value stays.
  allow = true;
  spin->setFocus();
  spin->selectAll();
  QTest::keyClicks(spin, "999");
  changes = 0;
  other->setFocus();
  EXPECT_EQ(spin->text(), "999");
  // Allowed, Leave only normalises the text and calls no OnChange.
  EXPECT_EQ(changes, 0);
}

TEST_F(SpinEditTest, VerticalDragChangesTheValuePerPixel) {
  ShowActive();
  // Runs the same moves with a held pointer and with a free one. Both must give the same change
  // per pixel.
  for (bool held : {true, false}) {
    spin->canHold = held;
    other->setFocus();
    spin->SetValue(100);
    commits = 0;
    QTest::mousePress(spin, Qt::LeftButton, {}, QPoint(20, 12));
    EXPECT_TRUE(spin->MouseArmed());
    // Three pixels up exceeds the 2-pixel threshold. The drag starts and the anchor moves to (20,
    // 9), but this move steps nothing.
    QTest::mouseMove(spin, QPoint(20, 9));  // 3 pixels up: the drag starts here
    ASSERT_TRUE(spin->Dragging()) << held;
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    EXPECT_EQ(spin->LastMousePos(), QPoint(20, 9));
    EXPECT_EQ(spin->text(), "100");
    // 9 - 4 = 5 pixels up with an increment of 1 gives 105.
    QTest::mouseMove(spin, QPoint(20, 4));  // 5 up from the anchor
    EXPECT_EQ(spin->text(), "105") << held;
    // A held pointer comes back to the anchor; a free one moves on from here.
    QTest::mouseMove(spin, held ? QPoint(20, 7) : QPoint(20, 2));
    EXPECT_EQ(spin->text(), "107") << held;
    // Held, 12 is 3 below 9. Free, 5 is 3 below 2. Either way the text is 104.
    QTest::mouseMove(spin, held ? QPoint(20, 12) : QPoint(20, 5));
    EXPECT_EQ(spin->text(), "104") << held;
    QTest::mouseRelease(spin, Qt::LeftButton, {}, QPoint(20, 5));
    EXPECT_FALSE(spin->Dragging());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    // DragBy never commits; the one commit comes from the release.
    EXPECT_EQ(commits, 1);
  }
}

TEST_F(SpinEditTest, SidewaysFirstPreventsTheDrag) {
  ShowActive();
  spin->SetValue(100);
  QTest::mousePress(spin, Qt::LeftButton, {}, QPoint(20, 12));
  // Three pixels sideways before any vertical move cancels the drag, so the press can select text.
  QTest::mouseMove(spin, QPoint(23, 12));
  EXPECT_TRUE(spin->DragCancelled());
  QTest::mouseMove(spin, QPoint(23, 2));
  EXPECT_FALSE(spin->Dragging());
  EXPECT_EQ(spin->text(), "100");
  QTest::mouseRelease(spin, Qt::LeftButton, {}, QPoint(23, 2));
  // The release clears the cancel flag and commits, as every left release does.
  EXPECT_FALSE(spin->DragCancelled());
  EXPECT_EQ(commits, 1);  // every click in the text commits
}

TEST_F(SpinEditTest, HidingDuringADragShowsThePointerAgain) {
  ShowActive();
  QTest::mousePress(spin, Qt::LeftButton, {}, QPoint(20, 12));
  QTest::mouseMove(spin, QPoint(20, 8));
  ASSERT_TRUE(spin->Dragging());
  // hideEvent calls StopDrag, which clears the drag state and pops the blank override cursor.
  spin->hide();
  EXPECT_FALSE(spin->Dragging());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// Opens the field's context menu and runs `act` on it while it is shown; the
// menu is closed afterwards (and after 5 s at the latest, so nothing hangs).
void WithContextMenu(QWidget* field, const std::function<void(QMenu*)>& act) {
  // exec blocks inside sendEvent, so the menu is found as a visible top-level QMenu from inside
  // its own event loop.
  auto shownMenu = [] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(w); menu != nullptr && menu->isVisible()) {
        return menu;
      }
    }
    return static_cast<QMenu*>(nullptr);
  };
  bool seen = false;
  // A zero-time single shot fires once the menu's exec loop is running.
  QTimer::singleShot(0, [&] {
    if (QMenu* menu = shownMenu()) {
      seen = true;
      act(menu);
      menu->close();
    }
  });
  // Closes any menu still open after 5 s, so exec returns even if act never ran.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (QMenu* menu = shownMenu()) {
      menu->close();
    }
  });
  guard.start(5000);
  // contextMenuEvent returns only after the menu has closed, so seen is already settled when it is
  // checked.
  QContextMenuEvent e(QContextMenuEvent::Keyboard, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(field, &e);
  EXPECT_TRUE(seen);
}

QString Plain(const QAction* action) {
  // Strips the mnemonic ampersands and the tab-separated shortcut that CreateContextMenu appends
  // to each caption.
  return action->text().remove(u'&').section(u'\t', 0, 0);
}

TEST_F(SpinEditTest, ContextMenuOffersOnlyWhatTheFieldAllows) {
  ShowActive();
  spin->SetValue(10);
  spin->SetEditorEnabled(false);
  spin->setFocus();
  QApplication::clipboard()->setText("77");
  QStringList offered;
  // Every action the menu enables, run with the whole text selected.
  for (int round = 0; round < 10; ++round) {
    bool ran = false;
    WithContextMenu(spin, [&](QMenu* menu) {
      const QList<QAction*> actions = menu->actions();
      for (int i = 0; i < actions.size(); ++i) {
        QAction* a = actions[i];
        if (a->isSeparator() || !a->isEnabled() || Plain(a).isEmpty()) {
          continue;
        }
        if (round == 0) {
          offered << Plain(a);
        }
        if (i == round) {
          spin->selectAll();
          a->trigger();
          ran = true;
        }
      }
    });
    if (ran) {
      // With the editor off, only Copy and Select All can be enabled, and neither changes the
      // text.
      EXPECT_EQ(spin->text(), "10") << round;
    }
  }
  EXPECT_FALSE(offered.contains("Paste"));
  EXPECT_FALSE(offered.contains("Cut"));
  EXPECT_FALSE(offered.contains("Delete"));
  EXPECT_TRUE(offered.contains("Copy"));

  // With typing allowed, the menu pastes.
  spin->SetEditorEnabled(true);
  // An earlier round's Copy replaced the clipboard with "10", so it is set again.
  QApplication::clipboard()->setText("77");
  WithContextMenu(spin, [&](QMenu* menu) {
    for (QAction* a : menu->actions()) {
      if (Plain(a) == "Paste") {
        EXPECT_TRUE(a->isEnabled());
        spin->selectAll();
        a->trigger();
      }
    }
  });
  EXPECT_EQ(spin->text(), "77");
}

TEST_F(SpinEditTest, WheelStepsOncePerNotchOfAccumulatedTurn) {
  ShowActive();
  spin->SetValue(100);
  struct Case {
    std::vector<int> deltas;
    int change;
  };
  // The remainder carries across cases. In {60, -60, -60, -60}, the first -60 reverses the turn
  // and resets 60 to 0. The next two reach -120, one notch down. The last leaves -60, which {119}
  // resets again and leaves short of a notch.
  const Case cases[] = {
      {{15, 15, 15, 15, 15, 15, 15, 15}, 1},  // one notch in eighths
      {{240}, 2},                             // two notches at once
      {{-120}, -1},
      {{-40, -40, -40}, -1},
      {{-360}, -3},
      {{60, -60, -60, -60}, -1},  // turning back starts the count anew
      {{119}, 0},
  };
  for (const Case& c : cases) {
    const int before = spin->Value();
    for (int d : c.deltas) {
      Wheel(spin, d);
    }
    EXPECT_EQ(spin->Value() - before, c.change)
        << c.deltas.size() << " events from " << c.deltas[0];
  }
}

void CommitText(QWidget* w, const QString& text) {
  // A commit-only event with no preedit text.
  QInputMethodEvent e;
  e.setCommitString(text);
  QApplication::sendEvent(w, &e);
}

TEST_F(SpinEditTest, InputMethodTextIsFilteredLikeTypedText) {
  ShowActive();
  spin->setFocus();
  spin->setText("");
  // "1a2b" is rewritten as a commit of "12". "abc" filters to an empty commit.
  CommitText(spin, "1a2b");
  EXPECT_EQ(spin->text(), "12");
  CommitText(spin, "abc");
  EXPECT_EQ(spin->text(), "12");
  spin->SetEditorEnabled(false);
  // With the editor off, an empty event is passed on instead, so nothing is inserted.
  CommitText(spin, "3");
  EXPECT_EQ(spin->text(), "12");
}

TEST_F(SpinEditTest, LeaveAndEnterRunOnceWhateverTheOrderOfWindowAndFocusEvents) {
  ShowActive();
  int asked = 0;
  spin->OnCanChange = [&](QObject*) {
    ++asked;
    return true;
  };
  spin->SetValue(161);
  spin->setFocus();
  EXPECT_EQ(spin->DefaultValue(), 161);
  spin->selectAll();
  // 70000 is out of range, and the stored default is 161.
  QTest::keyClicks(spin, "70000");

  QWidget elsewhere;
  elsewhere.resize(50, 50);
  auto activate = [](QWidget* w) {
    w->show();
    w->activateWindow();
    return QTest::qWaitForWindowActive(w);
  };
  // Away to another window and back: the field was never left.
  ASSERT_TRUE(activate(&elsewhere));
  ASSERT_TRUE(activate(&window));
  EXPECT_TRUE(spin->hasFocus());
  EXPECT_EQ(spin->text(), "70000");
  EXPECT_EQ(asked, 0);

  // Away, the focus moves on inside the inactive window, then back.
  ASSERT_TRUE(activate(&elsewhere));
  // Focus moved inside an inactive window sends the field no focus event. The WindowActivate on
  // return lets FollowFocus see the change and run Leave, which clamps to 65535 and asks once.
  other->setFocus();
  ASSERT_TRUE(activate(&window));
  EXPECT_TRUE(other->hasFocus());
  EXPECT_EQ(spin->text(), "65535");
  EXPECT_EQ(asked, 1);

  // Entering again remembers the value it now holds.
  spin->setFocus();
  EXPECT_EQ(spin->DefaultValue(), 65535);
  // The value equals the default just stored, so Leave skips CanChange.
  other->setFocus();
  EXPECT_EQ(asked, 1);  // unchanged: nothing to ask
}

TEST_F(SpinEditTest, FocusFromTheSpinButtonsSelectsAllAndLeavesNoClickBehind) {
  ShowActive();
  spin->SetValue(161);
  spin->SetSelectOnEnter(true);
  // Pressing a button gives the focus to the field, which is its focus control. processEvents lets
  // any queued focus handling run before the selection is checked.
  QTest::mousePress(spin->SpinButton()->DownButton(), Qt::LeftButton, {}, QPoint(5, 5));
  QCoreApplication::processEvents();
  EXPECT_TRUE(spin->hasFocus());
  EXPECT_EQ(spin->selectedText(), "161");
  QTest::mouseRelease(spin->SpinButton()->DownButton(), Qt::LeftButton, {}, QPoint(5, 5));
  // The release inside the button steps once more: 161 becomes 160.
  EXPECT_EQ(spin->text(), "160");
  // A later click into the text places the caret; it selects nothing.
  QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(10, 9));
  QCoreApplication::processEvents();
  EXPECT_FALSE(spin->hasSelectedText());

  // A click into the text of an unfocused field places the caret too.
  other->setFocus();
  QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(10, 9));
  QCoreApplication::processEvents();
  EXPECT_TRUE(spin->hasFocus());
  spin->SetSelectOnEnter(false);
  other->setFocus();
  QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(10, 9));
  QCoreApplication::processEvents();
  EXPECT_FALSE(spin->hasSelectedText());
}

}  // namespace
