/*
 * Checks the spin button pair with real Qt events: the button layout, the default arrow images,
 * the timing of hold-to-repeat, how an exception thrown by a handler is contained, keyboard moves
 * of the focus mark, and the focus handoff when a button is pressed. Each test gets a fresh
 * fixture that places the spin button in a 200 x 100 window and counts up and down clicks.
 * ShowActive must run before anything that needs a shown, active window.
 */
#include "controls/hvSpinButtonUnit.h"

#include <gtest/gtest.h>
#include <QCursor>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <stdexcept>

namespace {

constexpr QRgb kInk = 0x000000, kOlive = 0x808000;
// Masks off alpha so the comparison holds whatever alpha the grabbed image carries.
QRgb Px(const QImage& image, int x, int y) {
  return image.pixel(x, y) & 0xFFFFFF;
}

class SpinButtonTest : public testing::Test {
 protected:
  SpinButtonTest() {
    window.resize(200, 100);
    spin = new ThvSpinButton(&window);
    spin->move(10, 10);
    spin->OnUpClick = [this](QObject*) { ++ups; };
    spin->OnDownClick = [this](QObject*) { ++downs; };
  }
  void ShowActive() {
    // Parks the pointer far outside the window so no button starts out under it.
    QCursor::setPos(5000, 5000);
    window.show();
    window.activateWindow();
    // An ASSERT inside a void helper only returns from the helper, and the calling test goes on.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  QWidget window;
  ThvSpinButton* spin;
  int ups = 0, downs = 0;
};

TEST_F(SpinButtonTest, ButtonsSitSideBySideOverlappingByOneColumn) {
  // 21 x 10 is the size before any resize. At 22 wide each button is 11 wide and the down button
  // starts at x = 10, so both cover column 10.
  EXPECT_EQ(spin->size(), QSize(21, 10));
  ShowActive();
  spin->resize(22, 13);
  EXPECT_EQ(spin->UpButton()->geometry(), QRect(0, 0, 11, 13));
  EXPECT_EQ(spin->DownButton()->geometry(), QRect(10, 0, 11, 13));
  EXPECT_EQ(spin->FocusedButton(), spin->UpButton());
  EXPECT_TRUE(spin->UpButton()->RepeatOnHold());
  EXPECT_EQ(spin->UpButton()->Margin(), 2);
  EXPECT_EQ(spin->UpButton()->Layout(), fblGlyphTop);
  EXPECT_EQ(spin->DownButton()->Layout(), fblGlyphBottom);
}

TEST_F(SpinButtonTest, DefaultArrowsAreFiveByFiveOnOlive) {
  const QImage up = ThvSpinButton::DefaultUpGlyph();
  const QImage down = ThvSpinButton::DefaultDownGlyph();
  ASSERT_EQ(up.size(), QSize(5, 5));
  const char* upRows[] = {".....", "..#..", ".###.", "#####", "....."};
  const char* downRows[] = {".....", "#####", ".###.", "..#..", "....."};
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(Px(up, x, y), upRows[y][x] == '#' ? kInk : kOlive) << x << "," << y;
      EXPECT_EQ(Px(down, x, y), downRows[y][x] == '#' ? kInk : kOlive) << x << "," << y;
    }
  }
  // Drawn with the olive corner see-through: top glyph row 2, bottom row h - 7.
  ShowActive();
  spin->resize(22, 13);
  const QImage img = spin->UpButton()->grab().toImage();
  // The glyph's left edge lands at (11 - 5 + 1) / 2 = 3, and the apex is glyph column 2, so the
  // apex is at x = 5. Glyph row 1 drawn from y = 2 gives y = 3.
  EXPECT_EQ(Px(img, 5, 3), kInk);  // apex: x = (11 - 5 + 1) / 2 + 2
  // Glyph pixel (1, 1) is olive, so anything but olive here shows that the olive corner was drawn
  // see-through.
  EXPECT_NE(Px(img, 4, 3), kOlive);
  const QImage low = spin->DownButton()->grab().toImage();
  // The bottom glyph starts at row 13 - 7 = 6, and its apex is glyph row 3, so the apex is at y =
  // 9.
  EXPECT_EQ(Px(low, 5, 13 - 2 - 5 + 3), kInk);  // bottom apex
}

