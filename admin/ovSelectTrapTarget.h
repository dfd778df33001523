// The modal dialog that asks for one trap target: a host and a UDP port.
// Add starts it fresh ("localhost", 162); Edit fills it from the selected
// target. It validates nothing: an empty host is accepted. Esc cancels;
// neither button is the default. GUI thread only.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

class QLabel;
class ThvEdit;
class ThvGroupBox;
class ThvSpinEditInteger;
class TovButton;

class TSelectTrapTargetDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TSelectTrapTargetDialog(QWidget* parent = nullptr);

  // Sets the caption, shows the dialog modally; true when closed with OK.
  bool Execute(const QString& caption);

  // The host as typed (HostText) and trimmed of blanks as UTF-8 (Host).
  QString HostText() const;
  std::string Host() const;
  void SetHost(const QString& host);
  // The port field's value, held to 1..65535 (a text that is no number reads 1).
  int Port() const;
  void SetPort(int port);

  ThvEdit* editHost() const { return editHost_; }
  ThvSpinEditInteger* spinPort() const { return spinPort_; }
  TovButton* btnOK() const { return btnOK_; }
  TovButton* btnCancel() const { return btnCancel_; }

 private:
  ThvGroupBox* group_;
  ThvEdit* editHost_;
  ThvSpinEditInteger* spinPort_;
  TovButton* btnOK_;
  TovButton* btnCancel_;
};
