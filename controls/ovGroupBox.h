// The group box of the trap target dialog; it behaves and draws exactly like
// ThvGroupBox.
#pragma once

#include "controls/hvGroupBox.h"

class TovGroupBox : public ThvGroupBox {
  Q_OBJECT

 public:
  explicit TovGroupBox(QWidget* parent = nullptr) : ThvGroupBox(parent) {}
};