TEST_F(SpinButtonTest, HoldingRepeatsAfter400ThenEvery100AndPausesOffTheButton) {
  ShowActive();
  TTimerSpeedButton* up = spin->UpButton();
  QTest::mousePress(up, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_NE(up->RepeatTimer(), nullptr);
  EXPECT_TRUE(up->RepeatTimer()->isActive());
  // The first wait is 400 ms. After the first repeat the interval is 100 ms.
  EXPECT_EQ(up->RepeatTimer()->interval(), 400);
  EXPECT_EQ(ups, 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ups >= 1; }, 3000));
  EXPECT_EQ(up->RepeatTimer()->interval(), 100);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ups >= 3; }, 3000));

  // Off the button the timer keeps ticking but steps nothing.
  QTest::mouseMove(up, QPoint(5, 40));
  const int held = ups;
  // The spy is created after the move, so it counts only the ticks that came while the pointer was
  // off the button.
  QSignalSpy ticks(up->RepeatTimer(), &QTimer::timeout);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 3; }, 3000));
  EXPECT_EQ(ups, held);

  QTest::mouseMove(up, QPoint(5, 5));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ups > held; }, 3000));
  const int beforeRelease = ups;
  QTest::mouseRelease(up, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(ups, beforeRelease + 1);  // the release inside steps once more
  EXPECT_FALSE(up->RepeatTimer()->isActive());
  EXPECT_EQ(downs, 0);
}

TEST_F(SpinButtonTest, AFailingRepeatStopsTheTimerAndGoesNoFurther) {
  ShowActive();
  spin->OnUpClick = [](QObject*) { throw std::runtime_error("step refused"); };
  TTimerSpeedButton* up = spin->UpButton();
  QTest::mousePress(up, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_NE(up->RepeatTimer(), nullptr);
  ASSERT_TRUE(up->RepeatTimer()->isActive());
  // A QTimerEvent carrying the timer's own id makes the QTimer emit timeout synchronously, so the
  // throw happens inside sendEvent, where EXPECT_NO_THROW can see it.
  QTimerEvent tick(up->RepeatTimer()->timerId());
  EXPECT_NO_THROW(QCoreApplication::sendEvent(up->RepeatTimer(), &tick));
  EXPECT_FALSE(up->RepeatTimer()->isActive());
  // The release at (40, 40) is outside the button. Clearing the handler means any click it might
  // still cause throws nothing.
  spin->OnUpClick = nullptr;
  QTest::mouseRelease(up, Qt::LeftButton, {}, QPoint(40, 40));
}

TEST_F(SpinButtonTest, ArrowKeysMoveTheFocusMarkAndClick) {
  // StrongFocus includes Qt::TabFocus, which is what the spin button tests before it moves its
  // focus mark.
  spin->setFocusPolicy(Qt::StrongFocus);
  ShowActive();
  spin->setFocus();
  EXPECT_TRUE(spin->UpButton()->FocusMark());
  // Key_Down moves the mark to the down button and also clicks it once.
  QTest::keyClick(spin, Qt::Key_Down);
  EXPECT_EQ(spin->FocusedButton(), spin->DownButton());
  EXPECT_TRUE(spin->DownButton()->FocusMark());
  EXPECT_FALSE(spin->UpButton()->FocusMark());
  EXPECT_EQ(downs, 1);
  EXPECT_EQ(ups, 0);
  // Space clicks whichever button holds the focus mark, here the down button.
  QTest::keyClick(spin, Qt::Key_Space);
  EXPECT_EQ(downs, 2);
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(ups, 1);
  EXPECT_EQ(spin->FocusedButton(), spin->UpButton());
}

TEST_F(SpinButtonTest, PressingAButtonFocusesTheFocusControl) {
  QLineEdit edit(&window);
  edit.move(50, 50);
  QLineEdit other(&window);
  other.move(100, 50);
  spin->SetFocusControl(&edit);
  ShowActive();
  other.setFocus();
  // A press and release inside the down button. The press hands the focus to the focus control;
  // the click steps once.
  QTest::mouseClick(spin->DownButton(), Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(edit.hasFocus());
  EXPECT_EQ(downs, 1);
  // Without tabbing the spin button does not move its focus mark.
  EXPECT_EQ(spin->FocusedButton(), spin->UpButton());
}

}  // namespace
