/*
 * Checks the paint and colour helpers against fixed channel and pixel values: gradient rows, both
 * HSL conversions and their clamping, derived colours, bevel frames, greyed glyphs, button layout,
 * copying of the parent's background and the control font's metrics. Most painting tests draw into
 * an RGB32 image first filled with a marker colour, so a pixel a helper must leave alone still
 * shows that marker afterwards. The font tests expect the look-alike face to be installed, because
 * QFontInfo reports the family the font system really matched.
 */
#include "controls/hvControlUtilities.h"

#include <gtest/gtest.h>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QWidget>

namespace {

// Gives the opaque QRgb that QImage::pixel returns for an RGB32 image, built from the raw channels
// without system-colour translation, so expected pixels compare directly.
QRgb Rgb(TColor c) {
  return qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
}

// The fill goes through ToQColor, so a system colour would be translated here, unlike in Rgb.
QImage Canvas(int w, int h, TColor fill) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(ToQColor(fill));
  return image;
}

// Each channel moves separately by a ceiled share of its distance; in the upward case red gains
// Ceil(255 / 4) = Ceil(63.75) = 64 and blue falls by Ceil(-12.5) = -12 to 38, while green stays at
// 100.
TEST(GradientRowColor, StepsByCeiledSinglePrecisionIncrements) {
  const TColor top = 0xD1D1D1, bottom = 0x929292;
  EXPECT_EQ(GradientRowColor(top, bottom, 24, 0), 0xD1D1D1u);
  EXPECT_EQ(GradientRowColor(top, bottom, 24, 1), 0xCFCFCFu);   // 209 + Ceil(-2.625)
  EXPECT_EQ(GradientRowColor(top, bottom, 24, 23), 0x959595u);  // 209 + Ceil(-60.375)
  // Channels move independently and upwards too: red 0 -> 255 over 4 rows.
  EXPECT_EQ(GradientRowColor(RGB(0, 100, 50), RGB(255, 100, 0), 4, 1), RGB(64, 100, 38));
}

TEST(FillGradientVertical, PaintsRowsAndLeavesTheRestAlone) {
  QImage image = Canvas(6, 26, 0x123456);
  {
    QPainter p(&image);
    // The rectangle covers columns 1 to 4 and rows 1 to 24, so row y of the image holds gradient
    // row y - 1: image row 2 is gradient row 1 (#CFCFCF) and image row 24 is row 23 (#959595).
    FillGradientVertical(p, QRect(1, 1, 4, 24), 0xD1D1D1, 0x929292);
    FillGradientVertical(p, QRect(0, 0, 6, 0), 0xFFFFFF, 0xFFFFFF);   // empty
    FillGradientVertical(p, QRect(0, 0, 6, -3), 0xFFFFFF, 0xFFFFFF);  // negative
  }
  EXPECT_EQ(image.pixel(1, 1), Rgb(0xD1D1D1));
  EXPECT_EQ(image.pixel(4, 2), Rgb(0xCFCFCF));
  EXPECT_EQ(image.pixel(2, 24), Rgb(0x959595));
  EXPECT_EQ(image.pixel(0, 1), Rgb(0x123456));  // left of the rectangle
  EXPECT_EQ(image.pixel(5, 1), Rgb(0x123456));  // right end excluded
  EXPECT_EQ(image.pixel(2, 25), Rgb(0x123456));
  // Row 0 would have turned white if either the empty or the negative-height call had painted.
  EXPECT_EQ(image.pixel(2, 0), Rgb(0x123456));

  QImage one = Canvas(3, 3, 0);
  QPainter p(&one);
  // A one-row rectangle gets only row 0, the top colour; the bottom colour never shows.
  FillGradientVertical(p, QRect(0, 1, 3, 1), 0x808080, 0xFFFFFF);
  p.end();
  EXPECT_EQ(one.pixel(1, 1), Rgb(0x808080));
  EXPECT_EQ(one.pixel(1, 2), Rgb(0));
}

