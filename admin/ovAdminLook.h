// The look shared by the admin window and its dialog: the control font on a
// plain background colour, labels, and the gradient buttons' colours.
#pragma once

#include <QLabel>
#include <QRect>
#include <QString>

#include "controls/hvControlUtilities.h"

// The control font and a background of `background` for a whole form.
void SetFormLook(QWidget* form, TColor background);

// A label sized to its text with its top-left corner at (x, y).
QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y,
                  Qt::Alignment alignment = Qt::AlignLeft);

// A gradient button with the forms' colours: border #575757, face from
// #D1D1D1 to #929292, black text when pressed, hot tracking, the parent's
// colour.
template <class Button>
Button* MakeButton(QWidget* parent, const QString& caption, const QRect& geometry) {
  auto* button = new Button(parent);
  button->SetCaption(caption);
  button->setGeometry(geometry);
  button->SetBorderColor(0x575757);
  button->SetGradientTop(0xD1D1D1);
  button->SetGradientBottom(0x929292);
  button->SetUseDownGradient(false);
  button->SetDownFontColor(clBlack);
  button->SetHotTrack(true);
  button->SetParentColor(true);
  button->SetFocusEnabled(true);
  return button;
}
