/*
 * Measures and draws with ThvButton's text flags minus word wrap, and shows the focus frame.
 */
#include "controls/ovButton.h"

TovButton::TovButton(QWidget* parent) : ThvButton(parent) {
  FShowFocusRect = true;
}

int TovButton::MeasureFlags() const {
  return DrawFlags();
}

int TovButton::DrawFlags() const {
  return ThvButton::DrawFlags() & ~Qt::TextWordWrap;
}