// Hue runs around the 240 scale with green at 80 and blue at 160; greys have saturation 0 and hue
// 0, and the byte 209 of #D1D1D1 lands on lightness 197.
TEST(Hsl240, ConvertsKnownColours) {
  struct Case {
    TColor color;
    THsl240 hsl;
  };
  const Case cases[] = {
      {RGB(255, 0, 0), {0, 240, 120}},
      {RGB(0, 255, 0), {80, 240, 120}},
      {RGB(0, 0, 255), {160, 240, 120}},
      {clBlack, {0, 0, 0}},
      {clWhite, {0, 0, 240}},
      {0xD1D1D1, {0, 0, 197}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ColorToHsl240(c.color), c.hsl) << std::hex << c.color;
  }
  EXPECT_EQ(Hsl240ToColor(0, 240, 120), RGB(255, 0, 0));
  EXPECT_EQ(Hsl240ToColor(239, 240, 120), RGB(255, 0, 0));  // sextant 6 wraps to red
  EXPECT_EQ(Hsl240ToColor(0, 0, 0), clBlack);
  EXPECT_EQ(Hsl240ToColor(0, 0, 255), clWhite);  // above full is cut
}

TEST(Hsl240, GreysSurviveARoundTripAndHuesShiftSlightly) {
  // Steps of 17 visit 16 greys from 0 to 255, both ends included.
  for (int v = 0; v <= 255; v += 17) {
    const TColor grey = RGB(v, v, v);
    const THsl240 hsl = ColorToHsl240(grey);
    // 240 levels cannot hold 256 greys; the round trip stays within one step.
    const TColor back = Hsl240ToColor(hsl.Hue, hsl.Saturation, hsl.Lightness);
    EXPECT_NEAR(GetRValue(back), v, 1);
    EXPECT_EQ(GetRValue(back), GetGValue(back));
    EXPECT_EQ(GetGValue(back), GetBValue(back));
  }
  // Blue's hue 160 is read back on a 239 scale: a little green creeps in.
  const THsl240 blue = ColorToHsl240(RGB(0, 0, 255));
  EXPECT_NE(Hsl240ToColor(blue.Hue, blue.Saturation, blue.Lightness), RGB(0, 0, 255));
}

// Amounts count in lightness units of the 240 scale, and the result goes back to bytes by 255 /
// 240: #D1D1D1 at 197 darkened by 10 is 187, and 187 × 255 / 240 ≈ 198.7 gives 199, that is
// #C7C7C7.
TEST(DarkenLighten, MoveLightnessAndClampAtTheEnds) {
  EXPECT_EQ(DarkenColor(clBlack, 10), clBlack);
  EXPECT_EQ(LightenColor(clWhite, 30), clWhite);
  EXPECT_EQ(DarkenColor(0xD1D1D1, 10), 0xC7C7C7u);   // lightness 197 -> 187
  EXPECT_EQ(DarkenColor(0x929292, 20), 0x7C7C7Cu);   // 137 -> 117
  EXPECT_EQ(LightenColor(0xD1D1D1, 30), 0xF1F1F1u);  // 197 -> 227
  EXPECT_EQ(LightenColor(0xF0F0F0, 30), clWhite);    // 226 -> 255 (capped): channels cut to full
  EXPECT_EQ(LightenColor(0x575757, 40), 0x828282u);  // 82 -> 122
  EXPECT_EQ(DarkenColor(0x101010, 200), clBlack);    // more than it has
}

