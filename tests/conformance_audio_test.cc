// The conformance runner's audio check on cefsim's browser process through
// the conformance client's CEF host: a page plays, cefsim launches the audio
// service as a real child process (the launcher, or the launcher with one
// fault in its audio service), and the probe reads that process and its
// sessions as the Windows client reads them through Core Audio.

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cefsim/browser_process.h"
#include "conformance/audio_probe_posix.h"
#include "conformance/check_report.h"
#include "conformance/real_cef_host.h"
#include "conformance/runner.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "include/cef_app.h"
#include "launcher/cef_launcher_application.h"
#include "peer/audio_files.h"

namespace {

using testing::StartsWith;
using testing::UnorderedElementsAreArray;

constexpr char kFaultVariable[] = "CEF_LAUNCHER_AUDIO_FAULT";
constexpr int64_t kStepTimeoutMs = 4000;

// The browser side of the run: the switches and schemes the Windows client
// gives CEF, and the command line CEF gives the audio service.
class AudioHostApp : public CefApp, public CefBrowserProcessHandler {
 public:
  AudioHostApp(bool allowAutoplay, std::function<void()> contextReady)
      : autoplay(allowAutoplay), onContextReady(std::move(contextReady)) {}

  std::string AudioCommandLine() {
    std::lock_guard<std::mutex> guard(lock);
    return audioCommandLine;
  }

  // CefApp methods:
  void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) override {
    if (process_type.empty() && autoplay) {
      command_line->AppendSwitchWithValue("autoplay-policy",
                                          "no-user-gesture-required");
    }
  }
  void OnRegisterCustomSchemes(
      CefRawPtr<CefSchemeRegistrar> registrar) override {
    const int options = CEF_SCHEME_OPTION_STANDARD |
                        CEF_SCHEME_OPTION_CORS_ENABLED |
                        CEF_SCHEME_OPTION_FETCH_ENABLED;
    registrar->AddCustomScheme("cef", options);
    registrar->AddCustomScheme("vdfs", options);
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override {
    return this;
  }

  // CefBrowserProcessHandler methods:
  void OnContextInitialized() override { onContextReady(); }
  void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> command_line) override {
    if (command_line->GetSwitchValue("utility-sub-type") ==
        "audio.mojom.AudioService") {
      std::lock_guard<std::mutex> guard(lock);
      audioCommandLine = command_line->GetCommandLineString().ToString();
    }
  }

 private:
  bool autoplay;
  std::function<void()> onContextReady;
  std::mutex lock;
  std::string audioCommandLine;

  IMPLEMENT_REFCOUNTING(AudioHostApp);
};

// One run of the audio step.
struct AudioRun {
  // The audio service's fault (see audio_service_fault_main.cc); empty: the
  // launcher as it ships.
  std::string fault;
  // The browser lets pages play without a user gesture.
  bool allowAutoplay = true;
  // The program the runner expects, relative to the subprocess executable's
  // folder; empty: the subprocess executable itself.
  std::string expectedProgram;
};

struct AudioOutcome {
  std::vector<std::string> verdicts;
  // The audio service's process, read from its pid file.
  std::optional<uint32_t> processId;
};

std::filesystem::path FaultProgram() {
  return std::filesystem::path(AUDIO_FAULT_EXE);
}

AudioOutcome RunAudioStep(const std::string& caseName, const AudioRun& run) {
  const std::filesystem::path root = std::filesystem::path(testing::TempDir()) /
                                     ("conformance-audio-" + caseName);
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "cache");
  const std::string userDataDir = (root / "cache").string();
  if (run.fault.empty()) {
    unsetenv(kFaultVariable);
  } else {
    setenv(kFaultVariable, run.fault.c_str(), 1);
  }
  cefsim::SetInProcessRenderer(
      [] { return CefRefPtr<CefApp>(new CefLauncherApplication()); });

  std::vector<std::string> lines;
  conformance::CheckReport report(
      [&lines](const std::string& line) { lines.push_back(line); });
  CefRefPtr<conformance::ConformanceClient> client =
      new conformance::ConformanceClient();
  conformance::RealCefHost host(client, new conformance::PageServer(),
                                "cefsim");
  host.SetAudioProbe(conformance::PosixAudioProbe());
  std::unique_ptr<conformance::Runner> runner;
  CefRefPtr<AudioHostApp> app = new AudioHostApp(run.allowAutoplay, [&] {
    host.RegisterSchemeHandlers();
    runner->Start([&] { client->CloseAll([] { CefQuitMessageLoop(); }); });
  });
  conformance::Runner::Options options;
  options.onlySteps = {"audio service"};
  options.stepTimeoutMs = kStepTimeoutMs;
  options.userDataDir = userDataDir;
  options.launcherPath =
      run.expectedProgram.empty()
          ? FaultProgram().string()
          : (FaultProgram().parent_path() / run.expectedProgram).string();
  options.audioCommandLine = [&app] { return app->AudioCommandLine(); };
  runner = std::make_unique<conformance::Runner>(host, report, options);
  client->SetEvents(&runner->Events());
  runner->PrepareBeforeStart();

  CefSettings settings;
  settings.no_sandbox = true;
  settings.windowless_rendering_enabled = true;
  CefString(&settings.browser_subprocess_path) = FaultProgram().string();
  CefString(&settings.root_cache_path) = userDataDir;
  static char program[] = "cef-launcher-conformance";
  static char* argv[] = {program, nullptr};
  EXPECT_TRUE(CefInitialize(CefMainArgs(1, argv), settings, app, nullptr));
  CefRunMessageLoop();
  client->SetEvents(nullptr);
  runner.reset();
  client->DropBrowsers();
  CefShutdown();
  cefsim::SetInProcessRenderer(nullptr);
  unsetenv(kFaultVariable);

  AudioOutcome outcome;
  outcome.processId = cef_launcher_peer::ReadAudioServicePid(userDataDir);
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
      {"the launcher named through another spelling of its path",
       with([](AudioRun& r) {
         r.expectedProgram = "../" +
                             FaultProgram().parent_path().filename().string() +
                             "/" + FaultProgram().filename().string();
       }),
       {kPid, kRole, kFile, kLevel}},
      {"a role that never sets the level",
       with([](AudioRun& r) { r.fault = "never-sets-level"; }),
       {kPid, kRole, kFile, std::string(kLevelFailed) + "1 session: 1"}},
      {"a volume file left in place",
       with([](AudioRun& r) { r.fault = "leaves-volume-file"; }),
       {kPid, kRole, kLevel,
        "FAIL  audio service: the volume file was read and removed: timed "
        "out after 4000 ms; last seen: still there"}},
      {"a volume file that cannot be examined",
       with([](AudioRun& r) { r.fault = "unexaminable-volume-file"; }),
       {kPid, kRole,
        "FAIL  audio service: the volume file was read and removed: seen "
        "cannot tell: ",
        kLevel}},
      {"a browser that refuses autoplay: the page's AudioContext never runs",
       with([](AudioRun& r) { r.allowAutoplay = false; }),
       {kPid, kRole, kFile,
        std::string(kLevelFailed) + "the page's AudioContext is suspended"}},
      {"a late second session at the default level",
       with([](AudioRun& r) { r.fault = "late-extra-session"; }),
       {kPid, kRole, kFile, std::string(kLevelFailed) + "2 sessions: 0.37, 1"}},
      {"another program than the subprocess executable",
       with([](AudioRun& r) { r.expectedProgram = "cef-launcher"; }),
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
