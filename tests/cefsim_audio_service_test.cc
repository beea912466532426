// cefsim's audio: the output endpoint every process of a run shares, a
// page's AudioContext under the browser's autoplay policy, and the audio
// service CEF launches for it as a child process.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cefsim/browser_process.h"
#include "cefsim/platform/audio_endpoint.h"
#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_scheme.h"
#include "include/cef_stream.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_stream_resource_handler.h"
#include "launcher/cef_launcher_application.h"
#include "peer/audio_files.h"
#include "ui_task.h"
#include "windowless_client.h"

namespace {

using Lines = std::vector<std::string>;
using testing::HasSubstr;
using testing::StartsWith;

std::filesystem::path TestFolder(const std::string& name) {
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / ("cefsim-audio-" + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

TEST(CefsimAudioEndpointTest, ProcessesShareOneEndpointWithoutLosingChanges) {
  const std::string file = (TestFolder("shared") / "endpoint").string();
  constexpr int kStreams = 200;
  // Each writer opens the file on its own, as another process would.
  auto writer = [&file](uint32_t processId) {
    cefsim::AudioEndpoint endpoint(file);
    for (int i = 0; i < kStreams; ++i) {
      endpoint.OpenStream(processId, /*persistVolume=*/i % 2 == 0);
    }
  };
  std::thread first(writer, 101);
  std::thread second(writer, 202);
  first.join();
  second.join();
  cefsim::AudioEndpoint reader(file);
  reader.AddSession(101);
  reader.SetProcessVolume(101, 0.25f);

  std::vector<cefsim::AudioSession> sessions;
  std::string error;
  ASSERT_TRUE(reader.ReadSessions(sessions, error)) << error;
  ASSERT_EQ(sessions.size(), 3u);
  for (const cefsim::AudioSession& session : sessions) {
    SCOPED_TRACE(session.processId);
    const bool added = &session == &sessions.back();
    EXPECT_EQ(session.processDefault, !added);
    EXPECT_EQ(session.runningStreams, added ? 0 : kStreams);
    // One stream without persistence turns it off for its session.
    EXPECT_EQ(session.persistsVolume, added);
    if (session.processId == 101) {
      EXPECT_EQ(session.masterVolume, 0.25f);
    } else {
      EXPECT_EQ(session.processId, 202u);
      EXPECT_FALSE(session.masterVolume);
    }
  }
}

TEST(CefsimAudioEndpointTest, ReadsSayWhyAnEndpointCannotBeRead) {
  const std::filesystem::path folder = TestFolder("unreadable");
  std::ofstream(folder / "garbled") << "7 1 1 0 0.5\nnot a session\n";
  std::ofstream(folder / "bad-level") << "7 1 1 0 loud\n";
  std::filesystem::create_directories(folder / "folder");
  struct Case {
    const char* name;
    bool readable;
    const char* error;
  };
  const Case cases[] = {
      {"never written", true, ""},
      {"garbled", false, "line 2 is no session: \"not a session\""},
      {"bad-level", false, "line 1 is no session"},
      {"folder", false, "Is a directory"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    cefsim::AudioEndpoint endpoint((folder / test.name).string());
    std::vector<cefsim::AudioSession> sessions(1);
    std::string error;
    EXPECT_EQ(endpoint.ReadSessions(sessions, error), test.readable);
    EXPECT_THAT(error, HasSubstr(test.error));
    if (test.readable) {
      EXPECT_TRUE(sessions.empty());
    }
  }
}

class AudioBrowserApp : public CefApp, public CefBrowserProcessHandler {
 public:
  bool allowAutoplay = true;
  std::function<void()> contextReady;
  Lines children;

  void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) override {
    if (process_type.empty() && allowAutoplay) {
      command_line->AppendSwitchWithValue("autoplay-policy",
                                          "no-user-gesture-required");
    }
  }
  void OnRegisterCustomSchemes(
      CefRawPtr<CefSchemeRegistrar> registrar) override {
    registrar->AddCustomScheme("app", CEF_SCHEME_OPTION_STANDARD);
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override {
    return this;
  }
  void OnContextInitialized() override { contextReady(); }
  void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> command_line) override {
    children.push_back(command_line->GetCommandLineString().ToString());
  }

 private:
  IMPLEMENT_REFCOUNTING(AudioBrowserApp);
};

// Loads one page, closes its browser once the test's condition holds and
// keeps the page's console.
class AudioPageClient : public WindowlessClient {
 public:
  Lines console;

  void OnBeforeClose(CefRefPtr<CefBrowser>) override { CefQuitMessageLoop(); }
  // Closes the browser once `settled` holds, polled every 20 ms, or after
  // ten seconds.
  std::function<bool()> settled = [] { return true; };
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame>,
                 int) override {
    CloseWhenSettled(browser, 0);
  }
  void CloseWhenSettled(CefRefPtr<CefBrowser> browser, int waitedMs) {
    if (settled() || waitedMs >= 10000) {
      browser->GetHost()->CloseBrowser(true);
      return;
    }
    CefRefPtr<AudioPageClient> self = this;
    PostUi([self, browser,
            waitedMs] { self->CloseWhenSettled(browser, waitedMs + 20); },
           20);
  }
  bool OnConsoleMessage(CefRefPtr<CefBrowser>,
                        cef_log_severity_t level,
                        const CefString& message,
                        const CefString&,
                        int) override {
    console.push_back((level == LOGSEVERITY_WARNING ? "warning: " : "") +
                      message.ToString());
    return true;
  }

 private:
  IMPLEMENT_REFCOUNTING(AudioPageClient);
};

class OnePage : public CefSchemeHandlerFactory {
 public:
  explicit OnePage(std::string html) : body(std::move(html)) {}
  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>,
                                       CefRefPtr<CefFrame>,
                                       const CefString&,
                                       CefRefPtr<CefRequest>) override {
    return new CefStreamResourceHandler(
        "text/html", CefStreamReader::CreateForData(body.data(), body.size()));
  }

 private:
  std::string body;
  IMPLEMENT_REFCOUNTING(OnePage);
};

// Two AudioContexts, each started and reporting its states.
constexpr char kAudioPage[] =
    "<script>\n"
    "for (const name of ['first', 'second']) {\n"
    "  const context = new AudioContext();\n"
    "  const log = (what) => console.log(name + ' ' + what + ' ' +"
    " context.state);\n"
    "  log('made');\n"
    "  context.onstatechange = () => log('statechange');\n"
    "  context.resume().then(() => log('resumed'));\n"
    "  const silence = context.createConstantSource();\n"
    "  silence.offset.value = 0;\n"
    "  silence.connect(context.destination);\n"
    "  silence.start();\n"
    "  setTimeout(() => log('later'), 100);\n"
    "}\n"
    "</script>\n";

// Starts a browser process whose subprocess is the launcher and opens the
// audio page in it once the context is up.
void StartAudioPage(const std::filesystem::path& root,
                    CefRefPtr<AudioBrowserApp> app,
                    CefRefPtr<AudioPageClient> client) {
  app->contextReady = [client] {
    CefRegisterSchemeHandlerFactory("app", "", new OnePage(kAudioPage));
    CefWindowInfo windowInfo;
    windowInfo.SetAsWindowless(kNullWindowHandle);
    CefBrowserHost::CreateBrowser(windowInfo, client, "app://audio/",
                                  CefBrowserSettings(), nullptr, nullptr);
  };
  cefsim::SetInProcessRenderer(
      [] { return CefRefPtr<CefApp>(new CefLauncherApplication()); });
  CefSettings settings;
  settings.no_sandbox = true;
  settings.windowless_rendering_enabled = true;
  CefString(&settings.browser_subprocess_path) = AUDIO_FAULT_EXE;
  CefString(&settings.root_cache_path) = (root / "cache").string();
  static char program[] = "browser";
  static char* argv[] = {program, nullptr};
  ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), settings, app, nullptr));
}

