/*
 * Supplies the table of TNC and card models and answers two questions about a stored TYPE.
 * findModel() turns the text into a table position, while typeHasResourceDialog() asks the port
 * code for the kind and does not consult the table, so the two can judge the same text
 * differently. The command sets are shared between rows, and a change to one reaches each model
 * that uses it.
 */
#include "engine/setup/tnc_models.h"

#include <strings.h>

#include <string>

#include "engine/ports/port_settings.h"

namespace kvx::setup {

namespace {

// For the rows that open a hardware dialog, and for sub types a serial TNC has no commands for.
constexpr KissCommands kEmpty{{"", "", ""}};
constexpr KissCommands kKissOnRestart{{"", "KISS ON", "RESTART"}};
constexpr KissCommands kCaretK{{"", "", "^@K"}};
constexpr KissCommands kKamKiss{{"XKCH OFF", "INTFACE KISS", "RESET"}};
constexpr KissCommands kKamXkiss{{"XKCH ON", "INTFACE XKISS", "RESET"}};
constexpr KissCommands kKissMode{{"", "KISSMODE ON", "RESET"}};
constexpr KissCommands kKiss11{{"", "", "KISS 11"}};

using R = ResourceDialog;
constexpr int S = 0;   // sets KISS Simple
constexpr int X = 1;   // sets XKISS
constexpr int K = -1;  // keeps the operator's sub type

// Gives a row the same commands for all three sub types. It expands to the array's own braces, so
// it can stand inside a row's initializer.
#define SAME(c) \
  { c, c, c }
// clang-format off
}  // namespace

// kAliases refers to rows by position, so moving one or inserting another above position 8 means
// changing the aliases too. kModelCount must match as well: an extra row does not compile, and a
// missing one leaves a null name for findModel() to pass to strcasecmp.
const std::array<TncModel, kModelCount> kTncModels = {{
    {"TAPR TNC2",          1, {kKissOnRestart, kEmpty, kEmpty}, K, R::None, 0},
    {"QQ8HST TNC2",        1, {kCaretK, kEmpty, kCaretK},       K, R::None, 0},
    {"NORD><LINK TNC2",    1, {kCaretK, kEmpty, kCaretK},       K, R::None, 0},
    {"KAM",                2, SAME(kKamKiss),                   S, R::None, 0},
    {"KAM+",               2, SAME(kKamXkiss),                  X, R::None, 0},
    {"KPC9612",            2, SAME(kKamXkiss),                  X, R::None, 0},
    {"KPC9612+",           2, SAME(kKamXkiss),                  X, R::None, 0},
    {"KPC3",               1, SAME(kKissMode),                  S, R::None, 0},
    {"KPC3+",              1, SAME(kKamXkiss),                  X, R::None, 0},
    {"KPC2ver3",           1, SAME(kKamXkiss),                  X, R::None, 0},
    {"KPC2",               1, SAME(kKissMode),                  S, R::None, 0},
    {"KPC4ver3",           2, SAME(kKamXkiss),                  X, R::None, 0},
    {"KPC4",               2, SAME(kKissMode),                  S, R::None, 0},
    {"KPC2400ver3",        1, SAME(kKamXkiss),                  X, R::None, 0},
    {"KPC2400",            1, SAME(kKissMode),                  S, R::None, 0},
    {"Data Engine",        2, SAME(kKamXkiss),                  X, R::None, 0},
    {"PK232",              1, SAME(kKissOnRestart),             K, R::None, 0},
    {"PK96",               1, {{{"", "", "KISS ON"}}, kKiss11, kEmpty}, K, R::None, 0},
    {"PACCOM",             1, SAME(kKissOnRestart),             K, R::None, 0},
    {"BayCom Serial",      1, SAME(kEmpty),                     S, R::SerialPort, 0},
    {"DRSI PCPA-1",        2, SAME(kEmpty),                     S, R::Drsi, 1},
    {"DRSI PCPA-2",        2, SAME(kEmpty),                     S, R::Drsi, 2},
    {"DRSI PCPA-3",        2, SAME(kEmpty),                     S, R::Drsi, 3},
    {"DRSI PCPA-4 1296",   2, SAME(kEmpty),                     S, R::Drsi, 4},
    {"USCC4 Ports BayCom", 4, SAME(kEmpty),                     S, R::Uscc, 4},
    {"USCC2 Ports BayCom", 2, SAME(kEmpty),                     S, R::Uscc, 2},
    {"PSA Sound Card",     1, SAME(kEmpty),                     S, R::Psa, 0},
    {"QQ5MOD 9600b",       1, SAME(kEmpty),                     S, R::SerialPort, 0},
    {"YAM",                1, SAME(kEmpty),                     S, R::YamSerialPort, 0},
    {"PK900",              2, {{{"", "", "kiss 3"}}, kKiss11, kEmpty}, K, R::None, 0},
    {"DSP2232",            2, {{{"", "", "kiss 3"}}, kKiss11, kEmpty}, K, R::None, 0},
    {"OptoScc (4 ports)",  4, SAME(kEmpty),                     S, R::OptoScc, 0},
    {"PetSCC (2 ports)",   2, SAME(kEmpty),                     S, R::PetScc, 0},
    {"MFJ-1278",           1, {kKissOnRestart, kEmpty, kEmpty}, K, R::None, 0},
    {"PICPAR-96",          1, SAME(kEmpty),                     S, R::PrinterPort, 0},
    {"BP-96",              1, SAME(kEmpty),                     S, R::PrinterPort, 0},
    {"SoundCard",          1, SAME(kEmpty),                     S, R::None, 0},
}};
// clang-format on
#undef SAME

// Full names are tried first, so an alias never hides a real model name. The copy supplies the
// terminating zero that strcasecmp needs and a string_view does not promise.
int findModel(std::string_view storedType) {
  std::string t(storedType);
  for (size_t i = 0; i < kTncModels.size(); ++i)
    if (strcasecmp(kTncModels[i].name, t.c_str()) == 0) return int(i);
  // Names that older versions stored.
  struct Alias {
    const char* stored;
    int model;
  };
  // Aliases are case-sensitive: TNC2 gives 0, tnc2 gives -1. The numbers are table positions, so
  // AEA selects 8, KPC3+.
  static constexpr Alias kAliases[] = {{"TNC2", 0}, {"KAM", 3}, {"AEA", 8}, {"QQ8HST", 1}};
  for (const Alias& a : kAliases)
    if (t == a.stored) return a.model;
  return -1;
}

// The kind comes from a case-sensitive prefix, so baycom serial yields false here although
// findModel() accepts it. A new kind with a dialog needs its own case, or the default reports
// none.
bool typeHasResourceDialog(std::string_view storedType) {
  switch (portKindOf(std::string(storedType))) {
    case PortKind::Drsi:
    case PortKind::BayCom:
    case PortKind::Uscc:
    case PortKind::Psa:
    case PortKind::Qq5Mod:
    case PortKind::Yam:
    case PortKind::OptoScc:
    case PortKind::PetScc:
    case PortKind::Picpar:
      return true;
    default:
      return false;
  }
}

}  // namespace kvx::setup
