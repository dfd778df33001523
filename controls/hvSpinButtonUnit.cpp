/*
 * TTimerSpeedButton adds press-and-hold repeat to the speed button. A left press starts a timer
 * that waits kFirstRepeatMs, then ticks every kRepeatMs and clicks on each tick while the button
 * is held with the pointer on it; release stops the timer. ThvSpinButton owns two such buttons
 * with drawn arrow glyphs and routes their clicks to OnUpClick or OnDownClick by sender. On a left
 * press it hands keyboard focus to FFocusControl or takes it itself, and a focus mark on one of
 * the two buttons picks which one Space acts on.
 */
#include "controls/hvSpinButtonUnit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>

// ---- TTimerSpeedButton ----

TTimerSpeedButton::TTimerSpeedButton(QWidget* parent) : ThvSpeedButton(parent) {}

// The base press runs first, so the state and drag flag that TimerExpired reads are already set.
void TTimerSpeedButton::mousePressEvent(QMouseEvent* event) {
  ThvSpeedButton::mousePressEvent(event);
  if (!FRepeatOnHold || event->button() != Qt::LeftButton || !isEnabled()) {
    return;
  }
  // The timer is created on the first repeat press, owned by the button, and reused afterwards.
  if (FRepeatTimer == nullptr) {
    FRepeatTimer = new QTimer(this);
    connect(FRepeatTimer, &QTimer::timeout, this, &TTimerSpeedButton::TimerExpired);
  }
  // Every press restarts the cycle with the longer first delay.
  FRepeatTimer->setInterval(kFirstRepeatMs);
  FRepeatTimer->start();
}

void TTimerSpeedButton::mouseReleaseEvent(QMouseEvent* event) {
  ThvSpeedButton::mouseReleaseEvent(event);
  // Stays null until a press has started repeating.
  if (FRepeatTimer != nullptr) {
    FRepeatTimer->stop();
  }
}

void TTimerSpeedButton::TimerExpired() {
  // After the first tick the timer switches to the steady interval. While the pointer is off the
  // button it keeps ticking without clicking, and clicks resume when the pointer comes back.
  FRepeatTimer->setInterval(kRepeatMs);
  // Repeats only while the button is held and the pointer is on it.
  if (State() == StateDown && Dragging()) {
    // An exception must not travel into the event loop, which cannot carry
    // it: a failed step ends the repeats, and the failure stops here.
    try {
      Click();
    } catch (...) {
      FRepeatTimer->stop();
    }
  }
}

// ---- ThvSpinButton ----

namespace {

// Draws a 5x5 arrow in black on olive, the colour the speed button treats as see-through. Pointing
// up gives row 1 = x 2, row 2 = x 1..3, row 3 = x 0..4, and rows 0 and 4 stay olive.
QImage Arrow(bool up) {
  QImage image(5, 5, QImage::Format_RGB32);
  image.fill(QColor(128, 128, 0));
  // Rows 1 to 3: 1, 3, 5 pixels pointing up; 5, 3, 1 pointing down.
  for (int row = 0; row < 3; ++row) {
    const int half = up ? row : 2 - row;
    for (int x = 2 - half; x <= 2 + half; ++x) {
      image.setPixel(x, 1 + row, qRgb(0, 0, 0));
    }
  }
  return image;
}

}  // namespace

QImage ThvSpinButton::DefaultUpGlyph() {
  return Arrow(true);
}
QImage ThvSpinButton::DefaultDownGlyph() {
  return Arrow(false);
}

ThvSpinButton::ThvSpinButton(QWidget* parent) : QWidget(parent) {
  // Opaque painting is declared because paintEvent fills the whole rect.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setBackgroundRole(QPalette::Base);  // the buttons take the field's colour
  setFocusPolicy(Qt::NoFocus);
  FUpButton = MakeButton();
  FDownButton = MakeButton();
  // An empty image selects the default arrow glyph and its layout.
  SetUpGlyph(QImage());
  SetDownGlyph(QImage());
  // The up button holds the focus mark at first.
  FFocusedButton = FUpButton;
  resize(21, 10);
  ArrangeButtons();
}

