// kvxpe: the packet engine.
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "common/platform/app_mutex.h"
#include "common/platform/dde_wire.h"
#include "common/platform/message_box.h"
#include "common/platform/profile.h"
#include "common/platform/runtime.h"
#include "common/platform/version.h"
#include "common/protocol/dde_records.h"
#include "common/ui/qt_message_box.h"
#include "common/ui/splash_window.h"
#include "engine/core/frame_buffer.h"
#include "engine/core/shared_routines.h"
#include "engine/host/console_monitor.h"
#include "engine/host/dde_host.h"
#include "engine/host/kiss_bridge.h"
#include "engine/host/qt_engine_host.h"
#include "engine/host/sockserver.h"
#include "engine/net/protocol_decoders.h"
#include "engine/station/dde_server.h"
#include "engine/station/engine.h"
#include "engine/station/server_wiring.h"
#include "engine/station/startup_summary.h"
#include "engine/ui/engine_window.h"

namespace {

void usage() {
  std::printf(
      "Usage: kvxpe [options]\n"
      "The packet engine: drives the radio ports named in KVXPE.INI and port<N>.ini\n"
      "of its working directory and serves client programs over its local\n"
      "interface and over TCP (man kvxpe tells more).\n"
      "\n"
      "Options:\n"
      "  --headless     run without any window (message boxes go to stderr and\n"
      "                 answer their default button)\n"
      "  --monitor      print every monitor line on standard output\n"
      "  --dir DIR      work in DIR instead of the current directory\n"
      "  --version      print the version and end\n"
      "  --help         show this text\n"
      "\n"
      "Once its start-up is done the engine writes \"kvxpe: ready\" on stderr.\n"
      "Environment: XDG_RUNTIME_DIR holds the engine's sockets and lock; serial\n"
      "port names map to devices in [COMPORTS] of KVXPE.INI (COM1=/dev/ttyUSB0,\n"
      "COM2=tcp:HOST:PORT).\n");
}

bool haveDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform) return true;
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (w && *w);
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false, monitor = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--headless")) {
      headless = true;
    } else if (!std::strcmp(argv[i], "--monitor")) {
      monitor = true;
    } else if (!std::strcmp(argv[i], "--dir")) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "kvxpe: --dir needs the directory to work in (see --help)\n");
        return 2;
      }
      if (::chdir(argv[++i]) != 0) {
        std::fprintf(stderr, "kvxpe: cannot work in %s: %s\n", argv[i], std::strerror(errno));
        return 2;
      }
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      usage();
      return 0;
    } else if (!std::strcmp(argv[i], "--version")) {
      std::printf("kvxpe %s (KVX Packet Engine Ver(98.10))\n", kvx::kProgramVersion);
      return 0;
    } else {
      std::fprintf(stderr, "kvxpe: unknown option %s (see --help)\n", argv[i]);
      return 2;
    }
  }
  if (!headless && !haveDisplay()) {
    std::fprintf(stderr, "kvxpe: no display; running headless\n");
    headless = true;
  }

  // A thousand TCP clients and the ports need more descriptors than the
  // usual soft limit.
  rlimit nofile{};
  if (::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur < 4096) {
    nofile.rlim_cur = nofile.rlim_max < 4096 ? nofile.rlim_max : 4096;
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }

  // One engine per user. Deviation: a second one says so and ends with 1
  // rather than silently with 0, and so does an engine that cannot take
  // the lock at all (its runtime directory is unusable).
  kvx::InstanceLock instance("kvxpe");
  if (!instance.held()) {
    if (instance.problem().empty())
      std::fprintf(stderr,
                   "kvxpe: another engine is already running for this user (lock file %s)\n",
                   instance.path().c_str());
    else
      std::fprintf(stderr, "kvxpe: cannot start: %s\n", instance.problem().c_str());
    return 1;
  }
  // Who holds the lock, for the operator and for clients that want to
  // find this engine's settings (kvxdde ports).
  instance.record(std::to_string(::getpid()) + "\n" + kvx::workingDirectory() + "\n");

  std::unique_ptr<QCoreApplication> app;
  kvx::QtMessageBoxes qtBoxes;
  std::unique_ptr<kvx::EngineWindow> window;
  if (headless) {
    app = std::make_unique<QCoreApplication>(argc, argv);
  } else {
    app = std::make_unique<QApplication>(argc, argv);
    kvx::setMessageBoxPresenter(&qtBoxes);
  }
  // A stop closes the boxes that are open (start-up may be waiting on one)
  // and lets no new one wait for an answer.
  kvx::installQuitSignals([&] {
    if (!headless) qtBoxes.stopShowing();
  });

  kvx::QtEngineHost host;
  kvx::setFrameFatalHandler([&host](const char* why) {
    std::fprintf(stderr, "kvxpe: %s\n", why);
    host.postQuit(1);
  });
  // The engine and what it is wired to: the local client interface (its
  // names made by the engine's set-up, its conversations ended by the
  // shutdown), the TCP interface (started by the set-up when enabled) and
  // the monitor decoders.
  kvx::ServerWiring wiring;
  kvx::net::ProtocolDecoders decoders;
  wiring.monitorDecoders = &decoders;
  kvx::KISS engine(host, kvx::workingDirectory(), wiring);
  host.setEngine(&engine);
  kvx::DdeServer dde(engine);
  std::unique_ptr<kvx::DdeHost> ddeHost;
  if (dde.initialised()) {
    wiring.dde = &dde;
    ddeHost = std::make_unique<kvx::DdeHost>(dde.instance());
  } else {
    kvx::messageBox("Initialization failed.", "DDEML Server",
                    kvx::MB_OK | kvx::MB_ICONSTOP | kvx::MB_TASKMODAL);
    host.postQuit(1);
  }
  std::unique_ptr<kvx::sockserver> tcp;
  wiring.startTcpService = [&]() -> kvx::TcpService* {
    tcp = std::make_unique<kvx::sockserver>(engine, kvx::readTcpAccess(engine.mainSettingsPath()));
    if (!tcp->start()) tcp.reset();
    return tcp.get();
  };
  std::unique_ptr<kvx::ConsoleMonitor> console;
  if (monitor) {
    console = std::make_unique<kvx::ConsoleMonitor>();
    engine.monitor().add(console.get());
  }
  std::unique_ptr<kvx::TKVXFWDSPLASH> splash;
  if (!headless) {
    splash =
        std::make_unique<kvx::TKVXFWDSPLASH>("kvxpe.sys", "KVX Packet Engine Ver(98.10)", 5000);
    splash->show();
    QCoreApplication::processEvents();
    window = std::make_unique<kvx::EngineWindow>(engine);
    window->showMinimized();
  }
  {
    std::lock_guard<kvx::AppMutex> g(kvx::AppMutex::instance());
    engine.SetupWindow();
  }
  // Other programs' KISS clients, once the ports are known.
  kvx::KissBridge kissServer(engine);
  if (!kvx::stopRequested()) {
    std::lock_guard<kvx::AppMutex> g(kvx::AppMutex::instance());
    std::vector<std::string> lines;
    kissServer.start(lines);
    for (const std::string& l : lines) std::fprintf(stderr, "kvxpe: %s\n", l.c_str());
  }
  // What the engine does, said once it has started.
  if (!kvx::stopRequested()) {
    kvx::StartupFacts facts;
    facts.version = kvx::kProgramVersion;
    if (dde.registered())
      facts.localSocket = dde.instance().directory() + "/" +
                          kvx::dde::wire::fileNameOf(kvx::protocol::kServiceName);
    else
      facts.localProblem = "the service could not be registered (said above)";
    facts.tcpEnabled =
        kvx::profile::getInt("TCPIPINTERCONNECT", "ENABLE", 0, engine.mainSettingsPath()) != 0;
    const kvx::TcpAccess access = kvx::readTcpAccess(engine.mainSettingsPath());
    facts.tcpPort = access.port;
    if (access.bindGiven) facts.tcpAddress = access.bind.toString().toStdString();
    for (const auto& [net, bits] : access.allow)
      facts.tcpAllowed.push_back(net.toString().toStdString() + "/" + std::to_string(bits));
    facts.tcpAllowNobody = !access.allowAll && access.allow.empty();
    facts.tcpListening = tcp != nullptr;
    const std::vector<std::string> lines = kvx::startupSummary(engine, facts);
    if (headless) {
      for (const std::string& l : lines) std::fprintf(stderr, "kvxpe: %s\n", l.c_str());
      std::fflush(stderr);
    } else if (window) {
      window->setStartupSummary(lines);
    }
  }
  // Start-up is done: the ports are made, the local interface, the TCP
  // listener and the KISS server are up. Whoever runs the engine (a service
  // manager, a test) may wait for this line.
  if (!kvx::stopRequested()) {
    std::fprintf(stderr, "%s\n", kvx::kEngineReadyLine);
    std::fflush(stderr);
  }
  // A stop asked for during start-up: straight to the shutdown.
  int rc = kvx::stopRequested() ? 0 : app->exec();
  {
    std::lock_guard<kvx::AppMutex> g(kvx::AppMutex::instance());
    kissServer.stop();
    engine.CleanupWindow();
    wiring.tcp = nullptr;
    tcp.reset();
    ddeHost.reset();
    wiring.dde = nullptr;
    if (console) engine.monitor().remove(console.get());
  }
  // The window watches the engine's port icons: it goes before the engine.
  window.reset();
  kvx::setMessageBoxPresenter(nullptr);
  kvx::setFrameFatalHandler(nullptr);
  return rc;
}