TEST(IntegerHsl, ConvertsBothWays) {
  EXPECT_EQ(HslRangeMax, 240);
  EXPECT_EQ(HslRangeFromColor(RGB(255, 0, 0)), (THslRange{0, 240, 120}));
  EXPECT_EQ(HslRangeFromColor(RGB(0, 0, 255)), (THslRange{159, 240, 120}));  // 239 * 2/3
  EXPECT_EQ(HslRangeFromColor(0xDBDBDB), (THslRange{0, 0, 206}));
  EXPECT_EQ(ColorFromHslRange(0, 240, 120), RGB(255, 0, 0));
  EXPECT_EQ(ColorFromHslRange(0, 0, 120), RGB(128, 128, 128));
  // The floating form takes hue, saturation and lightness as fractions of one: hue 1/3 is green,
  // 1/2 cyan.
  EXPECT_EQ(ColorFromHsl(1.0 / 3.0, 1, 0.5), RGB(0, 255, 0));
  EXPECT_EQ(ColorFromHsl(0.5, 1, 0.5), RGB(0, 255, 255));
  // Lightness is (max + min) / 2 over 255, here 128 / 510; with the smallest channel at 0 the
  // saturation is 1.
  const THslFloat hsl = HslFromColor(RGB(0, 128, 128));
  EXPECT_NEAR(hsl.Hue, 0.5, 1e-9);
  EXPECT_NEAR(hsl.Saturation, 1.0, 1e-9);
  EXPECT_NEAR(hsl.Lightness, 128 / 510.0, 1e-9);
}

// Lightness works on the 240 scale: 206 + 10 - 50 = 166 gives 166 × 255 / 240 ≈ 176, that is
// #B0B0B0, and lighter 206 + 10 + 10 = 226 is capped at 100, giving about 106, that is #6A6A6A.
// Percent 0 returns the fallback whatever the direction.
TEST(DeriveAdvColor, LiftsByTenThenStepsWithTheCapAt100) {
  const TColor fallback = RGB(1, 2, 3);
  EXPECT_EQ(DeriveAdvColor(0xDBDBDB, fallback, 0, true), fallback);
  EXPECT_EQ(DeriveAdvColor(clBlack, fallback, 0, false), fallback);
  // #DBDBDB has lightness 206: darker by 50 gives 166.
  EXPECT_EQ(DeriveAdvColor(0xDBDBDB, fallback, 50, true), 0xB0B0B0u);
  // Lighter caps at 100, so a light colour comes out darker.
  EXPECT_EQ(DeriveAdvColor(0xDBDBDB, fallback, 10, false), 0x6A6A6Au);
  EXPECT_EQ(DeriveAdvColor(clBlack, fallback, 20, false), RGB(32, 32, 32));  // 0+10+20
  // Darker from black goes 0 + 10 - 50, below zero, and ends at black.
  EXPECT_EQ(DeriveAdvColor(clBlack, fallback, 50, true), clBlack);
}

TEST(DrawBevelFrame, DrawsNestedRaisedFramesInsideTheRectangle) {
  QImage image = Canvas(8, 8, 0x808080);
  const QRect rect(1, 1, 6, 6);
  QPainter p(&image);
  // Width 2 draws two rings: the outer one on columns and rows 1 and 6 of QRect(1, 1, 6, 6), the
  // inner one on 2 and 5, so columns and rows 3 and 4 keep their grey.
  DrawBevelFrame(p, rect, clWhite, clBlack, 2);
  p.end();
  EXPECT_EQ(rect, QRect(1, 1, 6, 6));
  const QRgb w = Rgb(clWhite), k = Rgb(clBlack), g = Rgb(0x808080);
  // Outer frame: left column and top row light, right column and bottom row dark.
  EXPECT_EQ(image.pixel(1, 1), w);
  EXPECT_EQ(image.pixel(1, 5), w);
  EXPECT_EQ(image.pixel(5, 1), w);
  EXPECT_EQ(image.pixel(6, 1), k);  // top-right corner belongs to the dark side
  EXPECT_EQ(image.pixel(7, 1), g);
  EXPECT_EQ(image.pixel(6, 6), k);
  EXPECT_EQ(image.pixel(1, 6), k);  // bottom-left corner too
  EXPECT_EQ(image.pixel(1, 7), g);
  // Inner frame.
  EXPECT_EQ(image.pixel(2, 2), w);
  EXPECT_EQ(image.pixel(5, 2), k);
  EXPECT_EQ(image.pixel(5, 5), k);
  EXPECT_EQ(image.pixel(3, 3), g);  // the middle is untouched
  EXPECT_EQ(image.pixel(0, 0), g);
}

