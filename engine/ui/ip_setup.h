// The windows that set up IP over radio, each a view over its form in
// engine/setup/ip_forms.h and route_forms.h:
//
//   DIALUPDIALOG  "DialUp <>AX25 Setup": the TCP/IP adapter, the dial-up
//                 adapter or no IP at all, with the chosen adapter's values
//   ROUTERDIAL    "Setup Routes": the route table routes.bin
//   NEWROUTEDIAL  "Add New Route Port": one route, new or edited
//   SelectWizard  "Wizzard Selection (KVXPE)": what to set up
//   TCPIP1..5     the pages of the "DialUp SetUp Wizzard"
//
// The route dialogs' controls have no ids of their own in the dialog
// rules; they carry these: list 101, "New Route" 102, "Edit Route" 103,
// "Delete Route" 104, OK 1; in the new route dialog the port list 101 and
// the octets 102 to 105.
#pragma once

#include <QDialog>
#include <array>
#include <memory>

#include "common/ui/property_sheet.h"
#include "engine/setup/ip_forms.h"
#include "engine/setup/route_forms.h"

class QComboBox;
class QLineEdit;
class QRadioButton;
class QCheckBox;
class QTreeWidget;

namespace kvx::ui {

// What the IP windows need of the running engine.
struct IpSetupContext {
  setup::DialupFiles files;
  setup::RunningPorts running;
  setup::AdapterEntry* adapter = nullptr;  // not owned
};

class ROUTERDIAL : public QDialog {
 public:
  enum Id { kList = 101, kNew = 102, kEdit = 103, kDelete = 104 };
  // store: the route table (not owned); ports: the new route dialog's list.
  ROUTERDIAL(setup::RouteStore& store, std::vector<std::string> ports, QWidget* parent = nullptr);
  setup::RouteListForm& form() { return form_; }
  void accept() override;

  // The buttons' actions (tests call them as the buttons do).
  void newRoute();
  void editRoute();
  void deleteRoute();

 private:
  void fill();
  void runRouteDialog(long offset);
  setup::RouteStore& store_;
  std::vector<std::string> ports_;
  setup::RouteListForm form_;
  QTreeWidget* list_;
};

class NEWROUTEDIAL : public QDialog {
 public:
  NEWROUTEDIAL(setup::RouteStore& store, long offset, std::vector<std::string> ports,
               QWidget* parent = nullptr);
  setup::NewRouteForm& form() { return form_; }
  void accept() override;

 private:
  setup::NewRouteForm form_;
  QComboBox* ports_;
  std::array<QLineEdit*, 4> octets_;
};

class DIALUPDIALOG : public QDialog {
 public:
  DIALUPDIALOG(const IpSetupContext& c, QWidget* parent = nullptr);
  setup::TcpipSetupForm& form() { return form_; }
  void accept() override;
  // "Setup Routes".
  void setupRoutes();

 private:
  void choose(setup::TcpipSetupForm::Mode m);
  void showForm();
  void take();

  IpSetupContext context_;
  setup::TcpipSetupForm form_;
  bool showing_ = false;
  QRadioButton *tcpip_, *dialup_, *none_;
  QComboBox* port_;
  QLineEdit *myCall_, *serverCall_, *pacLen_;
  std::array<QLineEdit*, 4> myIp_, serverIp_;
  QCheckBox* passAll_;
};

class SelectWizard : public QDialog {
 public:
  explicit SelectWizard(QWidget* parent = nullptr);
  // 1 to 4 for the choices, setup::kNothingChosen when none was made.
  int chosen() const { return chosen_; }
  void accept() override;
  void reject() override;

 private:
  std::array<QRadioButton*, 4> choices_;
  int chosen_ = setup::kNothingChosen;
};

class TCPIP1 : public TPropertyPageDlg {
 public:
  TCPIP1();
};

class TCPIP3 : public TPropertyPageDlg {
 public:
  explicit TCPIP3(const setup::DialupFiles& files);
  void SetupWindow() override;
  int WizNext() override;
  setup::WizardAddressPage& form() { return form_; }

 private:
  setup::WizardAddressPage form_;
  QLineEdit *myCall_, *serverCall_;
  std::array<QLineEdit*, 4> myIp_, serverIp_;
};

class TCPIP4 : public TPropertyPageDlg {
 public:
  TCPIP4(const setup::DialupFiles& files, const setup::RunningPorts& running);
  void SetupWindow() override;
  int WizNext() override;

 private:
  setup::WizardPortPage form_;
  QComboBox* port_;
};

class TCPIP5 : public TPropertyPageDlg {
 public:
  explicit TCPIP5(const setup::DialupFiles& files);
  int SetActive() override;
  int WizFinish() override;

 private:
  setup::DialupFiles files_;
};

// The wizard sheet "DialUp SetUp Wizzard" with its four pages.
std::unique_ptr<PropertySheet> makeDialupWizard(const IpSetupContext& c, QWidget* parent = nullptr);

// The main window's Wizzards command: the selection, then what was chosen.
void runWizards(const IpSetupContext& c, QWidget* parent);

}  // namespace kvx::ui
