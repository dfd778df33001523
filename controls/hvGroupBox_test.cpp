/*
 * Runs one typed suite on ThvGroupBox and TovGroupBox, so both must produce the same pixels. The
 * fixture gives each box the caption "Service" and measures its width w, and the expected
 * coordinates follow Paint's formulas for a 13-pixel text height. Further tests check that a
 * transparent box shows its parent and that the caption's accelerator takes the focus.
 */
#include "controls/hvGroupBox.h"

#include <gtest/gtest.h>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTest>

#include "controls/ovGroupBox.h"

namespace {

QRgb Px(const QImage& image, int x, int y) {
  return image.pixel(x, y) & 0xFFFFFF;
}

constexpr QRgb kTop = 0xA6A6A6, kBody = 0xB2B2B2, kBorder = 0x727272;

template <class Box>
class GroupBoxTest : public testing::Test {
 protected:
  GroupBoxTest() {
    box.SetCaption("Service");
    textW = QFontMetrics(box.font()).horizontalAdvance("Service");
  }
  QImage Grab() { return box.grab().toImage(); }
  Box box;
  // Every row below is derived from this value, so a different control font would move all the
  // expected pixels.
  const int textH = 13;  // the control font's text height
  int textW = 0;
};

using Variants = testing::Types<ThvGroupBox, TovGroupBox>;
TYPED_TEST_SUITE(GroupBoxTest, Variants);

TYPED_TEST(GroupBoxTest, TitleStripBodyAndBorderWithACaptionGap) {
  ASSERT_EQ(this->box.size(), QSize(185, 105));
  const int W = 185, H = 105, w = this->textW;
  // 13 / 2 + 2 = 8 is the border row and the first body row; rows 0 to 7 form the title strip.
  const int y = this->textH / 2 + 2;
  ASSERT_EQ(y, 8);
  const QImage img = this->Grab();
  EXPECT_EQ(Px(img, 1, 0), kTop);
  EXPECT_EQ(Px(img, W - 2, y - 1), kTop);  // the strip's last row
  EXPECT_EQ(Px(img, W - 2, y + 1), kBody);
  EXPECT_EQ(Px(img, 20, H - 2), kBody);
  // The border runs along row y, down both sides and along the bottom.
  for (const QPoint& p : {QPoint(0, y), QPoint(5, y), QPoint(0, H - 1), QPoint(W - 1, H - 1),
                          QPoint(W - 1, y), QPoint(13 + w, y), QPoint(W / 2, H - 1)}) {
    EXPECT_EQ(Px(img, p.x(), p.y()), kBorder) << p.x() << "," << p.y();
  }
  // The gap reaches from 5 pixels left of the caption to 2 pixels right of it.
  for (const QPoint& p : {QPoint(6, y), QPoint(9, y), QPoint(10 + w, y), QPoint(12 + w, y)}) {
    EXPECT_EQ(Px(img, p.x(), p.y()), kBody) << p.x() << "," << p.y();
  }
  EXPECT_EQ(this->box.CaptionRect(), QRect(10, 0, w, this->textH));
}

TYPED_TEST(GroupBoxTest, RightToLeftPutsTheCaptionTenPixelsFromTheRight) {
  this->box.setLayoutDirection(Qt::RightToLeft);
  const int W = 185, w = this->textW;
  const int y = this->textH / 2 + 2;
  EXPECT_EQ(this->box.CaptionRect(), QRect(W - 10 - w, 0, w, this->textH));
  const QImage img = this->Grab();
  // Mirrored, the segment ending at W - 7 leaves that pixel unpainted, and the long run starts at
  // W - 15 - w. The gap is x = W - 14 - w to W - 7.
  EXPECT_EQ(Px(img, W - 6, y), kBorder);
  EXPECT_EQ(Px(img, W - 7, y), kBody);
  EXPECT_EQ(Px(img, W - 14 - w, y), kBody);
  EXPECT_EQ(Px(img, W - 15 - w, y), kBorder);
  EXPECT_EQ(Px(img, 0, y), kBorder);
}

TYPED_TEST(GroupBoxTest, EmptyCaptionGivesAFullFrame) {
  const int W = 185, H = 105;
  // An empty caption in left-to-right mode switches to a closed rectangle on row 0; the strip fill
  // still shows inside it.
  this->box.SetCaption("");
  const QImage img = this->Grab();
  for (const QPoint& p : {QPoint(0, 0), QPoint(W / 2, 0), QPoint(W - 1, 0), QPoint(W - 1, H / 2),
                          QPoint(W - 1, H - 1), QPoint(0, H - 1), QPoint(0, H / 2)}) {
    EXPECT_EQ(Px(img, p.x(), p.y()), kBorder) << p.x() << "," << p.y();
  }
  EXPECT_EQ(Px(img, 1, 1), kTop);
}

TYPED_TEST(GroupBoxTest, CaptionWiderThanTheBoxLeavesNoTopLineOnTheRight) {
  // Spaces have width but no ink, so the pixels on row y show only the border and the fills.
  const QString blanks(40, ' ');  // wide, but without ink
  this->box.SetCaption(blanks);
  this->box.resize(60, 40);
  // Since 12 + w is beyond x = 59, the last segment runs rightwards off the box, and only its
  // starting corner pixel is painted.
  ASSERT_GT(12 + QFontMetrics(this->box.font()).horizontalAdvance(blanks), 60);
  const int y = this->textH / 2 + 2;
  const QImage img = this->Grab();
  EXPECT_EQ(Px(img, 59, y), kBorder);  // only the corner point of the right side
  for (int x = 6; x < 59; ++x) {
    EXPECT_EQ(Px(img, x, y), kBody) << x;
  }
  EXPECT_EQ(Px(img, 5, y), kBorder);
}

TYPED_TEST(GroupBoxTest, OnlyTopLineDrawsTwoShortSegments) {
  this->box.SetBorder(brOnlyTopLine);
  const int W = 185, H = 105, w = this->textW;
  // The top-line style uses row 13 / 2 = 6, which lies inside the title strip, so unpainted pixels
  // there show kTop.
  const int y = this->textH / 2;
  const QImage img = this->Grab();
  // The left segment runs from 5 down to 0 without its end point, so it paints x = 1 to 5.
  EXPECT_EQ(Px(img, 0, y), kTop);
  EXPECT_EQ(Px(img, 1, y), kBorder);
  EXPECT_EQ(Px(img, 5, y), kBorder);
  EXPECT_EQ(Px(img, 6, y), kTop);
  EXPECT_EQ(Px(img, 12 + w, y), kTop);
  EXPECT_EQ(Px(img, 13 + w, y), kBorder);
  EXPECT_EQ(Px(img, W - 1, y), kBorder);
  EXPECT_EQ(Px(img, 0, H - 1), kBody);
  EXPECT_EQ(Px(img, W - 1, H / 2), kBody);

  this->box.setLayoutDirection(Qt::RightToLeft);
  const QImage rtl = this->Grab();
  // Mirrored, one segment paints W - 5 to W - 1 and the other paints 1 to W - 13 - w.
  EXPECT_EQ(Px(rtl, W - 5, y), kBorder);
  EXPECT_EQ(Px(rtl, W - 1, y), kBorder);
  EXPECT_EQ(Px(rtl, W - 6, y), kTop);
  EXPECT_EQ(Px(rtl, 1, y), kBorder);
  EXPECT_EQ(Px(rtl, 0, y), kTop);
  EXPECT_EQ(Px(rtl, W - 12 - w - 1, y), kBorder);
  EXPECT_EQ(Px(rtl, W - 12 - w, y), kTop);
}

TYPED_TEST(GroupBoxTest, DisabledKeepsBorderAndFills) {
  const QImage enabled = this->Grab();
  this->box.setEnabled(false);
  const QImage disabled = this->Grab();
  const int y = this->textH / 2 + 2;
  // Being disabled changes only the caption's colours, never the fills or the border.
  for (const QPoint& p : {QPoint(1, 0), QPoint(0, y), QPoint(20, 50), QPoint(184, 104)}) {
    EXPECT_EQ(Px(disabled, p.x(), p.y()), Px(enabled, p.x(), p.y()));
  }
}

TYPED_TEST(GroupBoxTest, SameTopAndBodyColourHidesTheStrip) {
  this->box.SetColorTop(kBody);
  EXPECT_EQ(Px(this->Grab(), 1, 1), kBody);
}

TYPED_TEST(GroupBoxTest, TransparentShowsTheParent) {
  QWidget parent;
  QPalette pal;
  pal.setColor(QPalette::Window, QColor(0x20, 0x40, 0x60));
  parent.setPalette(pal);
  parent.setAutoFillBackground(true);
  parent.resize(300, 200);
  // The box is given its parent before grabbing, so the parent's background colour shows through
  // the strip and the body while the border is still drawn.
  auto* over = new TypeParam(&parent);
  over->move(30, 30);
  over->SetCaption("Service");
  over->SetTransparent(true);
  const QImage img = over->grab().toImage();
  EXPECT_EQ(Px(img, 20, 60), 0x204060u);
  EXPECT_EQ(Px(img, 1, 1), 0x204060u);
  EXPECT_EQ(Px(img, 0, 60), kBorder);
}

TEST(GroupBoxAccelerator, TakesTheFocus) {
  QWidget window;
  ThvGroupBox box(&window);
  QLineEdit edit(&window);
  edit.move(0, 150);
  // The '&' makes Alt+S the box's shortcut; pressing it while the edit has the focus moves the
  // focus to the box.
  box.SetCaption("&Service");
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  edit.setFocus();
  QTest::keyClick(&edit, Qt::Key_S, Qt::AltModifier);
  EXPECT_TRUE(box.hasFocus());
}

}  // namespace
