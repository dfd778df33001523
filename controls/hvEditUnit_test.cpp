/*
 * Tests the flat edit by building a grey window with two fields, so that `other` can take the
 * focus away from `edit`, and counting `edit`'s OnChange calls in `changes`. The checks cover the
 * inset arithmetic, pixels read from grabbed images, the colour setters, the delayed change timer,
 * selecting on the focusing click, Clear's preconditions, font-driven height and repainting from
 * setters. Tests that need the focus or real painting call ShowActive first.
 */
#include "controls/hvEditUnit.h"

#include "controls/hvControlsTestSupport.h"

#include <gtest/gtest.h>
#include <QCursor>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace {

// Masks off the alpha byte so that pixels compare as plain RGB values against the constants below.
QRgb Px(const QImage& image, int x, int y) {
  return image.pixel(x, y) & 0xFFFFFF;
}

// kParent is the colour the fixture gives the window; kBorder and kFlat are the colours a default
// field draws for its border and its background.
constexpr QRgb kParent = 0xA6A6A6, kBorder = 0x555555, kFlat = 0xDBDBDB;

class EditTest : public testing::Test {
 protected:
  // The window's Window colour plus autoFillBackground make the parent colour that the field's
  // corner pixels must show.
  EditTest() {
    QPalette pal = window.palette();
    pal.setColor(QPalette::Window, QColor(0xA6, 0xA6, 0xA6));
    window.setPalette(pal);
    window.setAutoFillBackground(true);
    window.resize(300, 120);
    edit = new ThvEdit(&window);
    edit->move(10, 10);
    other = new ThvEdit(&window);
    other->move(10, 60);
    edit->OnChange = [this](QObject*) { ++changes; };
  }
  void ShowActive() {
    // Parks the pointer far away so that it is not over either field when the window appears.
    QCursor::setPos(5000, 5000);
    window.show();
    window.activateWindow();
    // The window has to be active before setFocus and key or mouse clicks reach a field; every
    // test that needs the focus depends on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  QWidget window;
  ThvEdit* edit;
  ThvEdit* other;
  int changes = 0;
};

TEST_F(EditTest, InsetCentresTheClientArea) {
  ShowActive();
  struct Case {
    int height, inset;
  };
  // Traces (height - 13) / 2 with a floor of 1: 19 gives 3, 21 gives 4, 40 gives 27 / 2 = 13, 14
  // gives 0 raised to 1, and 10 gives a negative value raised to 1. The width is 121 - 3 - 3 = 115
  // in every case.
  for (const Case c : {Case{19, 3}, Case{21, 4}, Case{40, 13}, Case{14, 1}, Case{10, 1}}) {
    edit->resize(121, c.height);
    EXPECT_EQ(edit->VertInset(), c.inset) << c.height;
    EXPECT_EQ(edit->ClientRect(), QRect(3, c.inset, 115, c.height - 2 * c.inset)) << c.height;
  }
}

TEST_F(EditTest, RoundedBorderWithCornersInTheParentsColour) {
  ShowActive();
  // The pixel coordinates below assume this default size.
  ASSERT_EQ(edit->size(), QSize(121, 19));
  const QImage img = edit->grab().toImage();
  const int R = 121, B = 19;
  // With ParentColor on, the four outer corner pixels take the parent's window colour, which
  // rounds the border.
  for (const QPoint& p : {QPoint(0, 0), QPoint(R - 1, 0), QPoint(0, B - 1), QPoint(R - 1, B - 1)}) {
    EXPECT_EQ(Px(img, p.x(), p.y()), kParent) << p.x() << "," << p.y();
  }
  // Edges, and the pixels diagonally inside the corners that round them.
  for (const QPoint& p :
       {QPoint(1, 0), QPoint(R - 2, 0), QPoint(0, 1), QPoint(R - 1, B - 2), QPoint(60, B - 1),
        QPoint(1, 1), QPoint(R - 2, 1), QPoint(1, B - 2), QPoint(R - 2, B - 2)}) {
    EXPECT_EQ(Px(img, p.x(), p.y()), kBorder) << p.x() << "," << p.y();
  }
  // The two inner rings and the field.
  for (const QPoint& p : {QPoint(2, 1), QPoint(1, 2), QPoint(2, 2), QPoint(60, 1), QPoint(60, 2),
                          QPoint(R - 3, B - 3), QPoint(60, 9)}) {
    EXPECT_EQ(Px(img, p.x(), p.y()), kFlat) << p.x() << "," << p.y();
  }

  // With ParentColor off and no border, even the corner and edge pixels come out in the flat
  // colour.
  edit->SetParentColor(false);
  edit->SetDrawBorder(false);
  const QImage flat = edit->grab().toImage();
  EXPECT_EQ(Px(flat, 0, 0), kFlat);
  EXPECT_EQ(Px(flat, 1, 0), kFlat);
  EXPECT_EQ(Px(flat, 1, 1), kFlat);
}

TEST_F(EditTest, ColourSettersKeepParentColourConsistent) {
  EXPECT_TRUE(edit->ParentColor());
  edit->SetColorFlat(0xE0E0E0);
  EXPECT_FALSE(edit->ParentColor());
  edit->SetColorFlat(0xDBDBDB);
  // Turning UseAdvColors on switches ParentColor back on, so the derived colours come from the
  // parent's palette.
  edit->SetUseAdvColors(true);
  EXPECT_TRUE(edit->ParentColor());
  EXPECT_EQ(edit->ColorBorder(), 0xB0B0B0u);   // lightness 206 + 10 - 50
  EXPECT_EQ(edit->ColorFocused(), 0x6A6A6Au);  // lighter is capped at 100
  edit->SetAdvColorBorder(0);
  EXPECT_EQ(edit->ColorBorder(), 0xB0B0B0u);  // step 0 leaves it
}

// Each keystroke restarts the 500 ms timer, so remainingTime stays above 400 and no change fires
// while typing goes on. One OnChange follows the pause, and then the timer is released.
TEST_F(EditTest, DelayedChangeFiresOnceAfterTypingPauses) {
  ShowActive();
  edit->SetDelay(500);
  edit->setFocus();
  for (const char* key : {"a", "b", "c", "d", "e"}) {
    QTest::keyClicks(edit, key);
    ASSERT_NE(edit->ChangeTimer(), nullptr);
    EXPECT_TRUE(edit->ChangeTimer()->isActive());
    EXPECT_GT(edit->ChangeTimer()->remainingTime(), 400);  // restarted by this change
    EXPECT_EQ(changes, 0);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 3000));
  EXPECT_EQ(edit->ChangeTimer(), nullptr);  // nothing more can fire
  EXPECT_EQ(edit->text(), "abcde");
}

