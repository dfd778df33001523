/*
 * Builds the fixed-size host-and-port dialog. The constructor places each control at fixed pixel
 * positions, limits the port, sets the button results and tab order, and seeds the defaults.
 * Execute sets the caption, centres the dialog over its owner and runs the modal loop; afterwards
 * HostText, Host and Port read the widgets.
 */
#include "admin/ovSelectTrapTarget.h"

#include <QLabel>

#include "admin/MainUnit.h"
#include "admin/ovAdminLook.h"
#include "controls/hvEditUnit.h"
#include "controls/hvGroupBox.h"
#include "controls/hvSpinEditUnit.h"
#include "controls/ovButton.h"
#include "platform/text/ovText.h"

namespace {

constexpr TColor kDialogBackground = 0x939393;

}  // namespace

TSelectTrapTargetDialog::TSelectTrapTargetDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Select"));
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                 Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(277, 131);
  SetFormLook(this, kDialogBackground);

  group_ = new ThvGroupBox(this);
  group_->setGeometry(6, 6, 265, 89);
  MakeLabel(group_, QStringLiteral("Host:"), 30, 24, Qt::AlignRight);
  editHost_ = new ThvEdit(group_);
  editHost_->setGeometry(62, 20, 176, 21);
  editHost_->SetSelectOnEnter(false);
  MakeLabel(group_, QStringLiteral("Port:"), 32, 56, Qt::AlignRight);
  spinPort_ = new ThvSpinEditInteger(group_);
  spinPort_->setGeometry(62, 53, 67, 20);
  // The range matches UDP port numbers, so Port never returns 0 or anything above 65535.
  spinPort_->SetMinValue(1);
  spinPort_->SetMaxValue(65535);

  btnOK_ = MakeButton<TovButton>(this, QStringLiteral("&OK"), QRect(112, 99, 76, 24));
  btnOK_->SetModalResult(mrOk);
  btnCancel_ = MakeButton<TovButton>(this, QStringLiteral("&Cancel"), QRect(194, 99, 76, 24));
  btnCancel_->SetModalResult(mrCancel);
  btnCancel_->SetCancel(true);
  setTabOrder(editHost_, spinPort_);
  setTabOrder(spinPort_, btnOK_);
  setTabOrder(btnOK_, btnCancel_);

  // The defaults are set only after both widgets exist; Edit overwrites them through SetHost and
  // SetPort before Execute.
  SetHost(QStringLiteral("localhost"));
  SetPort(162);
}

bool TSelectTrapTargetDialog::Execute(const QString& caption) {
  setWindowTitle(caption);
  if (parentWidget() != nullptr) {
    const QRect owner = parentWidget()->window()->frameGeometry();
    // Centres the dialog on the owner's frame: for an owner centred at (400, 300), the 277x131
    // dialog has rect().center() of (138, 65), so it moves to (262, 235).
    move(owner.center() - rect().center());
  }
  editHost_->setFocus();
  return exec() == mrOk;
}

QString TSelectTrapTargetDialog::HostText() const {
  return editHost_->text();
}

std::string TSelectTrapTargetDialog::Host() const {
  // Blanks are trimmed in UTF-16 before the conversion to UTF-8.
  return WideToUtf8(TrimBlanks(HostText().toStdU16String()));
}

void TSelectTrapTargetDialog::SetHost(const QString& host) {
  editHost_->setText(host);
}

int TSelectTrapTargetDialog::Port() const {
  return spinPort_->Value();
}

void TSelectTrapTargetDialog::SetPort(int port) {
  spinPort_->SetValue(port);
}
