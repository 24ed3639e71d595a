// The YAPP receiver on whatever the air brings: the input is a sequence of
// blocks (a length byte, then that many bytes; a length byte of 0 is a
// periodic step 10 s later instead), given to a reception that an SI
// started. Whatever arrives, the transfer stays within its download
// directory, writes no more than it was given nor more than the header
// announced, takes no file larger than the free space, and ends with one
// report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "terminal/core/yapp/memory_files.h"
#include "terminal/core/yapp/yapp_transfer.h"

namespace {

struct Host : kvx::yapp::YappHost {
  size_t sent = 0;
  int endings = 0;
  void send(const uint8_t*, size_t n) override { sent += n; }
  void queryOutstanding() override {}
  int outstanding() const override { return 0; }
  void ended(const std::string&) override { ++endings; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvx::yapp;
  MemoryFiles files;
  // Something already there for the header to meet: a partial file and a
  // complete one.
  files.put("/dl/A.BIN", std::string(300, 'a'));
  files.put("/dl/.B.BIN.partial", std::string(700, 'b'));
  // Room for a few thousand bytes: larger headers are refused.
  files.freeBytes = 5000;
  Host host;
  YappTransfer t(host, files);
  int64_t now = 1000000;
  const uint8_t si[] = {0x05, 0x01};
  t.startReceive("/dl", 230, si, sizeof si, now);
  // The file being received never passes the size its header announced,
  // and a file is only taken when it fits the free space (the partial file
  // that was there counts as room).
  const auto check = [&] {
    const std::string& part = t.partialPath();
    if (part.empty() || !files.has(part)) return;
    if (int64_t(files.data(part).size()) > t.fileLength()) std::abort();
    const int64_t room = files.freeBytes + (part == "/dl/.B.BIN.partial" ? 700 : 0);
    if (t.fileLength() > room) std::abort();
  };
  size_t i = 0;
  while (i < size && !t.reported()) {
    const size_t n = data[i++];
    if (n == 0) {
      now += 10000;
      t.step(now);
      check();
      continue;
    }
    const size_t take = n < size - i ? n : size - i;
    now += 50;
    t.received(data + i, take, now);
    check();
    t.step(now);
    i += take;
  }
  // Run out the clock: every reception ends.
  for (int k = 0; k < 40 && !t.reported(); ++k) t.step(now += 10000);
  if (!t.reported() || host.endings != 1) std::abort();
  for (const auto& [path, node] : files.nodes) {
    if (path.compare(0, 4, "/dl/") != 0 || path.find('/', 4) != std::string::npos) std::abort();
    // B.BIN may be the partial file that was there, completed.
    const size_t before = path == "/dl/B.BIN" ? 700 : 0;
    if (path != "/dl/A.BIN" && path != "/dl/.B.BIN.partial" && node.data.size() > size + before)
      std::abort();
  }
  return 0;
}
