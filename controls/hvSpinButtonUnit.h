// The up-and-down button pair of spin fields, and the repeating speed button
// it is made of. Holding a button steps once after 400 ms, then every 100 ms
// while the pointer stays on it, and once more on release inside. A repeat
// whose click handler throws ends the repeats; the exception goes no further.
// GUI thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include "controls/hvSpeedButtonUnit.h"

class QTimer;

class TTimerSpeedButton : public ThvSpeedButton {
  Q_OBJECT

 public:
  static constexpr int kFirstRepeatMs = 400;
  static constexpr int kRepeatMs = 100;

  explicit TTimerSpeedButton(QWidget* parent = nullptr);

  bool RepeatOnHold() const { return FRepeatOnHold; }
  void SetRepeatOnHold(bool value) { FRepeatOnHold = value; }
  // Marks the focused button of its spin button; changes no drawing.
  bool FocusMark() const { return FFocusMark; }
  void SetFocusMark(bool value) { FFocusMark = value; }
  // Made on the first press with RepeatOnHold; none before.
  QTimer* RepeatTimer() const { return FRepeatTimer; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void TimerExpired();

  QTimer* FRepeatTimer = nullptr;  // child of the button
  bool FFocusMark = false;
  bool FRepeatOnHold = false;
};

class ThvSpinButton : public QWidget {
  Q_OBJECT

 public:
  explicit ThvSpinButton(QWidget* parent = nullptr);

  TTimerSpeedButton* UpButton() const { return FUpButton; }
  TTimerSpeedButton* DownButton() const { return FDownButton; }
  TTimerSpeedButton* FocusedButton() const { return FFocusedButton; }

  // A null image restores the default arrow.
  QImage UpGlyph() const { return FUpButton->Glyph(); }
  void SetUpGlyph(const QImage& glyph);
  QImage DownGlyph() const { return FDownButton->Glyph(); }
  void SetDownGlyph(const QImage& glyph);
  TNumGlyphs UpNumGlyphs() const { return FUpButton->NumGlyphs(); }
  void SetUpNumGlyphs(TNumGlyphs value) { FUpButton->SetNumGlyphs(value); }
  TNumGlyphs DownNumGlyphs() const { return FDownButton->NumGlyphs(); }
  void SetDownNumGlyphs(TNumGlyphs value) { FDownButton->SetNumGlyphs(value); }

  // The control that takes the focus when a button is pressed; not owned.
  QWidget* FocusControl() const { return FFocusControl; }
  void SetFocusControl(QWidget* control) { FFocusControl = control; }

  // Makes `button` the focused one (only while the spin button takes part in
  // tabbing).
  void SetFocusBtn(TTimerSpeedButton* button);

  // The default 5 x 5 arrows on their olive transparent colour.
  static QImage DefaultUpGlyph();
  static QImage DefaultDownGlyph();

  TSpeedNotifyEvent OnUpClick;
  TSpeedNotifyEvent OnDownClick;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ArrangeButtons();
  void BtnClick(QObject* sender);
  void BtnMouseDown(QObject* sender, Qt::MouseButton button);
  TTimerSpeedButton* MakeButton();
  bool TakesPartInTabbing() const { return focusPolicy() & Qt::TabFocus; }

  TTimerSpeedButton* FUpButton;
  TTimerSpeedButton* FDownButton;
  TTimerSpeedButton* FFocusedButton;
  QPointer<QWidget> FFocusControl;
};
