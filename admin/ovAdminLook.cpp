/*
 * Applies the admin forms' shared look: SetFormLook gives a whole form the control font, black
 * text and a filled background colour, and MakeLabel places a transparent label sized to its text.
 */
#include "admin/ovAdminLook.h"

#include <QPalette>

void SetFormLook(QWidget* form, TColor background) {
  form->setFont(ControlFont());
  QPalette palette = form->palette();
  palette.setColor(QPalette::Window, ToQColor(background));
  palette.setColor(QPalette::WindowText, Qt::black);
  form->setPalette(palette);
  form->setAutoFillBackground(true);
}

QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, Qt::Alignment alignment) {
  auto* label = new QLabel(text, parent);
  label->setFont(ControlFont());
  label->setAlignment(alignment | Qt::AlignTop);
  label->setAttribute(Qt::WA_TranslucentBackground);
  label->adjustSize();
  label->move(x, y);
  return label;
}