TEST(CreateDisabledGlyph, EmbossesEverythingButTheMaskColour) {
  QImage glyph = Canvas(4, 4, RGB(128, 128, 0));
  // The olive fill is the mask colour, so only this black pixel counts as part of the glyph.
  glyph.setPixel(1, 1, qRgb(0, 0, 0));
  const QImage grey =
      CreateDisabledGlyph(glyph, RGB(128, 128, 0), 0xC0C0C0, true, 0x808080, clWhite);
  ASSERT_EQ(grey.size(), glyph.size());
  // The glyph pixel at (1, 1) takes the shadow colour, its highlight lands one step down and right
  // at (2, 2), and the mask pixels become the face colour.
  EXPECT_EQ(grey.pixel(1, 1), Rgb(0x808080));
  EXPECT_EQ(grey.pixel(2, 2), Rgb(clWhite));
  EXPECT_EQ(grey.pixel(0, 0), Rgb(0xC0C0C0));
  const QImage flat =
      CreateDisabledGlyph(glyph, RGB(128, 128, 0), 0xC0C0C0, false, 0x808080, clWhite);
  // Without the highlight the pixel down and right of the glyph stays face-coloured.
  EXPECT_EQ(flat.pixel(2, 2), Rgb(0xC0C0C0));
}

// With margin -1 and a given spacing, the pair is centred: (60 - 10 - 4 - 30) / 2 = 8 puts the
// glyph at 8 and the caption at 8 + 10 + 4 = 22. With a given margin and free spacing, the caption
// is centred in what is left: (60 - 3 - 10 - 30) / 2 = 8, so for the right layout the glyph sits
// at 60 - 3 - 10 = 47 and the caption at 47 - 8 - 30 = 9. With both free, (64 - 40) / 3 = 8 serves
// as margin and spacing.
TEST(CalcButtonLayout, PlacesGlyphAndCaptionAlongTheLayoutAxis) {
  struct Case {
    const char* name;
    QRect client;
    QPoint offset;
    TFlatButtonLayout layout;
    int spacing, margin;
    QSize glyph, text;
    QPoint glyphPos;
    QRect textBounds;
  };
  // In the bottom case the margin counts from the far edge: 10 - 2 - 5 = 3. In the centre case
  // glyph and caption are each centred on the client, the spacing plays no part, and the client's
  // corner and the offset are added: the glyph x is 2 + (20 - 6) / 2 + 1 = 10 and y is 3 + 7 + 1 =
  // 11; the caption is at 2 + 5 + 1 = 8 and 3 + 6 + 1 = 10.
  const Case cases[] = {
      // No caption: spacing becomes 0 and the glyph is centred along the axis.
      {"left, no caption",
       {0, 0, 25, 25},
       {0, 0},
       fblGlyphLeft,
       -1,
       -1,
       {5, 5},
       {0, 0},
       {10, 10},
       {0, 0, 0, 0}},
      {"top, no caption",
       {0, 0, 11, 10},
       {1, 1},
       fblGlyphTop,
       4,
       2,
       {5, 5},
       {0, 0},
       {4, 3},
       {0, 0, 0, 0}},
      {"bottom, no caption",
       {0, 0, 11, 10},
       {0, 0},
       fblGlyphBottom,
       4,
       2,
       {5, 5},
       {0, 0},
       {3, 3},
       {0, 0, 0, 0}},
      {"left, given spacing",
       {0, 0, 60, 20},
       {0, 0},
       fblGlyphLeft,
       4,
       -1,
       {10, 10},
       {30, 12},
       {8, 5},
       {22, 4, 30, 12}},
      {"right, given margin",
       {0, 0, 60, 20},
       {0, 0},
       fblGlyphRight,
       -1,
       3,
       {10, 10},
       {30, 12},
       {47, 5},
       {9, 4, 30, 12}},
      {"both free: thirds",
       {0, 0, 64, 20},
       {0, 0},
       fblGlyphLeft,
       -1,
       -1,
       {10, 10},
       {30, 12},
       {8, 5},
       {26, 4, 30, 12}},
      {"centre, shifted client",
       {2, 3, 20, 20},
       {1, 1},
       fblCenter,
       4,
       -1,
       {6, 6},
       {10, 8},
       {10, 11},
       {8, 10, 10, 8}},
  };
  for (const Case& c : cases) {
    const TButtonLayout l =
        CalcButtonLayout(c.client, c.offset, c.layout, c.spacing, c.margin, c.glyph, c.text);
    EXPECT_EQ(l.GlyphPos, c.glyphPos) << c.name;
    // Without a caption only the size of TextBounds is checked: it must be zero, wherever it sits.
    if (c.text.isEmpty()) {
      EXPECT_EQ(l.TextBounds.size(), QSize(0, 0)) << c.name;
    } else {
      EXPECT_EQ(l.TextBounds, c.textBounds) << c.name;
    }
  }
}

