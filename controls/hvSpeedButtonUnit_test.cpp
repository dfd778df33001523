/*
 * Drives ThvSpeedButton through QTest mouse input and reads pixels back from grabbed images. The
 * fixture places one button at (10, 10) in a 200x100 window, with a fixed face colour and a
 * distinct hover colour, and counts its clicks. The tests check how each state paints, how the
 * shared hover timer tracks the pointer, drags and releases, group latching, double clicks, and
 * that setters repaint only on real changes. Others cover glyph layout and strip handling, the
 * greyed disabled glyph, the timer's lifetime and derived colours.
 */
#include "controls/hvSpeedButtonUnit.h"

#include "controls/hvControlsTestSupport.h"

#include <gtest/gtest.h>
#include <QCursor>
#include <QTest>
#include <QTimer>

namespace {

// Alpha is masked off, so pixel comparisons cover only the RGB channels.
QRgb Px(const QImage& image, int x, int y) {
  return image.pixel(x, y) & 0xFFFFFF;
}
// Resolves the TColor with ColorToRGB, then builds a QRgb with alpha dropped, so it compares
// directly with Px.
QRgb Rgb(TColor c) {
  const TColor v = ColorToRGB(c);
  return static_cast<QRgb>(qRgb(GetRValue(v), GetGValue(v), GetBValue(v)) & 0xFFFFFF);
}

// kFocused differs from the default focused colour, which equals kColor, so the hover fill can be
// told apart from the up fill.
const TColor kColor = 14805739, kFocused = 0xF0F0F0, kDown = 12965593, kBorder = 8623776;

class SpeedButtonTest : public testing::Test {
 protected:
  SpeedButtonTest() {
    window.resize(200, 100);
    button = new ThvSpeedButton(&window);
    button->move(10, 10);
    button->SetColor(kColor);
    button->SetColorFocused(kFocused);
    button->OnClick = [this](QObject*) { ++clicks; };
  }
  void ShowActive() {
    // The cursor is moved away before the window shows, so no hover state is present when a test
    // starts.
    QCursor::setPos(5000, 5000);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  QImage Grab() { return button->grab().toImage(); }
  // Checks the fill in the middle and the four sides of the frame.
  void ExpectLook(TColor fill, TColor topLeft, TColor bottomRight, const char* what) {
    const QImage img = Grab();
    EXPECT_EQ(Px(img, 12, 12), Rgb(fill)) << what;
    EXPECT_EQ(Px(img, 0, 12), Rgb(topLeft)) << what;
    EXPECT_EQ(Px(img, 12, 0), Rgb(topLeft)) << what;
    EXPECT_EQ(Px(img, 24, 12), Rgb(bottomRight)) << what;
    EXPECT_EQ(Px(img, 12, 24), Rgb(bottomRight)) << what;
  }
  QWidget window;
  ThvSpeedButton* button;
  int clicks = 0;
};

TEST_F(SpeedButtonTest, FrameAndFillFollowTheState) {
  ShowActive();
  // The default 25x25 size is what ExpectLook's pixel coordinates rely on.
  ASSERT_EQ(button->size(), QSize(25, 25));
  ExpectLook(kColor, kBorder, kBorder, "up");

  // Hover raises the frame: highlight on the top-left sides and shadow on the bottom-right.
  QTest::mouseMove(button, QPoint(5, 5));
  ASSERT_TRUE(button->MouseInControl());
  EXPECT_EQ(ThvSpeedButton::TrackedButton(), button);
  ExpectLook(kFocused, clWhite, clBlack, "hover: raised");

  // A press swaps the frame colours, so the face looks sunken.
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(button->State(), ThvSpeedButton::StateDown);
  ExpectLook(kDown, clBlack, clWhite, "pressed: sunken");
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(button->State(), ThvSpeedButton::StateUp);

  // Disabling clears the hover flag as well as the state.
  button->setEnabled(false);
  EXPECT_EQ(button->State(), ThvSpeedButton::StateDisabled);
  EXPECT_FALSE(button->MouseInControl());
  ExpectLook(kColor, kBorder, kBorder, "disabled: flat");
  button->setEnabled(true);
  EXPECT_EQ(button->State(), ThvSpeedButton::StateUp);

  button->SetTransparentMode(tmAlways);
  // Disabling dropped the hover, so this move is needed to make the button tracked again.
  QTest::mouseMove(button, QPoint(6, 6));  // tracked again, then left
  QCursor::setPos(5000, 5000);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !button->MouseInControl(); }, 2000));
  // The button's origin is (10,10), so its pixel (12,12) sits at window pixel (22,22); in tmAlways
  // mode the two must match once hover is gone.
  EXPECT_EQ(Px(Grab(), 12, 12), Px(window.grab(QRect(22, 22, 1, 1)).toImage(), 0, 0));
}

