// The conformance run's audio check, through the client's own start-up and
// host on cefsim's browser process: a page plays, cefsim launches the audio
// service as a real child process (the launcher, or the launcher with one
// fault in its audio service), and the probe reads that process and its
// sessions as the Windows client reads them through Core Audio.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "cefsim/browser_process.h"
#include "conformance/audio_probe.h"
#include "conformance/cef_run.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "include/cef_app.h"
#include "include/cef_v8.h"
#include "launcher/cef_launcher_application.h"
#include "peer/audio_files.h"

namespace {

using testing::StartsWith;
using testing::UnorderedElementsAreArray;

constexpr char kFaultVariable[] = "CEF_LAUNCHER_AUDIO_FAULT";
// A row that ends in a time-out waits the short one; the others end as soon
// as every check is decided, and get the long one so that a busy machine
// does not fail them.
constexpr int64_t kShortTimeoutMs = 4000;
constexpr int64_t kLongTimeoutMs = 20000;

// A renderer on which a page's AudioContext stays suspended whatever the
// browser allows, as one that needs a user gesture would.
class SuspendedAudioApplication : public CefLauncherApplication {
 public:
  void OnContextCreated(CefRefPtr<CefBrowser> browser,
                        CefRefPtr<CefFrame> frame,
                        CefRefPtr<CefV8Context> context) override {
    CefLauncherApplication::OnContextCreated(browser, frame, context);
    CefRefPtr<CefV8Value> result;
    CefRefPtr<CefV8Exception> exception;
    context->Eval(
        "AudioContext.prototype.resume = () => new Promise(() => {});\n"
        "window.AudioContext = class extends AudioContext {\n"
        "  get state() { return 'suspended'; }\n"
        "};\n",
        "", 0, result, exception);
  }
};

// One run of the audio step.
struct AudioRun {
  // The audio service's fault (see audio_service_fault_main.cc); empty: the
  // launcher as it ships.
  std::string fault;
  // How the run names the subprocess executable.
  enum class Launcher { kItself, kThroughALink, kThroughAScript };
  Launcher launcher = Launcher::kItself;
  // The page's AudioContext never runs.
  bool suspendedPage = false;
  // A check is expected to time out.
  bool timesOut = false;
};

struct AudioOutcome {
  std::vector<std::string> verdicts;
  // The audio service's process, read from its pid file.
  std::optional<uint32_t> processId;
};

std::filesystem::path FaultProgram() {
  return std::filesystem::path(AUDIO_FAULT_EXE);
}

// The subprocess executable as the run names it.
std::filesystem::path Launcher(const std::filesystem::path& root,
                               AudioRun::Launcher launcher) {
  switch (launcher) {
    case AudioRun::Launcher::kItself:
      break;
    case AudioRun::Launcher::kThroughALink:
      std::filesystem::create_symlink(FaultProgram(), root / "cef-launcher");
      return root / "cef-launcher";
    case AudioRun::Launcher::kThroughAScript:
      // Another program, which starts the launcher in its place.
      std::ofstream(root / "cef-launcher")
          << "#!/bin/sh\nexec " << FaultProgram().string() << " \"$@\"\n";
      std::filesystem::permissions(root / "cef-launcher",
                                   std::filesystem::perms::owner_all);
      return root / "cef-launcher";
  }
  return FaultProgram();
}

// The conformance run's audio step, as the client runs it.
AudioOutcome RunAudioStep(const std::string& caseName, const AudioRun& run) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) /
                                     ("conformance-audio-" + caseName);
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "run");
  if (run.fault.empty()) {
    unsetenv(kFaultVariable);
  } else {
    setenv(kFaultVariable, run.fault.c_str(), 1);
  }
  const bool suspended = run.suspendedPage;
  cefsim::SetInProcessRenderer([suspended] {
    return CefRefPtr<CefApp>(suspended ? new SuspendedAudioApplication()
                                       : new CefLauncherApplication());
  });

  std::vector<std::string> lines;
  conformance::CefRunSetup setup;
  setup.description = "cefsim";
  setup.launcher = Launcher(root, run.launcher);
  setup.runFolder = root / "run";
  setup.audio = conformance::PlatformAudioProbe();
  setup.print = [&lines](const std::string& line) { lines.push_back(line); };
  setup.runnerOptions.onlySteps = {"audio service"};
  setup.runnerOptions.stepTimeoutMs =
      run.timesOut ? kShortTimeoutMs : kLongTimeoutMs;
  static char program[] = "cef-launcher-conformance";
  static char* argv[] = {program, nullptr};
  conformance::RunConformance(CefMainArgs(1, argv), setup);
  cefsim::SetInProcessRenderer(nullptr);
  unsetenv(kFaultVariable);

  AudioOutcome outcome;
  outcome.processId =
      cef_launcher_peer::ReadAudioServicePid((root / "run" / "cache").string());
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(outcome.verdicts),
               [](const std::string& line) {
                 return line.find("audio service: ") != std::string::npos &&
                        line.rfind("INFO", 0) != 0;
               });
  return outcome;
}

