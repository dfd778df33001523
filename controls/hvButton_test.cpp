/*
 * Runs the button behaviour tests against both ThvButton and TovButton through a typed suite, plus
 * single-variant tests for focus frames, dialog keys, modal results, groups, caption layout,
 * setter repaints and the down pattern. Each test puts its buttons in a grey Window. Most show and
 * activate that window so that focus and input work, then drive the buttons with synthetic mouse,
 * key and enter/leave events. Faces are checked by grabbing a button to an image and reading
 * single pixels. The expected values follow from the vertical gradient and HSL-240 lighten/darken
 * arithmetic in the control utilities. Clicks are counted or logged through each button's OnClick
 * callback.
 */
#include "controls/hvButton.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <memory>

#include "controls/hvControlsTestSupport.h"
#include "controls/ovButton.h"

namespace {

// Drops the alpha byte, so a grabbed pixel compares equal to a plain 0xRRGGBB constant.
QRgb Px(const QImage& image, int x, int y) {
  return image.pixel(x, y) & 0xFFFFFF;
}
// Builds the same 24-bit QRgb from a TColor through GetRValue, GetGValue and GetBValue, so a
// colour given in TColor's channel order, such as 0x0000FF below, can be compared with a grabbed
// pixel.
QRgb Rgb(TColor c) {
  return static_cast<QRgb>(qRgb(GetRValue(c), GetGValue(c), GetBValue(c)) & 0xFFFFFF);
}

// A window in the admin program's grey with controls placed by the tests.
class Window : public QWidget {
 public:
  // The fill 0xA6A6A6 is what the cut corners of a parent-coloured button must show. The size
  // leaves room for buttons at x 0, 80, 100 and 160, each 76 wide.
  Window() {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(0xA6A6A6));
    setPalette(pal);
    setAutoFillBackground(true);
    resize(320, 120);
  }
  void ShowActive() {
    QCursor::setPos(5000, 5000);  // no hover from an earlier test
    show();
    activateWindow();
    // Focus and key tests depend on an active window, so a failure to activate stops the test here
    // rather than producing misleading expectations.
    ASSERT_TRUE(QTest::qWaitForWindowActive(this));
  }
};

// Sets hover by sending an enter event at local point (3, 3) straight to the widget, leaving the
// real cursor where ShowActive parked it.
void Enter(QWidget* w) {
  QEnterEvent e(QPointF(3, 3), QPointF(3, 3), w->mapToGlobal(QPointF(3, 3)));
  QApplication::sendEvent(w, &e);
}
void Leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}

// The button is a child of window, so Qt deletes it with the window. Because window is declared
// first, it already exists when the constructor body creates the button.
template <class Button>
class ButtonTest : public testing::Test {
 protected:
  ButtonTest() {
    button = new Button(&window);
    button->move(10, 10);
    button->SetCaption("OK");
    button->SetShowFocusRect(false);  // faces are checked without the frame
    button->OnClick = [this](QObject*) { ++clicks; };
  }
  Window window;
  Button* button;
  int clicks = 0;
};

using Variants = testing::Types<ThvButton, TovButton>;
// Each TYPED_TEST below runs once per variant. The tests keep a ThvButton pointer, which compiles
// for TovButton only because it converts to ThvButton*.
TYPED_TEST_SUITE(ButtonTest, Variants);

