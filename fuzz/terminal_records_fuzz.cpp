// Engine records as the terminal's engine link is advised them, one after
// another: notices, connected data, heard entries, counts, monitor lines
// and records of any other kind, whole, cut short or lying about their
// lengths. The terminal routes what holds together to its windows and
// panes and ignores the rest, never reading past a record.
//
// Input: a sequence of records, each a 2-byte little-endian length and
// that many bytes (the last one takes what is left).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/terminal_fuzz_world.h"
#include "tests/support/terminal_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static kvx::fuzz::TerminalFuzzWorld w(
      "[PACKET]\nMYCALL=QQ1AB\nMONITOR=62\nSCROLLBUFFER=20\nPACLEN=40\n");
  kvx::test::FakeTerminal t(w.path);
  t.engine.portList = "3;A;B;C;";
  if (!t.start()) return 0;
  t.desktop->link().refusal = [](const std::string&) {};
  // One window connected out, so data records have somewhere to go.
  t.desktop->connect({"QQ9SIM", 0, "", ""});
  t.notice(0, "*** CONNECTED With Station QQ9SIM\r");
  t.desktop->addAlarm("QQ9");
  size_t at = 0;
  while (at < size) {
    size_t n = size - at;
    if (n >= 2) {
      n = std::min<size_t>(size_t(data[at]) | size_t(data[at + 1]) << 8, n - 2);
      at += 2;
    }
    t.desktop->link().advised(data + at, n);
    at += n;
    t.desktop->timer(kvx::term::kStepTimer);
  }
  return 0;
}
