// The conformance client on cefsim: the same run as on Windows (browser
// process, host, runner, report, exit codes) on cefsim's browser process,
// with the launcher's renderer hooks in-process.
//
// Usage: cef-launcher-conformance-sim [FOLDER]
//   The run folder is made inside FOLDER (default: the temp folder).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "cefsim/browser_process.h"
#include "conformance/audio_probe.h"
#include "conformance/cef_run.h"
#include "launcher/cef_launcher_application.h"

#ifndef CEF_LAUNCHER_EXE
#error "CEF_LAUNCHER_EXE names the built cef-launcher"
#endif

int main(int argc, char* argv[]) {
  std::error_code error;
  const std::filesystem::path base =
      argc > 1 ? std::filesystem::path(argv[1])
               : std::filesystem::temp_directory_path(error);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  // CEF wants absolute paths, and a cache folder no other run uses.
  const std::filesystem::path runFolder =
      std::filesystem::absolute(base, error) /
      ("conformance-run-" +
       std::to_string(
           std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) +
       "-" + std::to_string(::getpid()));
  if (error || !std::filesystem::create_directories(runFolder, error)) {
    std::printf(
        "CEF could not be started: cannot create the run folder %s: %s\n",
        conformance::PathText(runFolder).c_str(),
        error ? error.message().c_str() : "it exists");
    return conformance::kExitNotStarted;
  }
  cefsim::SetInProcessRenderer(
      [] { return CefRefPtr<CefApp>(new CefLauncherApplication()); });
  conformance::CefRunSetup setup;
  setup.description =
      "cefsim: a simulated CEF 130 browser process; the renderer runs "
      "in-process (the launcher's renderer hooks on cefsim's V8)";
  setup.launcher = CEF_LAUNCHER_EXE;
  setup.runFolder = runFolder;
  setup.audio = conformance::PlatformAudioProbe();
  return conformance::RunConformance(CefMainArgs(argc, argv), setup);
}