TYPED_TEST(ButtonTest, FaceHasCutCornersBorderAndGradient) {
  this->window.ShowActive();
  ThvButton* b = this->button;
  // At 76 by 24, the four corner pixels are (0,0), (75,0), (0,23) and (75,23).
  ASSERT_EQ(b->size(), QSize(76, 24));
  const QImage img = b->grab().toImage();
  for (const QPoint& p : {QPoint(0, 0), QPoint(75, 0), QPoint(0, 23), QPoint(75, 23)}) {
    EXPECT_EQ(Px(img, p.x(), p.y()), 0xA6A6A6u) << p.x() << "," << p.y();
  }
  EXPECT_EQ(Px(img, 1, 0), 0x575757u);    // top border starts next to the corner
  EXPECT_EQ(Px(img, 40, 23), 0x575757u);  // bottom border
  EXPECT_EQ(Px(img, 0, 12), 0x575757u);   // left border
  EXPECT_EQ(Px(img, 75, 1), 0x575757u);   // right border
  // The face runs from 209 (#D1) to 146 (#92) over 24 rows, a step of -63/24 = -2.625. Each row
  // adds the ceiling of row times step.
  EXPECT_EQ(Px(img, 1, 1), 0xCFCFCFu);    // second gradient row: 209 + Ceil(-2.625)
  EXPECT_EQ(Px(img, 74, 1), 0xCFCFCFu);
  EXPECT_EQ(Px(img, 2, 22), 0x989898u);  // row 22: 209 + Ceil(-57.75)

  b->SetParentColor(false);
  b->SetColor(0x336699);
  EXPECT_EQ(Px(b->grab().toImage(), 0, 0), Rgb(0x336699));
}

TYPED_TEST(ButtonTest, CornersFollowTheParentsColour) {
  // CornerColor reads the parent's palette on each call, so the change shows without a show or
  // repaint.
  EXPECT_EQ(this->button->CornerColor(), 0xA6A6A6u);
  QPalette pal = this->window.palette();
  pal.setColor(QPalette::Window, ToQColor(0x102030));
  this->window.setPalette(pal);
  EXPECT_EQ(this->button->CornerColor(), 0x102030u);
}

TYPED_TEST(ButtonTest, FaceColoursFollowTheState) {
  this->window.ShowActive();
  ThvButton* b = this->button;
  // Pixel (10, 1) is one gradient step below the face's top colour, so it reveals which gradient
  // the current state draws.
  auto row1 = [&] { return Px(b->grab().toImage(), 10, 1); };

  Enter(b);
  EXPECT_TRUE(b->MouseInside());
  // #D1 has HSL-240 lightness 197. Adding 30 gives 227, which maps back to 241 (#F1), and one step
  // down the hover gradient gives #EE.
  EXPECT_EQ(row1(), 0xEEEEEEu);  // Lighten(#D1D1D1, 30) = #F1F1F1 at the top
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(b->Pressed());
  // From 124 to 199 over 24 rows the step is 3.125, ceiling 4, so row 1 is 128 (#80).
  EXPECT_EQ(row1(), 0x808080u);  // #7C7C7C down to #C7C7C7
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
  Leave(b);
  EXPECT_FALSE(b->MouseInside());
  EXPECT_EQ(row1(), 0xCFCFCFu);

  b->SetUseDownGradient(true);
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
  // From 146 to 209 the step is 2.625, ceiling 3, so row 1 is 149 (#95).
  EXPECT_EQ(row1(), 0x959595u);  // #929292 up to #D1D1D1
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));

  b->setEnabled(false);
  // Lightness 197 minus 10 is 187, and 255 * 187/240 rounds to 199 (#C7). The first step of the
  // disabled gradient lowers that to #C5.
  EXPECT_EQ(row1(), 0xC5C5C5u);  // Darken(#D1D1D1, 10) = #C7C7C7 at the top
  b->setEnabled(true);

  // Without hot tracking neither hover nor a press changes the face.
  b->SetHotTrack(false);
  EXPECT_FALSE(b->FlatFlag());
  Enter(b);
  EXPECT_EQ(row1(), 0xCFCFCFu);
  // Without hot tracking, a press shows only as the caption moving one pixel right and down, and
  // it moves back on release.
  const QRect caption = b->GetCaptionRect();
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(row1(), 0xCFCFCFu);
  EXPECT_EQ(b->GetCaptionRect(), caption.translated(1, 1));
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(b->GetCaptionRect(), caption);
}