TEST_F(SpeedButtonTest, HoverTimerNoticesThePointerLeaving) {
  ShowActive();
  ASSERT_NE(ThvSpeedButton::HoverTimer(), nullptr);
  QTest::mouseMove(button, QPoint(5, 5));
  ASSERT_TRUE(button->MouseInControl());
  EXPECT_TRUE(ThvSpeedButton::HoverTimer()->isActive());
  EXPECT_EQ(ThvSpeedButton::HoverTimer()->interval(), 100);
  // This moves the cursor without sending the button a mouse event, so only the 100 ms hover timer
  // can notice the pointer has left.
  QCursor::setPos(window.mapToGlobal(QPoint(150, 80)));  // off the button, no move for it
  ASSERT_TRUE(QTest::qWaitFor([&] { return !button->MouseInControl(); }, 2000));
  EXPECT_EQ(ThvSpeedButton::TrackedButton(), nullptr);
  // Once no button is tracked, the timer stops.
  EXPECT_FALSE(ThvSpeedButton::HoverTimer()->isActive());
}

TEST_F(SpeedButtonTest, ReleaseOutsideDoesNotClick) {
  ShowActive();
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(5, 5));
  // x = 30 lies past the last column (24), so the face pops up while the drag continues.
  QTest::mouseMove(button, QPoint(30, 5));
  EXPECT_EQ(button->State(), ThvSpeedButton::StateUp);
  QTest::mouseMove(button, QPoint(5, 25));  // the bottom edge row counts as inside
  EXPECT_EQ(button->State(), ThvSpeedButton::StateDown);
  // Releasing outside ends the drag without a click.
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(30, 5));
  EXPECT_EQ(clicks, 0);
  EXPECT_FALSE(button->Dragging());
  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 25));
  EXPECT_EQ(clicks, 1);
}

