// The hardware resource dialogs (serial and printer port resources, the
// DRSI, USCC, PSA, OptoSCC and PetSCC cards, the YAM modem), one view over
// setup::ResourceForm that lays out the fields its dialog has.
#pragma once

#include <QDialog>
#include <memory>

#include "engine/setup/resource_forms.h"

namespace kvx::ui {

class ResourceDialogView : public QDialog {
 public:
  ResourceDialogView(std::unique_ptr<setup::ResourceForm> form, QWidget* parent = nullptr);
  setup::ResourceForm& form() { return *form_; }
  void accept() override;

 private:
  void take();
  std::unique_ptr<setup::ResourceForm> form_;
};

}  // namespace kvx::ui