constexpr char kNotAllowed[] =
    "warning: The AudioContext was not allowed to start. It must be resumed "
    "(or created) after a user gesture on the page. https://goo.gl/7K7WLu";

TEST(CefsimAudioServiceTest, PagesPlayInOneAudioServiceWhenAutoplayAllowsIt) {
  struct Case {
    const char* name;
    bool allowAutoplay;
    Lines console;
    // Streams in the audio service's default session: the launcher's own
    // and the pages' running ones.
    int streams;
  };
  const Case cases[] = {
      {"autoplay without a gesture",
       true,
       {"first made suspended", "second made suspended",
        "first statechange running", "first resumed running",
        "second statechange running", "second resumed running",
        "first later running", "second later running"},
       3},
      {"autoplay after a gesture only",
       false,
       {kNotAllowed, "first made suspended", kNotAllowed, kNotAllowed,
        "second made suspended", kNotAllowed, "first later suspended",
        "second later suspended"},
       1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::filesystem::path root =
        TestFolder(test.allowAutoplay ? "allowed" : "refused");
    const std::string launcher = AUDIO_FAULT_EXE;
    CefRefPtr<AudioBrowserApp> app = new AudioBrowserApp();
    CefRefPtr<AudioPageClient> client = new AudioPageClient();
    app->allowAutoplay = test.allowAutoplay;
    // What the endpoint shows while the page is open: settled once the
    // page's timers ran and the service has opened every stream.
    std::vector<cefsim::AudioSession> playing;
    client->settled = [&] {
      std::string error;
      return client->console.size() == test.console.size() &&
             cefsim::ProcessAudioEndpoint().ReadSessions(playing, error) &&
             playing.size() == 1 && playing[0].runningStreams == test.streams;
    };
    StartAudioPage(root, app, client);
    CefRunMessageLoop();
    CefShutdown();
    cefsim::SetInProcessRenderer(nullptr);

    EXPECT_EQ(client->console, test.console);
    // The renderer, then the audio service once for both pages, even when
    // no context may play.
    ASSERT_EQ(app->children.size(), 2u)
        << testing::PrintToString(app->children);
    EXPECT_THAT(app->children[1],
                StartsWith(launcher +
                           " --type=utility "
                           "--utility-sub-type=audio.mojom.AudioService "
                           "--no-sandbox --user-data-dir=" +
                           (root / "cache").string()));
    const std::optional<uint32_t> service =
        cef_launcher_peer::ReadAudioServicePid((root / "cache").string());
    ASSERT_TRUE(service);
    ASSERT_EQ(playing.size(), 1u);
    EXPECT_EQ(playing[0].processId, *service);
    EXPECT_TRUE(playing[0].processDefault);
    EXPECT_EQ(playing[0].runningStreams, test.streams);
    EXPECT_FALSE(playing[0].persistsVolume);
    // The pages' streams stopped with their documents; the launcher's own
    // ran until its process ended.
    cefsim::AudioEndpoint endpoint(
        (root / "cache" / "cefsim-audio-endpoint").string());
    std::vector<cefsim::AudioSession> after;
    std::string error;
    ASSERT_TRUE(endpoint.ReadSessions(after, error)) << error;
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].runningStreams, 1);
  }
}

