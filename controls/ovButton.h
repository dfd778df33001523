// The gradient button of the trap target dialog. It behaves like ThvButton
// except that Space presses it only while ClickOnSpace, the focus frame is
// shown by default, and its caption does not wrap (line breaks in the caption
// still start new lines).
#pragma once

#include "controls/hvButton.h"

class TovButton : public ThvButton {
  Q_OBJECT

 public:
  explicit TovButton(QWidget* parent = nullptr);

  bool ClickOnSpace() const { return FClickOnSpace; }
  void SetClickOnSpace(bool value) { FClickOnSpace = value; }

 protected:
  int Variant() const override { return 1; }
  bool SpaceClicks() const override { return FClickOnSpace; }
  int MeasureFlags() const override;
  int DrawFlags() const override;

 private:
  bool FClickOnSpace = true;
};
