#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "conformance/check_report.h"
#include "conformance/real_cef_host.h"
#include "conformance/runner.h"
#include "include/cef_app.h"

namespace conformance {

// The exit codes of a conformance run.
constexpr int kExitPassed = 0;
constexpr int kExitFailed = 1;
constexpr int kExitNotStarted = 2;
constexpr int kExitWatchdog = 3;

// What one platform gives the run.
struct CefRunSetup {
  // The backend's name and version: the report's first line.
  std::string description;
  // The subprocess executable CEF starts for every child; absolute.
  std::filesystem::path launcher;
  // A folder made for this run alone: CEF's cache, its log and the report.
  std::filesystem::path runFolder;
  AudioProbe audio;
  // Where each line of the report is shown as it is made.
  std::function<void(const std::string&)> print;
  // Before anything of CEF is called: false when CEF cannot start here,
  // after saying why on the report.
  std::function<bool(CheckReport&)> canStart;
  // The runner's time-outs, figures and steps; the paths and the audio
  // command line are the run's own.
  Runner::Options runnerOptions;
};

// Starts CEF with the conformance browser-process application, runs every
// scenario through RealCefHost, shuts CEF down and writes the report to
// runFolder/report.txt. Returns the exit code.
int RunConformance(const CefMainArgs& mainArgs, const CefRunSetup& setup);

// The path as UTF-8 text, whatever the platform's own encoding.
std::string PathText(const std::filesystem::path& path);

}  // namespace conformance