// Runs the audio page and ends this process, without CefShutdown, as soon as
// the audio service has written its pid.
void DieOnceTheAudioServiceRuns(const std::filesystem::path& root) {
  CefRefPtr<AudioBrowserApp> app = new AudioBrowserApp();
  CefRefPtr<AudioPageClient> client = new AudioPageClient();
  client->settled = [] { return false; };
  const std::string cache = (root / "cache").string();
  // The service must not hold the death test's output open: it is to end by
  // itself, not be waited for.
  const int nothing = open("/dev/null", O_WRONLY);
  dup2(nothing, STDOUT_FILENO);
  dup2(nothing, STDERR_FILENO);
  std::function<void()> poll;
  poll = [&poll, &cache] {
    if (cef_launcher_peer::ReadAudioServicePid(cache)) {
      _exit(0);
    }
    PostUi(poll, 20);
  };
  StartAudioPage(root, app, client);
  poll();
  CefRunMessageLoop();
}

// The audio service watches its channel to the browser: when the browser
// process dies without CefShutdown, the service ends too.
TEST(CefsimAudioServiceDeathTest, TheAudioServiceOutlivesNoBrowser) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path root = TestFolder("orphan");
  const std::string cache = (root / "cache").string();
  EXPECT_EXIT(DieOnceTheAudioServiceRuns(root), testing::ExitedWithCode(0), "");
  const std::optional<uint32_t> service =
      cef_launcher_peer::ReadAudioServicePid(cache);
  ASSERT_TRUE(service);
  // Gone, or a zombie nobody reaped: it ended either way.
  const std::string stat = "/proc/" + std::to_string(*service) + "/stat";
  auto running = [&stat] {
    std::ifstream file(stat);
    std::string pid, name, state;
    return file >> pid >> name >> state && state != "Z";
  };
  for (int waited = 0; running() && waited < 5000; waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(running());
}

}  // namespace