TEST_F(SpeedButtonTest, GroupedButtonsLatch) {
  // Both buttons share the window as parent and use GroupIndex 1, which makes them one latching
  // group.
  auto* second = new ThvSpeedButton(&window);
  second->move(50, 10);
  button->SetGroupIndex(1);
  second->SetGroupIndex(1);
  ShowActive();

  QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(button->Down());
  EXPECT_EQ(button->State(), ThvSpeedButton::StateExclusive);
  // Pressing the second button releases the first through the group notification.
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(second->Down());
  EXPECT_FALSE(button->Down());
  EXPECT_EQ(button->State(), ThvSpeedButton::StateUp);
  ExpectLook(kColor, kBorder, kBorder, "released by the group");

  // Without AllowAllUp a latched button stays down when clicked.
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(second->Down());
  // AllowAllUp set on one button reaches the other member of its group.
  button->SetAllowAllUp(true);
  EXPECT_TRUE(second->AllowAllUp());
  QTest::mouseClick(second, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_FALSE(second->Down());

  // A latched grouped button paints sunken in the down colour.
  button->SetDown(true);
  ExpectLook(kDown, clBlack, clWhite, "exclusive: sunken");

  ThvSpeedButton plain(&window);
  // With GroupIndex 0, SetDown has no effect.
  plain.SetDown(true);
  EXPECT_FALSE(plain.Down());
}

TEST_F(SpeedButtonTest, DoubleClickRaisesOnDblClickOnlyWhenDown) {
  int doubles = 0;
  button->OnDblClick = [&](QObject*) { ++doubles; };
  ShowActive();
  // A double click on a button that is not down raises nothing.
  QTest::mouseDClick(button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(doubles, 0);
  button->SetGroupIndex(3);
  button->SetDown(true);
  QTest::mouseDClick(button, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_EQ(doubles, 1);
}

TEST(SpeedButtonSetters, RepaintOnlyWhenTheValueChanges) {
  TPaintCounted<ThvSpeedButton> b;
  b.resize(40, 40);
  // The 10x5 strip is a whole multiple of its height, so SetGlyph derives NumGlyphs = 2, the value
  // the NumGlyphs entry returns to.
  QImage strip(10, 5, QImage::Format_RGB32);
  strip.fill(Qt::white);
  QImage other = strip;
  other.fill(Qt::black);
  // The glyph, colour and UseAdvColors are set first, so the entries below start from known
  // values.
  b.SetGlyph(strip);
  b.SetColor(0x123456);
  b.SetUseAdvColors(false);
  ExpectRepaintOnlyOnChange<ThvSpeedButton>(
      b, {
             {"Caption", [&](bool c) { b.SetCaption(c ? "x" : ""); }},
             {"Color", [&](bool c) { b.SetColor(c ? 0x654321 : 0x123456); }},
             {"ParentColor", [&](bool c) { b.SetParentColor(c); }},
             {"ColorFocused", [&](bool c) { b.SetColorFocused(c ? 1 : 14805739); }},
             {"ColorDown", [&](bool c) { b.SetColorDown(c ? 1 : 12965593); }},
             {"ColorBorder", [&](bool c) { b.SetColorBorder(c ? 1 : 8623776); }},
             {"ColorHighLight", [&](bool c) { b.SetColorHighLight(c ? 1 : clWhite); }},
             {"ColorShadow", [&](bool c) { b.SetColorShadow(c ? 1 : clBlack); }},
             {"NumGlyphs", [&](bool c) { b.SetNumGlyphs(c ? 1 : 2); }},
             {"Layout", [&](bool c) { b.SetLayout(c ? fblGlyphLeft : fblGlyphTop); }},
             {"Spacing", [&](bool c) { b.SetSpacing(c ? 1 : 4); }},
             {"Margin", [&](bool c) { b.SetMargin(c ? 1 : -1); }},
             {"TransparentMode", [&](bool c) { b.SetTransparentMode(c ? tmAlways : tmNone); }},
             {"Glyph", [&](bool c) { b.SetGlyph(c ? other : strip); }},
             {"UseAdvColors", [&](bool c) { b.SetUseAdvColors(c); }},
         });
  // The step setters have nothing to derive without UseAdvColors; with it,
  // an unchanged step repaints nothing either.
  b.SetUseAdvColors(true);
  ExpectRepaintOnlyOnChange<ThvSpeedButton>(
      b, {
             {"AdvColorFocused", [&](bool c) { b.SetAdvColorFocused(c ? 30 : 10); }},
             {"AdvColorDown", [&](bool c) { b.SetAdvColorDown(c ? 30 : 10); }},
             {"AdvColorBorder", [&](bool c) { b.SetAdvColorBorder(c ? 30 : 50); }},
         });
}

TEST(SpeedButtonLayout, FollowsThePropertiesWithoutAPaint) {
  // GlyphPos and TextBounds are computed from the properties alone, with no paint needed.
  ThvSpeedButton b;  // never shown, never painted
  b.resize(25, 25);
  QImage glyph(5, 5, QImage::Format_RGB32);
  glyph.fill(Qt::white);
  b.SetGlyph(glyph);
  b.SetMargin(2);
  // The 5-pixel glyph on a 25-wide face centres at x = (25 - 5) / 2 = 10, and Margin 2 puts its
  // top at y = 2.
  EXPECT_EQ(b.GlyphPos(), QPoint(10, 2));
  b.SetLayout(fblGlyphBottom);
  EXPECT_EQ(b.GlyphPos(), QPoint(10, 25 - 2 - 5));
  // Painting reads the layout; it changes none of it.
  const QPoint before = b.GlyphPos();
  const QRect text = b.TextBounds();
  // grab() runs a full paint.
  b.grab();
  EXPECT_EQ(b.GlyphPos(), before);
  EXPECT_EQ(b.TextBounds(), text);
}

TEST(SpeedButtonGlyph, StripWidthSetsTheNumberOfImages) {
  struct Case {
    int width, height, before, after;
  };
  // Each case gives a strip size, the count set before, and the expected count after. For example,
  // 64 / 16 yields 4 images, and 20 is no multiple of 16, so the count stays at 2.
  const Case cases[] = {{64, 16, 1, 4}, {80, 16, 2, 1}, {20, 16, 2, 2}, {32, 16, 1, 2}};
  for (const Case& c : cases) {
    ThvSpeedButton b;
    b.SetNumGlyphs(c.before);
    QImage strip(c.width, c.height, QImage::Format_RGB32);
    strip.fill(Qt::white);
    b.SetGlyph(strip);
    EXPECT_EQ(b.NumGlyphs(), c.after) << c.width << "x" << c.height;
  }
}

TEST(SpeedButtonGlyph, MarginBelowMinusOneIsRefused) {
  ThvSpeedButton b;
  b.SetMargin(3);
  // The refused value leaves the previous margin in place.
  b.SetMargin(-2);
  EXPECT_EQ(b.Margin(), 3);
  b.SetMargin(-1);
  EXPECT_EQ(b.Margin(), -1);
}

TEST(SpeedButtonGlyph, DisabledSingleImageIsGreyedAndMaskedByItsCorner) {
  ThvSpeedButton b;
  // TColor keeps red in its low byte, so 0x0000FF shows as RGB 0xFF0000.
  b.SetColor(0x0000FF);
  QImage glyph(5, 5, QImage::Format_RGB32);
  // The whole image is olive, corners included, except for the single black ink pixel in the
  // centre.
  glyph.fill(QColor(128, 128, 0));
  glyph.setPixel(2, 2, qRgb(0, 0, 0));
  b.SetGlyph(glyph);
  b.SetMargin(0);
  b.resize(9, 9);
  QImage img = b.grab().toImage();
  const QPoint at = b.GlyphPos();
  // On the 9-wide face the 5-wide glyph centres at x = 2, and Margin 0 keeps it at y = 0.
  EXPECT_EQ(at, QPoint(2, 0));
  EXPECT_EQ(Px(img, at.x() + 2, at.y() + 2), 0x000000u);
  EXPECT_EQ(Px(img, at.x() + 1, at.y() + 1), 0xFF0000u);  // olive is see-through: the face
  // Greyed against a black mask: the ink turns light, the rest stays see-through.
  b.setEnabled(false);
  img = b.grab().toImage();
  EXPECT_EQ(Px(img, at.x() + 2, at.y() + 2), Rgb(clBtnHighlight));
  EXPECT_EQ(Px(img, at.x() + 1, at.y() + 1), 0xFF0000u);
}

TEST(SpeedButtonHoverTimer, LivesAsLongAsTheButtons) {
  // No speed button from earlier tests may still exist at this point, or the timer would still be
  // present.
  ASSERT_EQ(ThvSpeedButton::HoverTimer(), nullptr);
  {
    ThvSpeedButton a;
    QTimer* timer = ThvSpeedButton::HoverTimer();
    ASSERT_NE(timer, nullptr);
    // The timer exists but stays idle until a button is tracked.
    EXPECT_FALSE(timer->isActive());
    {
      ThvSpeedButton b;
      // A second button reuses the same timer rather than creating its own.
      EXPECT_EQ(ThvSpeedButton::HoverTimer(), timer);
    }
    EXPECT_EQ(ThvSpeedButton::HoverTimer(), timer);
  }
  EXPECT_EQ(ThvSpeedButton::HoverTimer(), nullptr);
}

TEST(SpeedButtonAdvColors, DeriveFromTheFaceColour) {
  ThvSpeedButton b;
  b.SetColor(0xDBDBDB);
  b.SetUseAdvColors(true);
  EXPECT_TRUE(b.ParentColor());
  // Derived colours are read after SetParentColor(false); both derivations below work from the
  // face colour 0xDBDBDB.
  b.SetParentColor(false);
  b.SetAdvColorBorder(50);
  EXPECT_EQ(b.ColorBorder(), 0xB0B0B0u);
  const TColor down = b.ColorDown();
  // The down colour was derived with the default step 10, so it moved off the default value.
  EXPECT_NE(down, 12965593u);
  b.SetAdvColorDown(0);
  EXPECT_EQ(b.ColorDown(), down);  // step 0 keeps the colour
}

}  // namespace
