/*
 * A frameless QLineEdit that paints its own frame over the base painting: rings in the flat
 * colour, and optionally a one-pixel border in the border colour whose outer corners show the
 * parent's background. AdjustClientArea sets the vertical text margins so a 13-pixel line sits
 * centred, and paintEvent fills the rows between its rings and those margins. When advanced
 * colours are on, the focused and border colours are derived from the flat colour, and the
 * parent-colour mode is switched along with them. Text changes reach OnChange only while the field
 * has the focus, either at once or FDelay milliseconds after the last change. A press that focused
 * the field can select all its text on release.
 */
#include "controls/hvEditUnit.h"

#include <QEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

ThvCustomEdit::ThvCustomEdit(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  setAutoFillBackground(true);
  setFont(ControlFont());
  resize(121, 19);
  ApplyColors();
  AdjustClientArea();
  connect(this, &QLineEdit::textChanged, this, [this] { Change(); });
  // Set last, so changeEvent ignores the FontChange that setFont raised above and the starting
  // size of 121 by 19 stands.
  FConstructed = true;
}

ThvCustomEdit::~ThvCustomEdit() = default;

// ---- Colours ----

TColor ThvCustomEdit::ParentBackColor() const {
  // With the parent-colour mode on, the parent's live background is read; otherwise the stored
  // colour is used.
  const QWidget* parent = parentWidget();
  if (FParentColor && parent != nullptr) {
    return FromQColor(parent->palette().color(parent->backgroundRole()));
  }
  return FParentBackColor;
}

void ThvCustomEdit::ApplyColors() {
  QPalette pal = palette();
  // QLineEdit fills its background from the Base role, so the flat colour becomes the field's
  // face.
  pal.setColor(QPalette::Base, ToQColor(FColorFlat));
  setPalette(pal);
  update();
}

void ThvCustomEdit::SetColorFlat(TColor color) {
  // Setting a flat colour always ends the parent-colour mode, so the call repaints even with the
  // same colour when that mode was on.
  const bool changed = FColorFlat != color || FParentColor;
  FColorFlat = color;
  FParentColor = false;
  if (changed) {
    ApplyColors();
  }
}

void ThvCustomEdit::SetColorBorder(TColor color) {
  if (FColorBorder != color) {
    FColorBorder = color;
    update();
  }
}

void ThvCustomEdit::SetColorFocused(TColor color) {
  if (FColorFocused != color) {
    FColorFocused = color;
    update();
  }
}

void ThvCustomEdit::SetParentColor(bool value) {
  if (FParentColor == value) {
    return;
  }
  FParentColor = value;
  if (value && parentWidget() != nullptr) {
    // A snapshot of the parent's colour, kept for the corners after the mode is switched off
    // again.
    FParentBackColor = ParentBackColor();
  }
  update();
}

void ThvCustomEdit::DeriveColors() {
  // A percentage of 0 keeps the current colour, since it serves as DeriveAdvColor's fallback;
  // focused is lighter and border darker than the flat colour.
  FColorFocused = DeriveAdvColor(FColorFlat, FColorFocused, FAdvColorFocused, false);
  FColorBorder = DeriveAdvColor(FColorFlat, FColorBorder, FAdvColorBorder, true);
}

void ThvCustomEdit::DeriveAndRepaint(bool changed) {
  const TColor focused = FColorFocused, border = FColorBorder;
  if (FUseAdvColors) {
    DeriveColors();
  }
  // Repaints when the caller reports a change or when the derivation moved either colour.
  if (changed || focused != FColorFocused || border != FColorBorder) {
    update();
  }
}

void ThvCustomEdit::SetUseAdvColors(bool value) {
  const bool changed = FUseAdvColors != value;
  FUseAdvColors = value;
  // Advanced colours and the parent-colour mode are switched on and off together.
  SetParentColor(value);
  DeriveAndRepaint(changed);
}

void ThvCustomEdit::SetAdvColorFocused(TAdvColors value) {
  const bool changed = FAdvColorFocused != value;
  FAdvColorFocused = value;
  // A new percentage counts as a change only while advanced colours are on; otherwise no colour is
  // derived and nothing repaints.
  DeriveAndRepaint(changed && FUseAdvColors);
}

void ThvCustomEdit::SetAdvColorBorder(TAdvColors value) {
  const bool changed = FAdvColorBorder != value;
  FAdvColorBorder = value;
  DeriveAndRepaint(changed && FUseAdvColors);
}

void ThvCustomEdit::SetDrawBorder(bool value) {
  if (FDrawBorder != value) {
    FDrawBorder = value;
    update();
  }
}

void ThvCustomEdit::SetAlignment(TAlignment value) {
  if (FAlignment == value) {
    return;
  }
  FAlignment = value;
  Qt::Alignment align = Qt::AlignLeft;
  if (value == taRightJustify) {
    align = Qt::AlignRight;
  } else if (value == taCenter) {
    align = Qt::AlignHCenter;
  }
  // The vertical alignment always stays centred; only the horizontal part follows the value.
  setAlignment(align | Qt::AlignVCenter);
}

// ---- Client area and border ----

QRect ThvCustomEdit::ClientRect() const {
  return QRect(3, FVertInset, width() - 6, height() - 2 * FVertInset);
}

void ThvCustomEdit::AdjustClientArea() {
  // For height 19 the inset is (19 - 13) / 2 = 3, for 25 it is 6, and for 14 it would be 0, raised
  // to 1.
  FVertInset = std::max((height() - 13) / 2, 1);
  setTextMargins(3, FVertInset, 3 + ExtraRightMargin(), FVertInset);
}