// A setText while another field has the focus raises no OnChange. A keystroke into the focused
// field with Delay 0 raises one at once.
TEST_F(EditTest, ChangesFromCodeWithoutFocusStayQuiet) {
  ShowActive();
  other->setFocus();
  edit->setText("from code");
  EXPECT_EQ(changes, 0);
  edit->setFocus();
  QTest::keyClicks(edit, "x");
  EXPECT_EQ(changes, 1);
}

// The field owns its change timer, so deleting the field destroys the timer, which the QPointer
// then reports as null. A pending timeout is dropped with it.
TEST_F(EditTest, DestroyingTheFieldDropsAPendingChange) {
  ShowActive();
  edit->SetDelay(500);
  edit->setFocus();
  QTest::keyClicks(edit, "a");
  QPointer<QTimer> timer = edit->ChangeTimer();
  ASSERT_FALSE(timer.isNull());
  delete edit;
  EXPECT_TRUE(timer.isNull());
}

// The click that moves the focus into the field selects all of its text. A second click on the
// field, which already has the focus, ends with no selection.
TEST_F(EditTest, SelectOnEnterSelectsOnTheFocusingClickOnly) {
  edit->setText("trap host");
  edit->SetSelectOnEnter(true);
  ShowActive();
  other->setFocus();
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 9));
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->selectedText(), "trap host");
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 9));
  EXPECT_FALSE(edit->hasSelectedText());
}

