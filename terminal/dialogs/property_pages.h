// The terminal's property sheet "KVXTERMINAL" and its pages, in order:
// CallSign (RADIODIAL), Monitor (MONITORDIAL), Beacon (BEACONDIAL), Remote
// Control (REMOTEDIAL, terminal/dialogs/remote) and Options (OPTIONSDIAL).
//
// Each page is a view over its form (terminal/core/property_forms.h): it
// fills its controls from the form when first shown and, on OK or Apply,
// copies them back and lets the form check and store them; a refusal is
// told and keeps the sheet open on that page. The Monitor page stores the
// monitor flags into the sheet's word; the desktop takes that word (and
// re-reads the file) each time the sheet's pages have all been stored.
#pragma once

#include <QColor>
#include <functional>
#include <optional>
#include <string>

#include "common/ui/property_sheet.h"
#include "terminal/core/property_forms.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kvx::term {

class RemoteControlPage;

// What a Browse button and a colour button open; the sheet gives the
// system dialogs, tests give their own answers.
struct PageChoosers {
  // The open-file dialog starting in dir with the filter at index first
  // preselected; an empty text when nothing was chosen.
  std::function<QString(QWidget* parent, const QString& dir, int first)> file;
  // The colour chooser starting at current, with the button's custom
  // colours (which it may change); nothing when cancelled.
  std::function<std::optional<ColorRef>(QWidget* parent, ColorRef current, CustomColours& custom)>
      colour;
  static PageChoosers system();
};

class RADIODIAL : public TPropertyPageDlg {
 public:
  RADIODIAL(std::string settingsPath, QWidget* parent = nullptr);
  void SetupWindow() override;
  int Apply() override;
  const CallSignForm& form() const { return form_; }

 private:
  std::string path_;
  CallSignForm form_;
  QLineEdit *myCall_, *unCall_, *pacLen_;
  QLineEdit* connect_[12];
};

class MONITORDIAL : public TPropertyPageDlg {
 public:
  // flags: the monitor flags word the page loads and stores.
  MONITORDIAL(std::string settingsPath, int* flags, const PageChoosers& choosers,
              QWidget* parent = nullptr);
  void SetupWindow() override;
  int Apply() override;
  const MonitorForm& form() const { return form_; }

 private:
  void chooseColour(int buttonId);
  void showColours();

  std::string path_;
  int* flags_;
  const PageChoosers& choosers_;
  MonitorForm form_;
  QCheckBox* boxes_[5];
  QCheckBox* oemAnsi_;
  QPushButton *myColor_, *headerColor_;
};

class BEACONDIAL : public TPropertyPageDlg {
 public:
  BEACONDIAL(std::string settingsPath, std::string workDir, const PageChoosers& choosers,
             QWidget* parent = nullptr);
  void SetupWindow() override;
  int Apply() override;
  const BeaconForm& form() const { return form_; }

 private:
  std::string path_, workDir_;
  const PageChoosers& choosers_;
  BeaconForm form_;
  QSpinBox* upDown_;
  QLineEdit *every_, *file_, *qraId_;
  QCheckBox* qra_;
};

class OPTIONSDIAL : public TPropertyPageDlg {
 public:
  OPTIONSDIAL(std::string settingsPath, std::string workDir, const PageChoosers& choosers,
              QWidget* parent = nullptr);
  void SetupWindow() override;
  int Apply() override;
  const OptionsForm& form() const { return form_; }

 private:
  std::string path_, workDir_;
  const PageChoosers& choosers_;
  OptionsForm form_;
  QLineEdit *welcome_, *scroll_;
};

class TerminalPropertySheet : public PropertySheet {
 public:
  // monitorFlags: the desktop's word as the Monitor page starts with it.
  TerminalPropertySheet(const std::string& settingsPath, const std::string& workDir,
                        int monitorFlags, QWidget* parent = nullptr,
                        PageChoosers choosers = PageChoosers::system());
  // The word as the Monitor page stored it (the given one until then).
  int monitorFlags() const { return flags_; }

  RADIODIAL* callSignPage() const { return callSign_; }
  MONITORDIAL* monitorPage() const { return monitor_; }
  BEACONDIAL* beaconPage() const { return beacon_; }
  RemoteControlPage* remotePage() const { return remote_; }
  OPTIONSDIAL* optionsPage() const { return options_; }

 private:
  PageChoosers choosers_;
  int flags_;
  RADIODIAL* callSign_;
  MONITORDIAL* monitor_;
  BEACONDIAL* beacon_;
  RemoteControlPage* remote_;
  OPTIONSDIAL* options_;
};

}  // namespace kvx::term
