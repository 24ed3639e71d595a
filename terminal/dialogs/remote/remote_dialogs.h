// The access-list editor: the "Remote Control" page of the terminal's
// property sheet (REMOTEDIAL) and the "Remote Entry" dialog (REMOTEENTRY)
// that fills one record. The page is a view over AccessListForm: it lists
// the stations of USERS/USERS.RMT with their hello texts, adds, edits and
// deletes entries, and when the sheet is confirmed writes the list back if
// anything changed.
#pragma once

#include <QDialog>
#include <string>

#include "common/ui/property_sheet.h"
#include "terminal/core/remote/access_list_form.h"

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace kvx::term {

class RemoteEntryDialog : public QDialog {
 public:
  explicit RemoteEntryDialog(QWidget* parent = nullptr);
  void setEntry(const QString& call, const QString& hello);
  QString call() const;
  QString hello() const;

 private:
  QLineEdit *call_, *hello_;
};

class RemoteControlPage : public TPropertyPageDlg {
 public:
  // workDir: where USERS/USERS.RMT lies.
  explicit RemoteControlPage(std::string workDir, QWidget* parent = nullptr);

  void SetupWindow() override;
  int Apply() override;

  const remote::AccessListForm& form() const { return form_; }
  QTreeWidget* list() const { return list_; }
  QPushButton* addButton() const { return add_; }
  QPushButton* editButton() const { return edit_; }
  QPushButton* deleteButton() const { return delete_; }

 private:
  void fill(int select);
  int selected() const;
  void addEntry();
  void editEntry();
  void deleteEntry();
  // The Remote Entry dialog: false when cancelled.
  bool askEntry(QString& call, QString& hello);

  std::string workDir_;
  remote::AccessListForm form_;
  QTreeWidget* list_;
  QPushButton *add_, *edit_, *delete_;
};

}  // namespace kvx::term
