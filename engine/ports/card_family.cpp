/*
 * Holds the fixed facts that tell one card family's driver from another's, and turns a driver's
 * status byte into success or a message. Port set-up picks a row by port kind, opens the driver
 * with it and, where the family sends a configuration, passes the first byte of the answer to
 * judgeStatus along with the same row. The tables are constant, so lookups can come in any order
 * and the pointers handed out stay valid for the whole run.
 */
#include "engine/ports/card_family.h"

#include <iterator>

namespace kvx {

namespace {

// Zero is listed although this family counts nonzero as success: without the entry judgeStatus
// would find no message for it and report success. Status 2 is listed because it would otherwise
// pass as nonzero.
constexpr StatusMessage kDrsiFailures[] = {
    {0, {"NODRSI2", "DRSI Driver Not Installed!\\n Tnc Will Be IDLE!!"}},
    {2, {"NODRSI3", "DRSI Card Not Found!\\n Tnc Will Be IDLE!!"}},
};
constexpr StatusMessage kBayComFailures[] = {
    {1, {"NOBAYCOM1", "Baycom Driver Not Installed!\\n Hook Irq Failed!!"}},
    {2, {"NOBAYCOM2", "Baycom Driver Not Installed!\\n Com ini Failed!!"}},
    {3, {"NOBAYCOM3", "Baycom Driver Not Installed!\\n Timer ini Failed!!"}},
    {4, {"NOBAYCOM4", "Baycom Driver Not Installed!\\n Port Trap Failed!!"}},
};
// Zero is the one failure here, so 1 to 255 all mean success.
constexpr StatusMessage kUsccFailures[] = {
    {0, {"NOUSCC2", "USCC Driver Not Installed!\\n Tnc Will Be IDLE!!"}},
};
constexpr StatusMessage kPsaFailures[] = {
    {1, {"PSA2", "PSA Driver Not Installed!\\n No Card Found!!"}},
    {2, {"PSA3", "PSA Driver Not Installed!\\n Load DSP FirmWare Failed!!"}},
    {3, {"PSA4", "PSA Driver Not Installed!\\n Wrong FirmWare Data!!"}},
    {4, {"PSA5", "PSA Driver Not Installed!\\n Hook IRQ Failed!!"}},
};
constexpr StatusMessage kModFailures[] = {
    {1, {"MOD2", "QQ5MOD Driver Not Installed!\\n Hook Irq Failed!!"}},
    {2, {"MOD3", "QQ5MOD Driver Not Installed!\\n Com ini Failed!!"}},
    {3, {"MOD4", "QQ5MOD Driver Not Installed!\\n Timer ini Failed!!"}},
    {4, {"MOD5", "QQ5MOD Driver Not Installed!\\n Port Trap Failed!!"}},
};
// Status and key number are separate: status 1 gives YAM5, because YAM2 to YAM4 belong to the
// configuration file messages. Statuses 2 to 5 are not listed and end in YAM8.
constexpr StatusMessage kYamFailures[] = {
    {1, {"YAM5", "KVXYAM Driver Not Installed!\\n Hook Irq Failed!!"}},
    {6, {"YAM6", "KVXYAM Driver Not Installed!\\n Invalid Configuration File!!"}},
    {7, {"YAM7", "KVXYAM Driver Not Installed!\\n Yam did not Initialize (DONE Low)!!"}},
};
constexpr StatusMessage kOptoFailures[] = {
    {0, {"NOOSCC2", "OptoSCC Driver Not Installed!\\n Tnc Will Be IDLE!!"}},
    {2, {"NOOSCC3", "OptoSCC Card Not Found!\\n Tnc Will Be IDLE!!"}},
};
constexpr StatusMessage kPetFailures[] = {
    {0, {"NOPSCC2", "PetSCC Driver Not Installed!\\n Tnc Will Be IDLE!!"}},
    {2, {"NOPSCC3", "PetSCC Card Not Found!\\n Tnc Will Be IDLE!!"}},
};
// Status 4 and above fall through to PICPAR5, as does the 255 that a network interface answers
// when not ready.
constexpr StatusMessage kPicparFailures[] = {
    {1, {"PICPAR2", "PICPAR/BP96 Driver Not Installed!\\n Hook Irq Failed!!"}},
    {2, {"PICPAR3", "PICPAR/BP96 Driver Not Installed!\\n LPT ini Failed!!"}},
    {3, {"PICPAR4", "PICPAR/BP96 Driver Not Installed!\\n Timer ini Failed!!"}},
};

// The null key is what judgeStatus tests, so a row with this as its other failure accepts every
// unlisted status.
constexpr SerialMessage kNone = {nullptr, nullptr};
using C = CardFamily::Configure;

// Fills two neighbouring fields, failures and failureCount, so the count follows the array when an
// entry is added. It needs a real array; rows without a list write nullptr and 0 themselves.
#define FAILURES(list) list, std::size(list)

// One row a family: kind, label, device name; shared driver, DUALPORT
// read, routing keys read; which ports configure, success is 0; the
// failure messages by status, the message of any other failure, the
// message of a driver that is not there; what a network interface answers
// (ready, not ready); channels.
// clang-format off
constexpr CardFamily kFamilies[] = {
    {PortKind::Drsi, "DRSI", "\\\\.\\KVXDRSI.VXD",
     true, true, 1, C::EveryPort, false,
     FAILURES(kDrsiFailures), kNone,
     {"NODRSI",    "KvxDrsi.vxd Not Found!\\n Tnc Will Be IDLE!!"}, 1, 2, 8},
    {PortKind::BayCom, "BayCom", "\\\\.\\KVXBAY.VXD",
     true, false, 1, C::EveryPort, true,
     FAILURES(kBayComFailures), {"NOBAYCOM5", "Baycom Driver Not Installed!\\n "},
     {"NOBAYCOM",  "KvxBay.vxd Not Found!\\n Tnc Will Be IDLE!!"}, 0, 255, 2},
    {PortKind::Uscc, "USCC", "\\\\.\\KVXUSCC.VXD",
     true, true, 3, C::EveryPort, false,
     FAILURES(kUsccFailures), kNone,
     {"NOUSCC1",   "KvxUSCC.vxd Not Found!\\n Tnc Will Be IDLE!!"}, 1, 0, 4},
    {PortKind::Psa, "PSA", "\\\\.\\KVXPSA.VXD",
     false, false, 0, C::EveryPort, true,
     FAILURES(kPsaFailures), {"PSA6", "PSA Driver Not Installed!\\n "},
     {"PSA1",      "KvxPSA.vxd Not Found!\\n Tnc Will Be IDLE!!"}, 0, 1, 1},
    {PortKind::Qq5Mod, "QQ5MOD", "\\\\.\\KVXMOD.vxd",
     false, false, 0, C::EveryPort, true,
     FAILURES(kModFailures), {"MOD6", "QQ5MOD Driver Not Installed!\\n "},
     {"MOD1",      "KvxMod.vxd Not Found!\\n Tnc Will Be IDLE!!"}, 0, 255, 1},
    {PortKind::Yam, "YAM", "\\\\.\\KVXYAM.VXD",
     false, false, 0, C::EveryPort, true,
     FAILURES(kYamFailures), {"YAM8", "KVXYAM Driver Not Installed!\\n "},
     {"YAM1",      "KvxYAM.vxd Not Found!\\n Tnc Will Be IDLE!!"}, 0, 255, 1},
    {PortKind::KvxDialup, "KVXDIALUP", "\\\\.\\KVXDIAL.VXD",
     false, false, 0, C::None, true,
     nullptr, 0, kNone,
     {"DIAL1",     "KvxDial.vxd Not Found!\\n  Internet will be IDLE!!"}, 0, 0, 1},
    {PortKind::OptoScc, "OptoSCC", "\\\\.\\KVXOSCC.VXD",
     true, true, 3, C::FirstPortOnly, false,
     FAILURES(kOptoFailures), kNone,
     {"NOOSCC1",   "KvxOSCC.vxd Not Found!\\n Tnc Will Be IDLE!!"}, 1, 2, 4},
    {PortKind::PetScc, "PetSCC", "\\\\.\\KVXPTSCC.VXD",
     true, true, 3, C::FirstPortOnly, false,
     FAILURES(kPetFailures), kNone,
     {"NOPETSCC1", "KvxPTSCC.vxd Not Found!\\n Tnc Will Be IDLE!!"}, 1, 2, 2},
    {PortKind::KvxTcpip, "KVXTCPIP", "\\\\.\\kvxtcpr",
     false, false, 0, C::None, true,
     nullptr, 0, kNone,
     {"ETHER1",    "KVXTCPIP.SYS Not Found!\\n  Internet will be IDLE!!"}, 0, 0, 1},
    {PortKind::Picpar, "PICPAR/BP-96", "\\\\.\\kvxpicpr.vxd",
     false, false, 0, C::EveryPort, true,
     FAILURES(kPicparFailures), {"PICPAR5", "PICPAR/BP96 Driver Not Installed!\\n "},
     {"PICPAR1",   "Kvxpicpr.vxd Not Found!\\n Tnc Will Be IDLE!!"}, 0, 255, 1},
};
// clang-format on

#undef FAILURES

}  // namespace

const CardFamily* cardFamily(PortKind kind) {
  // Bound by reference so that the address returned is that of the table row; a copy would be gone
  // after the loop.
  for (const CardFamily& f : kFamilies)
    if (f.kind == kind) return &f;
  // The functions that open ports take null as a sign to return without opening anything.
  return nullptr;
}

const CardFamily* cardFamilies(size_t& count) {
  count = std::size(kFamilies);
  return kFamilies;
}

// For DRSI, 1 is success and 2 gives NODRSI3; for BayCom, 0 is success, 3 gives NOBAYCOM3 and 9
// gives NOBAYCOM5.
StatusJudgement judgeStatus(const CardFamily& f, uint8_t status) {
  // The list has to come before the general rule, since a listed nonzero status such as DRSI's 2
  // would otherwise count as success. With a count of 0 the null list is never read.
  for (size_t i = 0; i < f.failureCount; ++i)
    if (f.failures[i].status == status) return {false, f.failures[i].message};
  const bool ok = f.successIsZero ? status == 0 : status != 0;
  // Without a message for other failures, an unlisted status succeeds even when the zero rule says
  // no. A family that takes nonzero as success and has no such message must therefore list 0.
  if (ok || !f.otherFailure.key) return {true, kNone};
  return {false, f.otherFailure};
}

}  // namespace kvx
