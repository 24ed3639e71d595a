// The port list "RadioPort Selection" and the port property sheet that
// follows it: the main window's Properties command.
#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "common/ui/property_sheet.h"
#include "engine/core/live_params.h"
#include "engine/setup/port_list_form.h"
#include "engine/setup/resource_forms.h"
#include "engine/setup/setup_options_form.h"

class QListWidget;

namespace kvx::ui {

class FINDPORT : public QDialog {
 public:
  FINDPORT(std::unique_ptr<setup::PortListForm> form, QWidget* parent = nullptr);
  // The chosen port number, or setup::kNothingChosen.
  int chosen() const { return chosen_; }
  setup::PortListForm& form() { return *form_; }
  void accept() override;
  void reject() override;

 private:
  void fill();
  std::unique_ptr<setup::PortListForm> form_;
  QListWidget* list_;
  int chosen_ = setup::kNothingChosen;
};

// What the property sheet needs of the running engine.
struct EngineSetupContext {
  std::string workDir, mainSettingsPath;
  setup::RunningPorts running;
  setup::CardFamilies cards;
  uint32_t tickMs = 100;
  // The running port's live parameters (nullptr when it does not run).
  std::function<LiveParams*(int)> liveParams;
  setup::PortResourceSource* resources = nullptr;
  setup::AddedCards* added = nullptr;
};

// Builds the sheet "Properties for Port<N+1>" with the TNC setup page on
// the device's main port and the parameters page on port N.
std::unique_ptr<PropertySheet> makePortSheet(const EngineSetupContext& c, int port,
                                             QWidget* parent = nullptr);

// The whole command: the port list, then the sheet; true when the sheet
// was closed with OK (the caller then tells the operator to restart).
// chosenPort gives the port the sheet was for.
bool runPortProperties(const EngineSetupContext& c, QWidget* parent, int* chosenPort = nullptr);

}  // namespace kvx::ui