TTimerSpeedButton* ThvSpinButton::MakeButton() {
  auto* button = new TTimerSpeedButton(this);
  button->SetRepeatOnHold(true);
  button->OnClick = [this](QObject* sender) { BtnClick(sender); };
  // The sender is kept in both forwarded events, so BtnClick and BtnMouseDown can tell the two
  // buttons apart.
  button->OnMouseDown = [this](QObject* sender, Qt::MouseButton b, const QPoint&) {
    BtnMouseDown(sender, b);
  };
  button->show();
  return button;
}

void ThvSpinButton::SetUpGlyph(const QImage& glyph) {
  // A supplied glyph replaces only the image: SetGlyph derives the count from the strip, and
  // margin and layout stay as they were.
  if (!glyph.isNull()) {
    FUpButton->SetGlyph(glyph);
    return;
  }
  FUpButton->SetGlyph(DefaultUpGlyph());
  FUpButton->SetNumGlyphs(1);
  FUpButton->SetMargin(2);
  FUpButton->SetLayout(fblGlyphTop);
}

void ThvSpinButton::SetDownGlyph(const QImage& glyph) {
  if (!glyph.isNull()) {
    FDownButton->SetGlyph(glyph);
    return;
  }
  FDownButton->SetGlyph(DefaultDownGlyph());
  FDownButton->SetNumGlyphs(1);
  FDownButton->SetMargin(2);
  FDownButton->SetLayout(fblGlyphBottom);
}

void ThvSpinButton::ArrangeButtons() {
  // Side by side, overlapping by one pixel column.
  FUpButton->setGeometry(0, 0, 11, height());
  FDownButton->setGeometry(10, 0, 11, height());
}

void ThvSpinButton::paintEvent(QPaintEvent*) {
  // Only what the two buttons leave free (the last column) shows this.
  QPainter(this).fillRect(rect(), palette().color(backgroundRole()));
}

void ThvSpinButton::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ArrangeButtons();
}

void ThvSpinButton::BtnClick(QObject* sender) {
  // Unset handlers are skipped, and clicks from any other sender are ignored.
  if (sender == FUpButton && OnUpClick) {
    OnUpClick(this);
  } else if (sender == FDownButton && OnDownClick) {
    OnDownClick(this);
  }
}

void ThvSpinButton::BtnMouseDown(QObject* sender, Qt::MouseButton button) {
  // Only a left press moves the mark or the focus.
  if (button != Qt::LeftButton) {
    return;
  }
  SetFocusBtn(static_cast<TTimerSpeedButton*>(sender));
  QWidget* control = FFocusControl;
  // FFocusControl takes the focus if it accepts tab focus, is visible and enabled, and lacks
  // focus; only otherwise does the spin button focus itself.
  if (control != nullptr && (control->focusPolicy() & Qt::TabFocus) && control->isVisible() &&
      control->isEnabled() && !control->hasFocus()) {
    control->setFocus(Qt::MouseFocusReason);
    return;
  }
  if (TakesPartInTabbing() && !hasFocus() && isVisible() && isEnabled()) {
    setFocus(Qt::MouseFocusReason);
  }
}

void ThvSpinButton::SetFocusBtn(TTimerSpeedButton* button) {
  // Nothing changes for the button that already holds the mark, or while the spin button is out of
  // tabbing, hidden or disabled.
  if (!TakesPartInTabbing() || !isVisible() || !isEnabled() || button == FFocusedButton) {
    return;
  }
  FFocusedButton->SetFocusMark(false);
  FFocusedButton = button;
  // The mark is drawn on the new button only while the spin button has focus; otherwise it waits
  // for focusInEvent.
  if (hasFocus()) {
    FFocusedButton->SetFocusMark(true);
    FFocusedButton->update();
  }
}

void ThvSpinButton::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space:
      FFocusedButton->Click();
      break;
    // The arrow keys move the mark to their button before clicking it, so a later Space acts on
    // the same button.
    case Qt::Key_Up:
      SetFocusBtn(FUpButton);
      FUpButton->Click();
      break;
    case Qt::Key_Down:
      SetFocusBtn(FDownButton);
      FDownButton->Click();
      break;
    default:
      QWidget::keyPressEvent(event);
  }
}

void ThvSpinButton::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  // The mark shows only while focused, and the update repaints the button at once.
  FFocusedButton->SetFocusMark(true);
  FFocusedButton->update();
}

void ThvSpinButton::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  FFocusedButton->SetFocusMark(false);
  FFocusedButton->update();
}
