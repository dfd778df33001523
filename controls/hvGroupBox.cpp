/*
 * Implements the group box. Setters store their value and schedule a repaint. The caption also
 * registers its Alt mnemonic as a shortcut that moves the focus to the box. paintEvent runs Paint
 * into an off-screen pixmap and copies it to the widget in one draw. Paint places the border row
 * at half the text height plus 2, with a gap measured from the caption's advance width, and
 * mirrors both the gap and the caption in right-to-left mode.
 */
#include "controls/hvGroupBox.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>
#include <QShortcutEvent>

ThvGroupBox::ThvGroupBox(QWidget* parent) : QWidget(parent) {
  // Qt skips clearing the background first; Paint covers every pixel with either the two fills or
  // the parent's image.
  setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is drawn in paintEvent
  setFocusPolicy(Qt::NoFocus);
  setFont(ControlFont());
  resize(185, 105);
}

void ThvGroupBox::SetCaption(const QString& caption) {
  if (FCaption == caption) {
    return;
  }
  FCaption = caption;
  // Shortcut id 0 means that no shortcut is held; the old one is released so that a replaced
  // caption's mnemonic stops working.
  if (FShortcutId != 0) {
    releaseShortcut(FShortcutId);
    FShortcutId = 0;
  }
  // Yields Alt plus the letter after '&', or an empty sequence when the caption has none.
  const QKeySequence mnemonic = QKeySequence::mnemonic(caption);
  if (!mnemonic.isEmpty()) {
    FShortcutId = grabShortcut(mnemonic);
  }
  update();
}

// The generated setters repaint only when the stored value actually changes.
#define OV_SETTER(Name, Type)               \
  void ThvGroupBox::Set##Name(Type value) { \
    if (F##Name != value) {                 \
      F##Name = value;                      \
      update();                             \
    }                                       \
  }
OV_SETTER(Color, TColor)
OV_SETTER(ColorTop, TColor)
OV_SETTER(ColorBorder, TColor)
OV_SETTER(Border, TGroupBoxBorder)
#undef OV_SETTER

void ThvGroupBox::SetTransparent(bool value) {
  // Repaints even when the value is unchanged.
  FTransparent = value;
  update();
}

QRect ThvGroupBox::CaptionRect() const {
  const int w = QFontMetrics(font()).horizontalAdvance(FCaption);
  const int h = TextHeight(font());
  if (layoutDirection() == Qt::RightToLeft) {
    return QRect(width() - 10 - w, 0, w, h);
  }
  return QRect(10, 0, w, h);
}

void ThvGroupBox::Paint(QPainter& canvas) {
  const int w = QFontMetrics(font()).horizontalAdvance(FCaption);
  const int h = TextHeight(font());
  const int W = width();
  const int H = height();
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QRect caption = CaptionRect();

  if (FTransparent) {
    PaintParentBackground(this, canvas);
  } else {
    // The title strip runs down to h/2 + 2; with h = 13 that is rows 0 to 7, and the body and the
    // border row start at row 8.
    canvas.fillRect(QRect(0, 0, W, h / 2 + 2), ToQColor(FColorTop));
    canvas.fillRect(QRect(0, h / 2 + 2, W, H - (h / 2 + 2)), ToQColor(FColor));
  }

  const QColor pen = ToQColor(FColorBorder);
  // A full border starts at one edge of the caption gap and runs round the box to the other,
  // leaving the gap unpainted. Left to right it goes from x = 5 to the corner, down, along the
  // bottom, up the right side and back to 12 + w. Only the left-to-right case with an empty
  // caption draws a closed rectangle along row 0.
  if (FBorder == brFull) {
    const int y = h / 2 + 2;
    if (rtl) {
      DrawPolyline(canvas,
                   {QPoint(W - 15 - w, y), QPoint(0, y), QPoint(0, H - 1), QPoint(W - 1, H - 1),
                    QPoint(W - 1, y), QPoint(W - 7, y)},
                   pen);
    } else if (w > 0) {
      DrawPolyline(canvas,
                   {QPoint(5, y), QPoint(0, y), QPoint(0, H - 1), QPoint(W - 1, H - 1),
                    QPoint(W - 1, y), QPoint(12 + w, y)},
                   pen);
    } else {
      DrawPolyline(
          canvas,
          {QPoint(0, 0), QPoint(W - 1, 0), QPoint(W - 1, H - 1), QPoint(0, H - 1), QPoint(0, 0)},
          pen);
    }
  } else {
    // The top-line style draws only two short segments on row h/2, with no sides and no bottom.
    const int y = h / 2;
    if (rtl) {
      DrawPolyline(canvas, {QPoint(W - 5, y), QPoint(W, y)}, pen);
      DrawPolyline(canvas, {QPoint(1, y), QPoint(W - 12 - w, y)}, pen);
    } else {
      DrawPolyline(canvas, {QPoint(5, y), QPoint(0, y)}, pen);
      DrawPolyline(canvas, {QPoint(W - 1, y), QPoint(12 + w, y)}, pen);
    }
  }

  // AlignAbsolute stops Qt from mirroring AlignLeft or AlignRight a second time once the painter
  // is set to right-to-left.
  int flags = Qt::TextSingleLine | Qt::TextShowMnemonic | Qt::AlignTop | Qt::AlignAbsolute;
  if (rtl) {
    flags |= Qt::AlignRight;
    canvas.setLayoutDirection(Qt::RightToLeft);
  } else {
    flags |= Qt::AlignLeft;
  }
  canvas.setFont(font());
  // A disabled caption is drawn twice, in highlight offset by (1, 1) and then in shadow on top,
  // which gives an embossed look.
  if (isEnabled()) {
    canvas.setPen(palette().color(QPalette::WindowText));
    DrawTextBlock(canvas, caption, flags, FCaption);
  } else {
    canvas.setPen(ToQColor(clBtnHighlight));
    DrawTextBlock(canvas, caption.translated(1, 1), flags, FCaption);
    canvas.setPen(ToQColor(clBtnShadow));
    DrawTextBlock(canvas, caption, flags, FCaption);
  }
}

void ThvGroupBox::paintEvent(QPaintEvent*) {
  // The whole frame is composed here and then drawn to the widget in one call.
  QPixmap buffer(size());
  {
    QPainter canvas(&buffer);
    Paint(canvas);
  }
  QPainter(this).drawPixmap(0, 0, buffer);
}

void ThvGroupBox::moveEvent(QMoveEvent* event) {
  QWidget::moveEvent(event);
  // While transparent, the parent image under the box depends on its position and size, so moving
  // or resizing the box must repaint it.
  if (FTransparent) {
    update();
  }
}

void ThvGroupBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (FTransparent) {
    update();
  }
}

void ThvGroupBox::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // These changes alter the caption's colour, its mirroring or its size, and with them the gap.
  if (event->type() == QEvent::EnabledChange || event->type() == QEvent::LayoutDirectionChange ||
      event->type() == QEvent::FontChange) {
    update();
  }
}

bool ThvGroupBox::event(QEvent* event) {
  if (event->type() == QEvent::Shortcut &&
      static_cast<QShortcutEvent*>(event)->shortcutId() == FShortcutId) {
    // Focuses the box only when it is visible and enabled, but consumes its own shortcut either
    // way; this focus call does not depend on the NoFocus policy.
    if (isVisible() && isEnabled()) {
      setFocus(Qt::ShortcutFocusReason);
    }
    return true;
  }
  return QWidget::event(event);
}
