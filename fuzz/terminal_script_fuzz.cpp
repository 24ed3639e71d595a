// A script file and the blocks a station sends, both made up: the runner
// checks the file, carries out what it accepts against the blocks (any
// bytes, any length) and answers challenges, never reading past a block
// or the password, never sending what the file does not say.
//
// Input: a 2-byte little-endian length and that many bytes of script
// file; then blocks, each a 1-byte length and that many bytes (the last
// one takes what is left). A block of length 0 disconnects and connects
// again; one of length 255 is the operator stopping the script.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/terminal_fuzz_world.h"
#include "terminal/core/script/script_runner.h"
#include "tests/support/terminal_fakes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kvx::term::ScriptRunner;
  static kvx::fuzz::TerminalFuzzWorld w("[PACKET]\nMYCALL=QQ1AB\nPACLEN=40\n");
  if (size < 2) return 0;
  const size_t n = std::min<size_t>(size - 2, size_t(data[0] | (data[1] << 8)));
  kvx::test::FakeTerminal t(w.path);
  if (!t.start()) return 0;
  t.files.put("f.hdr", std::string(reinterpret_cast<const char*>(data + 2), n));
  t.desktop->dataPlugins.script = [&t](kvx::term::ConnectionSession& s, const std::string& f) {
    return ScriptRunner::open(s, t.clock, t.files, f, ScriptRunner::Start::Now);
  };
  kvx::term::ConnectionSession* s = t.desktop->connect({"QQ9SIM", 0, "", "f.hdr"});
  if (!s) return 0;
  t.notice(0, "*** CONNECTED With Station QQ9SIM\r");
  size_t at = 2 + n;
  while (at < size) {
    const size_t k = std::min<size_t>(data[at], size - at - 1);
    const uint8_t* b = data + at + 1;
    at += 1 + k;
    if (data[at - 1 - k] == 0) {
      t.notice(0, "*** DISCONNECTED From Station QQ9SIM\r");
      s = t.desktop->connect({"QQ9SIM", 0, "", "f.hdr"});
      if (!s) return 0;
      t.notice(0, "*** CONNECTED With Station QQ9SIM\r");
      continue;
    }
    if (data[at - 1 - k] == 255) {
      if (auto* r = dynamic_cast<ScriptRunner*>(s->script())) {
        r->stop();
        (void)r->stateText();
      }
      s->step();
      continue;
    }
    t.advise(kvx::test::dataRecord(0, "QQ9SIM", std::string(reinterpret_cast<const char*>(b), k)));
    if (auto* r = dynamic_cast<ScriptRunner*>(s->script())) (void)r->stateText();
    s->step();
  }
  return 0;
}