// A press on the field and a release below it give neither OnClick nor select-all. A full click
// over the field afterwards does give OnClick.
TEST_F(EditTest, AClickEndsOverTheField) {
  int clicks = 0;
  edit->OnClick = [&](QObject*) { ++clicks; };
  edit->setText("trap host");
  edit->SetSelectOnEnter(true);
  ShowActive();
  other->setFocus();
  QTest::mousePress(edit, Qt::LeftButton, {}, QPoint(20, 9));
  QTest::mouseRelease(edit, Qt::LeftButton, {}, QPoint(20, 40));  // below the field
  EXPECT_EQ(clicks, 0);
  EXPECT_NE(edit->selectedText(), "trap host");
  QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(20, 9));
  EXPECT_EQ(clicks, 1);
}

// Clear leaves the text alone while the field is disabled or hidden, and empties it only once the
// field is shown again.
TEST_F(EditTest, ClearNeedsAFieldThatCanTakeTheFocus) {
  ShowActive();
  edit->setText("keep");
  edit->setEnabled(false);
  edit->Clear();
  EXPECT_EQ(edit->text(), "keep");
  edit->setEnabled(true);
  edit->hide();
  edit->Clear();
  EXPECT_EQ(edit->text(), "keep");
  edit->show();
  edit->Clear();
  EXPECT_EQ(edit->text(), "");
}

// Setting a font makes the height equal to the text height plus 6; the control font gives 13 + 6 =
// 19.
TEST_F(EditTest, FontChangeSetsTheHeight) {
  QFont big = edit->font();
  big.setPixelSize(22);
  edit->setFont(big);
  EXPECT_EQ(edit->height(), TextHeight(big) + 6);
  EXPECT_GT(edit->height(), 19);
  edit->setFont(ControlFont());
  EXPECT_EQ(edit->height(), 19);  // text height 13, plus 6
}

TEST(EditSetters, RepaintOnlyWhenTheValueChanges) {
  QWidget window;
  auto* e = new TPaintCounted<ThvEdit>(&window);
  // The step setters derive colours only with UseAdvColors; the others are
  // checked without it.
  auto plain = [&](std::function<void(bool)> set) {
    return [e, set](bool changed) {
      e->SetUseAdvColors(false);
      set(changed);
    };
  };
  auto derived = [&](std::function<void(bool)> set) {
    return [e, set](bool changed) {
      e->SetUseAdvColors(true);
      set(changed);
    };
  };
  // Each entry is called with false to pass the current value, which should not repaint, and with
  // true to pass a different value, which should. For example, ParentColor starts true, so `!c`
  // keeps it on false.
  ExpectRepaintOnlyOnChange(
      *e, {
              {"ColorFlat", plain([e](bool c) { e->SetColorFlat(c ? 0xE0E0E0 : 0xDBDBDB); })},
              {"ColorBorder", plain([e](bool c) { e->SetColorBorder(c ? 0x101010 : 0x555555); })},
              {"ColorFocused", plain([e](bool c) { e->SetColorFocused(c ? 0x101010 : 0xDBDBDB); })},
              {"ParentColor", [e](bool c) { e->SetParentColor(!c); }},
              {"UseAdvColors", [e](bool c) { e->SetUseAdvColors(c); }},
              {"AdvColorFocused", derived([e](bool c) { e->SetAdvColorFocused(c ? 30 : 10); })},
              {"AdvColorBorder", derived([e](bool c) { e->SetAdvColorBorder(c ? 30 : 50); })},
              {"DrawBorder", plain([e](bool c) { e->SetDrawBorder(!c); })},
          });
}

// Each TAlignment value is expected to set the matching horizontal flag in QLineEdit's alignment.
TEST_F(EditTest, AlignmentMapsToTheTextAlignment) {
  edit->SetAlignment(ThvCustomEdit::taRightJustify);
  EXPECT_TRUE(edit->alignment() & Qt::AlignRight);
  edit->SetAlignment(ThvCustomEdit::taCenter);
  EXPECT_TRUE(edit->alignment() & Qt::AlignHCenter);
}

}  // namespace