TYPED_TEST(ButtonTest, ReleaseOutsideDoesNotClickAndComingBackDoes) {
  this->window.ShowActive();
  ThvButton* b = this->button;
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(this->clicks, 1);
  EXPECT_TRUE(b->hasFocus());

  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
  // Dragging out while held clears Pressed but keeps Tracking, so the button still owns the
  // gesture and is pressed again if the pointer comes back.
  QTest::mouseMove(b, QPoint(76, 5));  // x = width is outside
  EXPECT_FALSE(b->Pressed());
  EXPECT_TRUE(b->Tracking());
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(76, 5));
  EXPECT_EQ(this->clicks, 1);
  EXPECT_FALSE(b->Tracking());

  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(b, QPoint(5, 30));
  EXPECT_FALSE(b->Pressed());
  // (75, 23) is the last pixel inside the button, so moving there restores the press, and the
  // release then counts as a click.
  QTest::mouseMove(b, QPoint(75, 23));
  EXPECT_TRUE(b->Pressed());
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(75, 23));
  EXPECT_EQ(this->clicks, 2);

  // Neither the right button nor a click on a disabled button reaches OnClick.
  QTest::mouseClick(b, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_EQ(this->clicks, 2);
  b->setEnabled(false);
  QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(this->clicks, 2);
}

TYPED_TEST(ButtonTest, DisablingEndsAPressWithoutAClick) {
  this->window.ShowActive();
  ThvButton* b = this->button;
  const QRgb upTop = Px(b->grab().toImage(), 10, 1);
  QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
  ASSERT_TRUE(b->Pressed());
  // Disabling mid-press must clear both Pressed and Tracking, so that the later release finds no
  // gesture to complete.
  b->setEnabled(false);
  EXPECT_FALSE(b->Pressed());
  EXPECT_FALSE(b->Tracking());
  QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5, 5));
  b->setEnabled(true);
  EXPECT_FALSE(b->Pressed());
  EXPECT_FALSE(b->Tracking());
  EXPECT_EQ(Px(b->grab().toImage(), 10, 1), upTop);  // drawn up again
  // A release that arrives late clicks nothing.
  QMouseEvent stray(QEvent::MouseButtonRelease, QPointF(5, 5), b->mapToGlobal(QPointF(5, 5)),
                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(b, &stray);
  EXPECT_EQ(this->clicks, 0);

  // The same for a press held with Space.
  b->setFocus();
  QTest::keyPress(b, Qt::Key_Space);
  ASSERT_TRUE(b->Pressed());
  // Disabling also clears the Space hold, so releasing Space after re-enabling and refocusing
  // clicks nothing.
  b->setEnabled(false);
  EXPECT_FALSE(b->Pressed());
  EXPECT_FALSE(b->SpacePressed());
  b->setEnabled(true);
  b->setFocus();
  QTest::keyRelease(b, Qt::Key_Space);
  EXPECT_EQ(this->clicks, 0);
}

