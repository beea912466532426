#include "conformance/cef_run.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "include/cef_browser_process_handler.h"

namespace conformance {
namespace {

// After the checks, browsers get this long to close before the loop quits.
constexpr int64_t kCloseTimeoutMs = 10 * 1000;
constexpr int kCustomSchemeOptions = CEF_SCHEME_OPTION_STANDARD |
                                     CEF_SCHEME_OPTION_CORS_ENABLED |
                                     CEF_SCHEME_OPTION_FETCH_ENABLED;

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The browser process's application: the switches the checks need, the
// schemes as the browser must know them, and the audio service's command
// line once CEF starts it.
class ConformanceApp : public CefApp, public CefBrowserProcessHandler {
 public:
  explicit ConformanceApp(std::function<void()> contextReady)
      : onContextInitialized(std::move(contextReady)) {}
  ConformanceApp(const ConformanceApp&) = delete;
  ConformanceApp& operator=(const ConformanceApp&) = delete;

  // The command line CEF gave the audio service, once it started.
  std::string AudioServiceCommandLine() {
    std::lock_guard<std::mutex> guard(lock);
    return audioCommandLine;
  }

  // CefApp methods:
  void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) override {
    if (!process_type.empty()) {
      return;
    }
    // Autoplay is decided in the browser process; the audio check needs a
    // page that plays without a user gesture.
    command_line->AppendSwitchWithValue("autoplay-policy",
                                        "no-user-gesture-required");
    command_line->AppendSwitch("disable-gpu");
    command_line->AppendSwitch("disable-gpu-compositing");
  }
  void OnRegisterCustomSchemes(
      CefRawPtr<CefSchemeRegistrar> registrar) override {
    // The browser needs the launcher's registration too (CORS, web-safe).
    registrar->AddCustomScheme("cef", kCustomSchemeOptions);
    registrar->AddCustomScheme("vdfs", kCustomSchemeOptions);
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override {
    return this;
  }

  // CefBrowserProcessHandler methods:
  void OnContextInitialized() override {
    if (onContextInitialized) {
      onContextInitialized();
    }
  }
  void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> command_line) override {
    if (command_line->GetSwitchValue("utility-sub-type") ==
        "audio.mojom.AudioService") {
      std::lock_guard<std::mutex> guard(lock);
      audioCommandLine = command_line->GetCommandLineString().ToString();
    }
  }

 private:
  std::function<void()> onContextInitialized;
  std::mutex lock;
  std::string audioCommandLine;

  IMPLEMENT_REFCOUNTING(ConformanceApp);
};

}  // namespace

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

int RunConformance(const CefMainArgs& mainArgs, const CefRunSetup& setup) {
  const std::function<void(const std::string&)> print =
      setup.print ? setup.print : PrintLine;
  const std::filesystem::path reportFileName = setup.runFolder / "report.txt";
  const std::string reportPath = PathText(reportFileName);
  ReportFile reportFile;
  std::string reportError;
  if (!reportFile.Open(reportFileName, reportError)) {
    print("CEF could not be started: cannot write " + reportPath + ": " +
          reportError);
    return kExitNotStarted;
  }
  bool reportWritten = true;
  CheckReport report([&](const std::string& line) {
    print(line);
    reportWritten = reportFile.Append(line) && reportWritten;
  });
  report.Info(setup.description);
  report.Info("run folder: " + PathText(setup.runFolder));
  if (setup.canStart && !setup.canStart(report)) {
    return kExitNotStarted;
  }
  std::error_code error;
  const std::filesystem::file_type launcherType =
      std::filesystem::status(setup.launcher, error).type();
  if (launcherType != std::filesystem::file_type::regular) {
    // Any reason other than its absence is worth saying.
    const bool absent = launcherType == std::filesystem::file_type::not_found;
    report.Say("CEF could not be started: no " +
               PathText(setup.launcher.filename()) + " in " +
               PathText(setup.launcher.parent_path()) +
               (error && !absent ? " (" + error.message() + ")" : ""));
    return kExitNotStarted;
  }
  const std::filesystem::path cacheFolder = setup.runFolder / "cache";
  const std::filesystem::path logFile = setup.runFolder / "cef.log";

  CefRefPtr<ConformanceClient> client = new ConformanceClient();
  RealCefHost host(client, new PageServer(), setup.description);
  host.SetAudioProbe(setup.audio);
  std::unique_ptr<Runner> runner;
  CefRefPtr<ConformanceApp> app;
  app = new ConformanceApp([&] {
    host.RegisterSchemeHandlers();
    runner->Start([&] {
      client->CloseAll([] { CefQuitMessageLoop(); });
      host.PostDelayed([] { CefQuitMessageLoop(); }, kCloseTimeoutMs);
    });
  });
  Runner::Options options = setup.runnerOptions;
  options.userDataDir = PathText(cacheFolder);
  options.audioCommandLine = [&] { return app->AudioServiceCommandLine(); };
  options.launcherPath = PathText(setup.launcher);
  runner = std::make_unique<Runner>(host, report, options);
  client->SetDiagnostics([&](const std::string& line) { report.Info(line); });
  client->SetEvents(&runner->Events());
  // The volume file's path runs through the cache folder ("cache/.."),
  // which POSIX resolves only when the folder exists.
  std::filesystem::create_directories(cacheFolder, error);
  runner->PrepareBeforeStart();

  const int processResult = CefExecuteProcess(mainArgs, app, nullptr);
  if (processResult >= 0) {
    report.Say("CEF could not be started: CefExecuteProcess returned " +
               std::to_string(processResult) + " in the browser process");
    return kExitNotStarted;
  }

  CefSettings settings;
  settings.no_sandbox = true;
  settings.windowless_rendering_enabled = true;
  // Absolute, or CEF would start this program for every subprocess.
  CefString(&settings.browser_subprocess_path) = setup.launcher.native();
  CefString(&settings.root_cache_path) = cacheFolder.native();
  CefString(&settings.cache_path) = cacheFolder.native();
  CefString(&settings.log_file) = logFile.native();
  // INFO: Chromium logs page console messages, child process launches and
  // load failures at INFO; WARNING would leave only crashes and errors.
  settings.log_severity = LOGSEVERITY_INFO;
  if (!CefInitialize(mainArgs, settings, app, nullptr)) {
    report.Say("CEF could not be started: CefInitialize failed, exit code " +
               std::to_string(CefGetExitCode()) +
               " (log: " + PathText(logFile) + ")");
    return kExitNotStarted;
  }
  CefRunMessageLoop();
  client->SetEvents(nullptr);
  runner.reset();
  client->DropBrowsers();
  CefShutdown();

  report.Finish();
  print(reportWritten ? "report: " + reportPath
                      : "report: could not write all of " + reportPath);
  return report.AllPassed() ? kExitPassed : kExitFailed;
}

}  // namespace conformance