// A parent whose painting depends on the position: red left of x = 20,
// blue from there on.
class SplitParent : public QWidget {
 protected:
  // The split at parent x 20 shows which parent coordinates ended up under each pixel of the
  // control.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRect(0, 0, 20, height()), Qt::red);
    p.fillRect(QRect(20, 0, width() - 20, height()), Qt::blue);
  }
};

TEST(PaintParentBackground, CopiesWhatTheParentPaintsUnderTheControl) {
  SplitParent parent;
  parent.resize(40, 40);
  QWidget child(&parent);
  // Child columns 0 to 4 lie over parent columns 15 to 19, which are red, and columns 5 to 9 over
  // 20 to 24, which are blue.
  child.setGeometry(15, 10, 10, 8);
  QImage image = Canvas(10, 8, 0x000000);
  QPainter p(&image);
  PaintParentBackground(&child, p);
  p.end();
  EXPECT_EQ(image.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(4, 7), qRgb(255, 0, 0));
  EXPECT_EQ(image.pixel(5, 0), qRgb(0, 0, 255));
  EXPECT_EQ(image.pixel(9, 7), qRgb(0, 0, 255));

  // A control hanging over the parent's left edge: its pixel x shows the
  // parent's pixel x - 5.
  QWidget over(&parent);
  over.setGeometry(-5, 10, 30, 8);
  QImage shifted = Canvas(30, 8, 0x000000);
  QPainter s(&shifted);
  PaintParentBackground(&over, s);
  s.end();
  EXPECT_EQ(shifted.pixel(24, 3), qRgb(255, 0, 0));  // parent x 19
  EXPECT_EQ(shifted.pixel(25, 3), qRgb(0, 0, 255));  // parent x 20
  EXPECT_EQ(shifted.pixel(5, 3), qRgb(255, 0, 0));   // parent x 0

  // A widget without a parent leaves the canvas exactly as it was filled.
  QWidget orphan;
  QImage untouched = Canvas(4, 4, 0x000000);
  QPainter q(&untouched);
  PaintParentBackground(&orphan, q);
  q.end();
  EXPECT_EQ(untouched.pixel(1, 1), Rgb(0));
}

TEST(ControlFont, IsTheTahomaLookAlikeWithTheTextHeightOfTahoma) {
  const QFont font = ControlFont();
  EXPECT_EQ(font.pixelSize(), 11);
  // What the font system really took: a silent fallback shows here.
  const QFontInfo info(font);
  EXPECT_EQ(info.family(), "Tahoma");
  EXPECT_TRUE(info.exactMatch());
  EXPECT_EQ(TextHeight(font), 13);
}