TYPED_TEST(ButtonTest, WithoutFocusEnabledAClickLeavesTheFocusAlone) {
  QLineEdit edit(&this->window);
  edit.move(100, 10);
  this->window.ShowActive();
  edit.setFocus();
  // With focus disabled, the click still fires but keyboard focus stays in the line edit.
  this->button->SetFocusEnabled(false);
  QTest::mouseClick(this->button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(this->clicks, 1);
  EXPECT_TRUE(edit.hasFocus());
}

TYPED_TEST(ButtonTest, SpaceClicksOnlyWhenPressedAndReleasedOnTheButton) {
  // A second button of the same variant, owned by window. Its own counter shows whether a Space
  // release on it completes a press begun elsewhere.
  auto* other = new TypeParam(&this->window);
  other->move(100, 10);
  int otherClicks = 0;
  other->OnClick = [&](QObject*) { ++otherClicks; };
  this->window.ShowActive();

  this->button->setFocus();
  QTest::keyPress(this->button, Qt::Key_Space);
  EXPECT_TRUE(this->button->Pressed());
  EXPECT_TRUE(this->button->SpacePressed());
  QTest::keyRelease(this->button, Qt::Key_Space);
  EXPECT_EQ(this->clicks, 1);
  EXPECT_FALSE(this->button->Pressed());

  // Space pressed on the first button and released on the other: neither button counts a click.
  QTest::keyPress(this->button, Qt::Key_Space);
  other->setFocus();
  QTest::keyRelease(other, Qt::Key_Space);
  EXPECT_EQ(otherClicks, 0);
  EXPECT_EQ(this->clicks, 1);

  QTest::keyClick(other, Qt::Key_Space, Qt::AltModifier);
  EXPECT_EQ(otherClicks, 0);
}

TEST(TovButton, ClickOnSpaceSwitchesTheSpaceKey) {
  Window window;
  TovButton b(&window);
  int clicks = 0;
  b.OnClick = [&](QObject*) { ++clicks; };
  window.ShowActive();
  b.setFocus();
  b.SetClickOnSpace(false);
  QTest::keyClick(&b, Qt::Key_Space);
  EXPECT_EQ(clicks, 0);
  b.SetClickOnSpace(true);
  QTest::keyClick(&b, Qt::Key_Space);
  EXPECT_EQ(clicks, 1);
}

TEST(ButtonFocus, FocusFrameDefaultsDifferByVariant) {
  Window window;
  ThvButton hv(&window);
  TovButton ov(&window);
  ov.move(100, 0);
  window.ShowActive();
  EXPECT_FALSE(hv.ShowFocusRect());
  EXPECT_TRUE(ov.ShowFocusRect());
  // The focus frame colour is the border grey lightened by 40 HSL-240 units.
  const QRgb focus = Rgb(LightenColor(0x575757, 40));
  hv.setFocus();
  // ThvButton has no frame by default, so focusing it leaves row 1 at the face's #CF.
  EXPECT_EQ(Px(hv.grab().toImage(), 10, 1), 0xCFCFCFu);
  hv.SetShowFocusRect(true);
  QImage img = hv.grab().toImage();
  EXPECT_EQ(Px(img, 10, 1), focus);
  // The frame runs along row 1, row 22, column 1 and column 74, one pixel inside the border.
  EXPECT_EQ(Px(img, 2, 1), focus);
  EXPECT_EQ(Px(img, 1, 1), 0xCFCFCFu);  // the frame's own corners are cut
  EXPECT_EQ(Px(img, 1, 12), focus);
  EXPECT_EQ(Px(img, 74, 12), focus);
  EXPECT_EQ(Px(img, 10, 22), focus);
  ov.setFocus();
  // Moving focus to the TovButton draws its default frame and removes the ThvButton's.
  EXPECT_EQ(Px(ov.grab().toImage(), 10, 1), focus);
  EXPECT_EQ(Px(hv.grab().toImage(), 10, 1), 0xCFCFCFu);
}

class DialogKeys : public testing::Test {
 protected:
  // One line edit and three ThvButtons in a row, with OK as default and Cancel as cancel button.
  // The window is shown so that keys reach the focused widget.
  DialogKeys() {
    edit = new QLineEdit(&window);
    ok = Make("OK", 0);
    other = Make("Other", 80);
    cancel = Make("Cancel", 160);
    ok->SetDefault(true);
    cancel->SetCancel(true);
    window.ShowActive();
  }
  ThvButton* Make(const char* caption, int x) {
    auto* b = new ThvButton(&window);
    b->SetCaption(caption);
    b->move(x, 40);
    // Each click appends the caption to log, so a test reads both which buttons fired and in what
    // order. The captured pointer is to a string literal, which outlives the test.
    b->OnClick = [this, caption](QObject*) { log += caption; };
    return b;
  }
  Window window;
  QLineEdit* edit;
  ThvButton *ok, *other, *cancel;
  QString log;
};

TEST_F(DialogKeys, EnterClicksTheFocusedButtonElseTheDefault) {
  edit->setFocus();
  EXPECT_TRUE(ok->IsDefault());
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(log, "OK");

  other->setFocus();
  // A focused button takes the default role while it holds focus. OK regains it once focus leaves
  // the buttons.
  EXPECT_TRUE(other->IsDefault());
  EXPECT_FALSE(ok->IsDefault());
  QTest::keyClick(other, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(log, "OKOther");

  edit->setFocus();
  EXPECT_TRUE(ok->IsDefault());
  EXPECT_FALSE(other->IsDefault());
  QTest::keyClick(edit, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(log, "OKOther");

  ok->SetDefault(false);
  EXPECT_FALSE(ok->IsDefault());
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(log, "OKOther");
}

TEST_F(DialogKeys, EscClicksTheCancelButtonWhereverTheFocusIs) {
  other->setFocus();
  QTest::keyClick(other, Qt::Key_Escape);
  EXPECT_EQ(log, "Cancel");
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(log, "CancelCancel");
  cancel->setEnabled(false);
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(log, "CancelCancel");
}

TEST_F(DialogKeys, AcceleratorClicksTheButton) {
  // The ampersand marks A as the accelerator, so Alt+A from the line edit clicks this button.
  other->SetCaption("&Apply");
  edit->setFocus();
  QTest::keyClick(edit, Qt::Key_A, Qt::AltModifier);
  EXPECT_EQ(log, "Other");
}

TEST(ButtonModalResult, EndsTheDialogWithTheButtonsResult) {
  QDialog dialog;
  TovButton ok(&dialog);
  // Clicking runs OnClick and then ends the button's top-level QDialog with mrOk, which also hides
  // it.
  ok.SetModalResult(mrOk);
  int clicks = 0;
  ok.OnClick = [&](QObject*) { ++clicks; };
  dialog.show();
  dialog.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  QTest::mouseClick(&ok, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(dialog.result(), mrOk);
  EXPECT_FALSE(dialog.isVisible());
}

TEST(ButtonGroups, OneButtonOfAGroupIsDown) {
  Window window;
  // a, b and d share group 1 across both variants, and c is alone in group 2. The plain button
  // declared below has no group, so SetDown is ignored for it.
  ThvButton a(&window), b(&window), c(&window);
  TovButton d(&window);
  a.SetGroupIndex(1);
  b.SetGroupIndex(1);
  c.SetGroupIndex(2);
  d.SetGroupIndex(1);
  b.move(80, 0);
  window.ShowActive();

  a.SetDown(true);
  c.SetDown(true);
  EXPECT_TRUE(a.Down());
  // State() reports 3 while down and 0 once up.
  EXPECT_EQ(a.State(), 3);
  QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(b.Down());
  EXPECT_FALSE(a.Down());
  EXPECT_EQ(a.State(), 0);
  EXPECT_TRUE(c.Down());  // another group

  // A down button stays down when clicked again, unless AllowAllUp.
  QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(b.Down());
  // AllowAllUp set on one member is copied to the rest of its group, so clicking the down b now
  // raises it.
  a.SetAllowAllUp(true);  // the group copies it
  EXPECT_TRUE(b.AllowAllUp());
  QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(b.Down());

  // The other variant in the same parent takes part in the group.
  d.SetDown(true);
  a.SetDown(true);
  EXPECT_FALSE(d.Down());

  ThvButton plain(&window);
  plain.SetDown(true);
  EXPECT_FALSE(plain.Down());
  EXPECT_EQ(plain.State(), 0);
}

TEST(ButtonGroups, DownButtonDrawsPressedAndKeepsCaptionOffsetWithoutHotTrack) {
  Window window;
  ThvButton a(&window);
  a.SetGroupIndex(1);
  window.ShowActive();
  a.SetDown(true);
  // A down grouped button is drawn with the pressed gradient, #80 at row 1, as in a mouse press.
  EXPECT_EQ(Px(a.grab().toImage(), 10, 1), 0x808080u);
  a.SetHotTrack(false);
  // Without hot tracking, the face returns to the up gradient but the caption keeps its pressed
  // offset.
  EXPECT_EQ(Px(a.grab().toImage(), 10, 1), 0xCFCFCFu);
  EXPECT_EQ(a.GetCaptionRect(), QRect(6, 6, 66, 14));
}

TEST(ButtonCaption, WrapsInThvButtonOnly) {
  Window window;
  ThvButton hv(&window);
  TovButton ov(&window);
  const QString text = "a caption far too long for one line";
  hv.SetCaption(text);
  ov.SetCaption(text);
  // Heights are compared in whole lines of 13 pixels, the TextHeight of the control font.
  const int line = 13;  // the control font's text height
  // ThvButton wraps the long caption onto several lines. TovButton keeps it on one line and breaks
  // only at newline characters.
  EXPECT_GT(hv.CaptionTextRect().height(), line);
  EXPECT_EQ(hv.CaptionTextRect().height() % line, 0);
  EXPECT_EQ(ov.CaptionTextRect().height(), line);
  ov.SetCaption("two\nlines");
  EXPECT_EQ(ov.CaptionTextRect().height(), 2 * line);
  ov.SetCaption("three\nshort\nlines");
  EXPECT_EQ(ov.CaptionTextRect().height(), 3 * line);
}

TEST(ButtonCaption, VerticalPlacement) {
  ThvButton b;
  b.resize(76, 40);
  b.SetCaption("OK");
  const QRect centred = b.CaptionTextRect();
  const int h = centred.height();
  EXPECT_EQ(h, 13);
  // Inside a 5-pixel inset of a 76 by 40 button, the centred top is (40 - 13) / 2 = 13 and the
  // width is 76 - 10 = 66.
  EXPECT_EQ(centred, QRect(5, (40 - h) / 2, 66, h));
  b.SetAlignmentVertical(avTop);
  // Top alignment yields the whole 30-pixel inset height.
  EXPECT_EQ(b.CaptionTextRect(), QRect(5, 5, 66, 30));
  b.SetAlignmentVertical(avBottom);
  // Bottom alignment ends at 35 with one extra pixel: top 35 - 13 - 1 = 21, height 14.
  EXPECT_EQ(b.CaptionTextRect(), QRect(5, 35 - h - 1, 66, h + 1));
}

TEST(ButtonSetters, RepaintOnlyWhenTheValueChanges) {
  TPaintCounted<ThvButton> b;
  // Each entry switches its property between two values according to the bool it is given.
  ExpectRepaintOnlyOnChange(
      b, {
             {"Caption", [&](bool c) { b.SetCaption(c ? "Stop" : "Start"); }},
             {"HotTrack", [&](bool c) { b.SetHotTrack(!c); }},
             {"Alignment", [&](bool c) { b.SetAlignment(c ? taLeftJustify : taCenter); }},
             {"ShowFocusRect", [&](bool c) { b.SetShowFocusRect(c); }},
             {"GradientTop", [&](bool c) { b.SetGradientTop(c ? 0x101010 : 0xD1D1D1); }},
         });
}

TEST(ButtonDownPattern, DithersAgainstTheFaceColour) {
  ThvButton b;
  b.SetColor(clSilver);
  QImage p = b.MakeDownPattern();
  ASSERT_EQ(p.size(), QSize(8, 8));
  // With a silver face, the checked cells where x + y is even, (0,0) and (3,5), are #808080, and
  // the odd cell (1,0) is the silver face.
  EXPECT_EQ(Px(p, 0, 0), 0x808080u);
  EXPECT_EQ(Px(p, 1, 0), 0xC0C0C0u);
  EXPECT_EQ(Px(p, 3, 5), 0x808080u);
  b.SetColor(0x0000FF);
  p = b.MakeDownPattern();
  // With any other face, the even cells are silver and the odd cell (0,1) is the face colour,
  // whose channel order Rgb converts.
  EXPECT_EQ(Px(p, 0, 0), 0xC0C0C0u);
  EXPECT_EQ(Px(p, 0, 1), Rgb(0x0000FF));
}

}  // namespace
