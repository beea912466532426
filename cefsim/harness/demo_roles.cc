/*
 * Installs the demo's renderer and utility process roles for cefsim. The renderer role reads the
 * cefsim- switches from the global command line into DemoOptions and runs the demo renderer with
 * them. It returns kDemoScriptError when there is no command line or a switch is rejected. The
 * utility role only does its own work for an audio-service utility started by hand: it reports the
 * pid and volume files beside the user data folder and the simulated audio record. Every other
 * utility falls back to DefaultRole("utility").
 */
#include "demo_roles.h"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cefsim/process_roles.h"
#include "demo_session.h"
#include "include/cef_command_line.h"
#include "launcher/audio_files.h"
#include "launcher/audio_simulated_system.h"
#include "launcher/audio_system.h"

namespace cefsim {
namespace {

// Any switch with this prefix must be one of the five below, or the run fails; switches without it
// (CEF's, the launcher's) are not checked here.
constexpr char kSwitchPrefix[] = "cefsim-";
constexpr char kPageSwitch[] = "cefsim-page";
constexpr char kPeerSwitch[] = "cefsim-peer";
constexpr char kUrlSwitch[] = "cefsim-url";
constexpr char kTimeoutSwitch[] = "cefsim-timeout";
constexpr char kTraceSwitch[] = "cefsim-trace";
constexpr char kAudioServiceSubType[] = "audio.mojom.AudioService";

std::string Switch(CefCommandLine& commandLine, const char* name) {
  return commandLine.GetSwitchValue(name).ToString();
}

// Fills `options` from the cefsim switches; false, having said why, on a
// switch it does not know or a value it cannot use.
bool ReadOptions(CefCommandLine& commandLine, DemoOptions& options) {
  CefCommandLine::SwitchMap switches;
  commandLine.GetSwitches(switches);
  for (const auto& entry : switches) {
    const std::string name = entry.first.ToString();
    // rfind with position 0 is a starts-with test: --cefsim-verbose is rejected, --enable-logging
    // passes untouched.
    if (name.rfind(kSwitchPrefix, 0) == 0 && name != kPageSwitch &&
        name != kPeerSwitch && name != kUrlSwitch && name != kTimeoutSwitch &&
        name != kTraceSwitch) {
      std::cout << "demo: FAILED: unknown switch --" << name << " (known: --"
                << kPageSwitch << ", --" << kPeerSwitch << ", --" << kUrlSwitch
                << ", --" << kTimeoutSwitch << ", --" << kTraceSwitch << ")"
                << std::endl;
      return false;
    }
  }
  // Page and peer are read without HasSwitch, while url, timeout and trace keep DemoOptions'
  // defaults unless given.
  options.pageFile = Switch(commandLine, kPageSwitch);
  options.peerFile = Switch(commandLine, kPeerSwitch);
  if (commandLine.HasSwitch(kUrlSwitch)) {
    options.url = Switch(commandLine, kUrlSwitch);
  }
  if (commandLine.HasSwitch(kTimeoutSwitch)) {
    const std::string text = Switch(commandLine, kTimeoutSwitch);
    // "30" gives 30; "30s" stops early so end falls short; "-5" parses but fails seconds < 0;
    // "99999999999" sets result_out_of_range.
    int seconds = -1;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size() ||
        seconds < 0) {
      std::cout << "demo: FAILED: --" << kTimeoutSwitch
                << " takes whole seconds (0: no limit), not \"" << text << "\""
                << std::endl;
      return false;
    }
    options.timeoutSeconds = seconds;
  }
  if (commandLine.HasSwitch(kTraceSwitch)) {
    const std::string trace = Switch(commandLine, kTraceSwitch);
    if (trace != "full" && trace != "short") {
      std::cout << "demo: FAILED: --" << kTraceSwitch
                << " is \"full\" or \"short\", not \"" << trace << "\""
                << std::endl;
      return false;
    }
    // Either accepted value sets the flag, so "short" clears it explicitly.
    options.fullTrace = trace == "full";
  }
  return true;
}

int RendererRole(CefRefPtr<CefApp> application) {
  CefRefPtr<CefCommandLine> commandLine =
      CefCommandLine::GetGlobalCommandLine();
  DemoOptions options;
  // A missing global command line fails the same way as a rejected switch.
  if (!commandLine || !ReadOptions(*commandLine, options)) {
    return kDemoScriptError;
  }
  return RunDemoRenderer(application, options, std::cout);
}

// Empty when the file cannot be opened or holds nothing, since getline on a failed stream leaves
// the line empty.
std::string FirstLine(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string line;
  std::getline(file, line);
  return line;
}

// The audio hook ran inside OnBeforeCommandLineProcessing; run by hand, this
// shows what it left behind. Launched by a browser process, it serves that
// browser like any utility process.
int UtilityRole(CefRefPtr<CefApp> application) {
  CefRefPtr<CefCommandLine> commandLine =
      CefCommandLine::GetGlobalCommandLine();
  // Three cases go to the default role: a browser process launched this one, there is no command
  // line, or the sub-type is not the audio service.
  if (LaunchedByBrowserProcess() || !commandLine ||
      Switch(*commandLine, "utility-sub-type") != kAudioServiceSubType) {
    return DefaultRole("utility")(application);
  }
  const AudioServiceFiles files =
      AudioServiceFilesBeside(Switch(*commandLine, "user-data-dir"));
  // Normalised so the printed paths carry no "." or ".." steps.
  const std::filesystem::path pidFile =
      PathFromUtf8(files.pidFile).lexically_normal();
  const std::filesystem::path volumeFile =
      PathFromUtf8(files.volumeFile).lexically_normal();
  // exists() failures are reported through this code, not thrown; a failure reads as false and
  // prints the "not" branch.
  std::error_code error;
  std::cout << "audio service: process " << CurrentProcessId() << "\n";
  if (std::filesystem::exists(pidFile, error)) {
    std::cout << "  " << pidFile.string() << ": written, holds \""
              << FirstLine(pidFile) << "\"\n";
  } else {
    std::cout << "  " << pidFile.string() << ": not written\n";
  }
  if (std::filesystem::exists(volumeFile, error)) {
    std::cout << "  " << volumeFile.string() << ": still there, holds \""
              << FirstLine(volumeFile) << "\"\n";
  } else {
    std::cout << "  " << volumeFile.string()
              << ": not there (read and deleted, or never written)\n";
  }
  // The record is built as text first so each of its lines can be indented by two spaces.
  std::ostringstream record;
  PrintSimulatedAudioRecord(record);
  std::istringstream lines(record.str());
  for (std::string line; std::getline(lines, line);) {
    std::cout << "  " << line << "\n";
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace

// Replaces whatever renderer and utility roles were installed before.
void InstallDemoRoles() {
  SetRendererRole(&RendererRole);
  SetProcessRole("utility", &UtilityRole);
}

}  // namespace cefsim