void ThvCustomEdit::resizeEvent(QResizeEvent* event) {
  QLineEdit::resizeEvent(event);
  AdjustClientArea();
}

void ThvCustomEdit::showEvent(QShowEvent* event) {
  QLineEdit::showEvent(event);
  AdjustClientArea();
}

void ThvCustomEdit::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  QPainter p(this);
  const QColor flat = ToQColor(FColorFlat);
  const QColor border = ToQColor(FColorBorder);
  auto frame = [&](int l, int t, int r, int b) {  // r and b exclusive
    if (r - l <= 0 || b - t <= 0) {
      return;
    }
    p.fillRect(QRect(l, t, r - l, 1), flat);
    p.fillRect(QRect(l, b - 1, r - l, 1), flat);
    p.fillRect(QRect(l, t, 1, b - t), flat);
    p.fillRect(QRect(r - 1, t, 1, b - t), flat);
  };
  int L = 0, T = 0, R = width(), B = height();
  // The border takes the outermost ring, its corner pixels repaint in the parent's colour, two
  // flat rings follow, and the inner corners at inset 1 are painted in the border colour
  // afterwards to round the corner.
  if (FDrawBorder) {
    const QColor corner = ToQColor(ParentBackColor());
    for (const QPoint& c :
         {QPoint(L, T), QPoint(R - 1, T), QPoint(L, B - 1), QPoint(R - 1, B - 1)}) {
      p.fillRect(QRect(c, QSize(1, 1)), corner);
    }
    p.fillRect(QRect(L + 1, T, R - L - 2, 1), border);
    p.fillRect(QRect(R - 1, T + 1, 1, B - T - 2), border);
    p.fillRect(QRect(L + 1, B - 1, R - L - 2, 1), border);
    p.fillRect(QRect(L, T + 1, 1, B - T - 2), border);
    ++L, ++T, --R, --B;
    frame(L, T, R, B);
    ++L, ++T, --R, --B;
    frame(L, T, R, B);
    for (const QPoint& c : {QPoint(1, 1), QPoint(width() - 2, 1), QPoint(1, height() - 2),
                            QPoint(width() - 2, height() - 2)}) {
      p.fillRect(QRect(c, QSize(1, 1)), border);
    }
  } else {
    for (int i = 0; i < 3; ++i) {
      frame(L, T, R, B);
      if (i < 2) {
        // Without a border three flat rings are drawn; the bounds stop at inset 2 so both branches
        // leave the same bounds for the loop below.
        ++L, ++T, --R, --B;
      }
    }
  }
  // Rows between the rings and the centred text.
  for (int i = 0; i < FVertInset - 3; ++i) {
    ++T, --B;
    frame(L, T, R, B);
  }
}

void ThvCustomEdit::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::FontChange && FConstructed) {
    // The height follows the new font: 13 + 6 = 19 for the control font; the resize then reaches
    // AdjustClientArea through resizeEvent.
    resize(width(), TextHeight(font()) + 6);
  }
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange) {
    // The corners and the parent-colour mode depend on the parent and the palette, so either
    // change needs a repaint.
    update();
  }
}

// ---- Behaviour ----

void ThvCustomEdit::Clear() {
  // A hidden or disabled field keeps its text.
  if (isVisible() && isEnabled()) {
    clear();
  }
}

void ThvCustomEdit::CommitChange() {
  if (OnCommitChange) {
    OnCommitChange(this);
  }
}

void ThvCustomEdit::Change() {
  // Changes made by code while another control has the focus stay quiet.
  if (!hasFocus() || !OnChange) {
    return;
  }
  if (FDelay == 0) {
    OnChange(this);
    return;
  }
  // Built on first use; each change restarts it, so OnChange fires once, FDelay milliseconds after
  // the last change.
  if (FChangeTimer == nullptr) {
    FChangeTimer = std::make_unique<QTimer>();
    FChangeTimer->setSingleShot(true);
    connect(FChangeTimer.get(), &QTimer::timeout, this, &ThvCustomEdit::ChangeTimerExpired);
  }
  FChangeTimer->stop();
  FChangeTimer->setInterval(FDelay);
  FChangeTimer->start();
}

void ThvCustomEdit::ChangeTimerExpired() {
  // The timer goes before the notification, whatever the focus is by now.
  FChangeTimer.release()->deleteLater();
  if (OnChange) {
    OnChange(this);
  }
}

void ThvCustomEdit::focusInEvent(QFocusEvent* event) {
  // A click into an unfocused field focuses it just before the press arrives,
  // while the same input event is being delivered. A press that went to a
  // child (the buttons of a spin field) or nowhere never comes: the mark
  // lapses once control is back in the event loop.
  FFocusedByClick = event->reason() == Qt::MouseFocusReason;
  if (FFocusedByClick) {
    QTimer::singleShot(0, this, [this] { FFocusedByClick = false; });
  }
  QLineEdit::focusInEvent(event);
}

void ThvCustomEdit::mousePressEvent(QMouseEvent* event) {
  // Only the press that gave the field its focus counts; clearing the mark keeps later presses
  // from counting.
  FActivatedByClick = FSelectOnEnter && FFocusedByClick;
  FFocusedByClick = false;
  QLineEdit::mousePressEvent(event);
}

void ThvCustomEdit::mouseReleaseEvent(QMouseEvent* event) {
  QLineEdit::mouseReleaseEvent(event);
  // A click is a left press released over the field.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
    return;
  }
  if (FSelectOnEnter && FActivatedByClick) {
    // Selecting after the base handlers have placed the cursor for this click leaves the whole
    // text selected.
    selectAll();
  }
  if (OnClick) {
    OnClick(this);
  }
}
