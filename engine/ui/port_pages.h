// The two pages of the port property sheet: the TNC setup page (model,
// line, KISS-entry commands, ports of the device) and the TNC parameters
// page (channel access and link timing, automatic or manual), each a view
// over its form in engine/setup.
#pragma once

#include <functional>
#include <memory>

#include "common/ui/property_sheet.h"
#include "engine/setup/commands_form.h"
#include "engine/setup/resource_forms.h"
#include "engine/setup/setup_options_form.h"

class QComboBox;
class QLineEdit;
class QCheckBox;
class QRadioButton;
class QPushButton;

namespace kvx::ui {

class SETUPOPTIONS : public TPropertyPageDlg {
 public:
  // source: where the serial ports' resources are looked up (not owned).
  SETUPOPTIONS(std::unique_ptr<setup::SetupOptionsForm> form, setup::PortResourceSource* source);
  void SetupWindow() override;
  int Apply() override;
  setup::SetupOptionsForm& form() { return *form_; }

 private:
  void build();
  void show();
  void take();
  void runResourceDialog(const setup::ResourceRequest& r);

  std::unique_ptr<setup::SetupOptionsForm> form_;
  setup::PortResourceSource* source_;
  bool showing_ = false;
  QComboBox *model_, *subtype_, *port_, *baud_, *device_;
  QLineEdit* buffer_;
  QLineEdit* commands_[3];
  QCheckBox* exitKiss_;
  QRadioButton *single_, *dual_, *quad_;
  QLineEdit* descriptions_[4];
  QLineEdit* kissIds_[4];
  QPushButton* options_;
};

class COMMANDSDIAL : public TPropertyPageDlg {
 public:
  explicit COMMANDSDIAL(std::unique_ptr<setup::CommandsForm> form);
  void SetupWindow() override;
  int Apply() override;
  setup::CommandsForm& form() { return *form_; }

 private:
  void show();
  void take();

  std::unique_ptr<setup::CommandsForm> form_;
  QRadioButton *auto_, *manual_;
  QComboBox* onAir_;
  std::vector<std::pair<QLineEdit*, std::string setup::CommandsForm::*>> fields_;
  QCheckBox *softDcd_, *fullDuplex_;
};

}  // namespace kvx::ui