TEST(ControlFont, AMissingFaceFallsBackAndSaysSo) {
  // gtest's internal capture redirects standard error until GetCapturedStderr, so the warning's
  // text can be searched.
  testing::internal::CaptureStderr();
  const QString family = RegisterControlFontFace(QStringLiteral("/nonexistent/tahoma.ttf"));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(family.isEmpty());
  EXPECT_NE(family, "Tahoma");
  EXPECT_NE(said.find("/nonexistent/tahoma.ttf"), std::string::npos) << said;
  EXPECT_NE(said.find("fonts-wine"), std::string::npos) << said;
}

// Ascent and descent are rounded one by one: at 22 pixels 2049 × 22 / 2048 ≈ 22.01 gives 22 and
// 423 × 22 / 2048 ≈ 4.54 gives 5, so 27; at 13 pixels, 13 plus 2.69 rounded to 3 gives 16.
TEST(TextHeight, CountsAscentAndDescentAsTheFaceGivesThemToWindows) {
  QFont font = ControlFont();
  struct Case {
    int pixels, height;
  };
  // Tahoma: 2049 above and 423 below the baseline in 2048 units per em.
  for (const Case c : {Case{11, 13}, Case{13, 16}, Case{16, 19}, Case{22, 27}}) {
    font.setPixelSize(c.pixels);
    EXPECT_EQ(TextHeight(font), c.height) << c.pixels;
  }
}

// The lowest row of `image` with dark ink, or -1.
int LowestInkRow(const QImage& image) {
  for (int y = image.height() - 1; y >= 0; --y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qGray(image.pixel(x, y)) < 128) {
        return y;
      }
    }
  }
  return -1;
}

TEST(DrawTextBlock, PutsEachBaselineTheAscentBelowItsLineTop) {
  // The expected rows below assume an ascent of 11, so the test stops here if the font differs.
  ASSERT_EQ(TextAscent(ControlFont()), 11);
  struct Case {
    const char* text;
    int flags;
    int lowestInk;
  };
  // "H" stands on its baseline: its lowest row is the one above it.
  const Case cases[] = {{"H", Qt::AlignLeft, 10},
                        {"H\nH", Qt::AlignLeft, 13 + 10},
                        {"H", Qt::AlignLeft | Qt::AlignVCenter, (40 - 13) / 2 + 10},
                        {"H", Qt::AlignLeft | Qt::AlignBottom, 40 - 13 + 10}};
  // With AlignVCenter the one 13-pixel line starts (40 - 13) / 2 = 13 down, so its ink ends on row
  // 23; with AlignBottom it starts at 27 and ends on row 37.
  for (const Case& c : cases) {
    QImage image = Canvas(30, 40, clWhite);
    QPainter p(&image);
    p.setFont(ControlFont());
    p.setPen(Qt::black);
    DrawTextBlock(p, QRect(0, 0, 30, 40), c.flags, c.text);
    p.end();
    EXPECT_EQ(LowestInkRow(image), c.lowestInk) << c.text << " " << c.flags;
  }
}

TEST(TextBlockHeight, IsTheNumberOfLinesTimesTheTextHeight) {
  const QFont font = ControlFont();
  // Only the width of the bounds counts: a height of 0 still measures all twelve lines.
  const QRect wide(0, 0, 500, 0);
  EXPECT_EQ(TextBlockHeight(font, wide, 0, ""), 0);
  EXPECT_EQ(TextBlockHeight(font, wide, 0, "one"), 13);
  EXPECT_EQ(TextBlockHeight(font, wide, 0, "one\ntwo"), 26);
  EXPECT_EQ(TextBlockHeight(font, wide, 0, "1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12"), 12 * 13);
  const int wrapped =
      TextBlockHeight(font, QRect(0, 0, 40, 0), Qt::TextWordWrap, "a caption that wraps");
  // The wrapped height depends on how the words break at width 40, so the test only asks for at
  // least two whole lines.
  EXPECT_GE(wrapped, 2 * 13);
  EXPECT_EQ(wrapped % 13, 0);
}

}  // namespace