constexpr char kPid[] =
    "PASS  audio service: AudioService.pid names a running process";
constexpr char kRole[] =
    "PASS  audio service: that process is the launcher in the audio role";
constexpr char kFile[] =
    "PASS  audio service: the volume file was read and removed";
constexpr char kLevel[] =
    "PASS  audio service: every audio session of that process has the level "
    "written";
constexpr char kLevelFailed[] =
    "FAIL  audio service: every audio session of that process has the level "
    "written: timed out after 4000 ms; last seen: ";

struct AudioCase {
  std::string name;
  AudioRun run;
  // Each verdict line starts with one entry.
  std::vector<std::string> verdicts;
};

TEST(ConformanceAudioTest, EachFaultOfTheAudioServiceFailsItsOwnCheck) {
  auto with = [](auto change) {
    AudioRun changed;
    change(changed);
    return changed;
  };
  const std::vector<AudioCase> cases = {
      {"the launcher as it ships",
       AudioRun(),
       {kPid, kRole, kFile,
        std::string(kLevel) + " (1 session seen, stable for 1000 ms)"}},
      {"a pid file written a second late",
       with([](AudioRun& r) { r.fault = "late-pid"; }),
       {kPid, kRole, kFile, kLevel}},
      {"the level set a second after the pid file",
       with([](AudioRun& r) { r.fault = "level-after-pid"; }),
       {kPid, kRole, kFile, kLevel}},
      {"the launcher named through a link",
       with(
           [](AudioRun& r) { r.launcher = AudioRun::Launcher::kThroughALink; }),
       {kPid, kRole, kFile, kLevel}},
      {"a role that never sets the level",
       with([](AudioRun& r) {
         r.fault = "never-sets-level";
         r.timesOut = true;
       }),
       {kPid, kRole, kFile, std::string(kLevelFailed) + "1 session: 1"}},
      {"a volume file left in place",
       with([](AudioRun& r) {
         r.fault = "leaves-volume-file";
         r.timesOut = true;
       }),
       {kPid, kRole, kLevel,
        "FAIL  audio service: the volume file was read and removed: timed "
        "out after 4000 ms; last seen: still there"}},
      {"a volume file that cannot be examined",
       with([](AudioRun& r) { r.fault = "unexaminable-volume-file"; }),
       {kPid, kRole,
        "FAIL  audio service: the volume file was read and removed: seen "
        "cannot tell: ",
        kLevel}},
      {"a page whose AudioContext never runs",
       with([](AudioRun& r) {
         r.suspendedPage = true;
         r.timesOut = true;
       }),
       {kPid, kRole, kFile,
        std::string(kLevelFailed) + "the page's AudioContext is suspended"}},
      {"a late second session at the default level",
       with([](AudioRun& r) {
         r.fault = "late-extra-session";
         r.timesOut = true;
       }),
       {kPid, kRole, kFile, std::string(kLevelFailed) + "2 sessions: 0.37, 1"}},
      {"another program that starts the launcher in its place",
       with([](AudioRun& r) {
         r.launcher = AudioRun::Launcher::kThroughAScript;
       }),
       {kPid,
        "FAIL  audio service: that process is the launcher in the audio role: "
        "seen program ",
        kFile, kLevel}},
      {"an endpoint that cannot be read",
       with([](AudioRun& r) { r.fault = "unreadable-endpoint"; }),
       {kPid, kRole,
        "SKIP  audio service: every audio session of that process has the "
        "level written: not run here: the simulated audio endpoint could not "
        "be read: ",
        kFile}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const AudioOutcome outcome =
        RunAudioStep("case-" + std::to_string(i), cases[i].run);
    // The order of verdicts follows the child's timing.
    std::vector<testing::Matcher<std::string>> expected;
    for (const std::string& verdict : cases[i].verdicts) {
      expected.push_back(StartsWith(verdict));
    }
    EXPECT_THAT(outcome.verdicts, UnorderedElementsAreArray(expected));
  }
}

// CefShutdown ends the audio service and reaps it: no process is left
// running, and none is left for anyone else to wait for.
TEST(ConformanceAudioTest, TheAudioServiceEndsWithTheBrowser) {
  const AudioOutcome outcome = RunAudioStep("shutdown", AudioRun());
  ASSERT_TRUE(outcome.processId);
  const pid_t child = static_cast<pid_t>(*outcome.processId);
  EXPECT_EQ(-1, kill(child, 0));
  EXPECT_EQ(ESRCH, errno);
  EXPECT_EQ(-1, waitpid(child, nullptr, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

}  // namespace
