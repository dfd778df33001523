// A frame around a group of controls: a title strip across the top in
// ColorTop, a body in Color, a one-pixel border in ColorBorder with a gap for
// the caption, and the caption in that gap. While Transparent it draws the
// parent's image instead of the two fills. Painting goes through an
// off-screen image, so the box never flickers. GUI thread only.
#pragma once

#include <QWidget>

#include "controls/hvControlUtilities.h"

enum TGroupBoxBorder { brFull, brOnlyTopLine };

class ThvGroupBox : public QWidget {
  Q_OBJECT

 public:
  explicit ThvGroupBox(QWidget* parent = nullptr);

  QString Caption() const { return FCaption; }
  void SetCaption(const QString& caption);
  TColor Color() const { return FColor; }
  void SetColor(TColor color);
  TColor ColorTop() const { return FColorTop; }
  void SetColorTop(TColor color);
  TColor ColorBorder() const { return FColorBorder; }
  void SetColorBorder(TColor color);
  TGroupBoxBorder Border() const { return FBorder; }
  void SetBorder(TGroupBoxBorder border);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value);

  // Where the caption goes, in client coordinates: 10 pixels from the left
  // edge, or from the right edge in right-to-left mode.
  QRect CaptionRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void Paint(QPainter& canvas);

  QString FCaption;
  TColor FColor = 0xB2B2B2;
  TColor FColorTop = 0xA6A6A6;
  TColor FColorBorder = 0x727272;
  TGroupBoxBorder FBorder = brFull;
  bool FTransparent = false;
  int FShortcutId = 0;
};
