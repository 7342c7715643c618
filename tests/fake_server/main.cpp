// korval-fake-studio [--port N]: the fake studio server as a program, for
// ./dev run and the end-to-end tests.
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fake_server/fake_studio.h"
#include "fake_server/stem_downloads.h"

int main(int argc, char** argv) {
  int port = 18080;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: korval-fake-studio [--port N]\n";
      return 2;
    }
  }
  // Blocked before the server's threads start, so that they inherit the mask
  // and the main thread alone takes the signal.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The runtime packages the development build's digests name, made beside
  // the program by ./dev (tests/support/make_fake_runtime_packages.py).
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) korval::fake::serve_stem_site_folder(self.parent_path() / "fake-stem-site");

  korval::fake::FakeStudio studio;
  try {
    studio.start(port);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::cout << "fake studio server on " << studio.url() << std::endl;
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  studio.stop();
  return 0;
}
