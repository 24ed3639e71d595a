// Connection records as clients poke them, and the callsign pokes of data
// conversations: whatever the bytes, the engine takes what holds together
// and ignores the rest, never reading past the poke.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/platform/message_box.h"
#include "engine/ports/serialport.h"
#include "engine/station/dde_server.h"
#include "engine/station/server_wiring.h"
#include "tests/support/fake_host.h"

namespace {

struct Silent : kvx::MessageBoxPresenter {
  int present(const std::string&, const std::string&, unsigned type) override {
    return kvx::defaultButton(type);
  }
};

struct World {
  kvx::test::FakeHost host;
  Silent silent;
  kvx::ServerWiring wiring;
  std::unique_ptr<kvx::KISS> k;
  std::unique_ptr<kvx::DdeServer> srv;
  World() {
    kvx::setMessageBoxPresenter(&silent);
    char tmpl[] = "/tmp/kvxfuzz-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    if (FILE* f = std::fopen((dir + "/KVXPE.INI").c_str(), "w")) {
      std::fputs("[MAIN]\nPORTS=2\n", f);
      std::fclose(f);
    }
    k = std::make_unique<kvx::KISS>(host, dir, wiring);
    srv = std::make_unique<kvx::DdeServer>(*k);
    srv->refusal = [](kvx::dde::Conv, kvx::Refusal, const char*) {};
    srv->instance().setDirectory(dir);
    wiring.dde = srv.get();
    k->SetupWindow();
    // A registered client, so that link commands make links.
    k->addDdeClient(1, kvx::kHumanTopicId);
    k->registerDdeCallsign("QQ1ABC", 1);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto w = std::make_unique<World>();
  if (size > kvx::protocol::kPokeLimit) size = kvx::protocol::kPokeLimit;
  w->srv->carryOut(data, size);
  // What a record made is undone, so every input starts alike: links,
  // queued frames, records waiting for the client; a topic takes a new
  // engine.
  w->k->destroyAllLinks();
  for (int p = 0; p < w->k->portTable().radioCount(); ++p) w->k->radioPort(p)->txQueue.clear();
  if (w->k->clients().count() != 1) std::abort();
  w->srv->clientRemoved(w->k->clients().at(0));
  if (w->k->clients().topicCount() > 1) {
    w->k->CleanupWindow();
    w = std::make_unique<World>();
  }
  return 0;
}
