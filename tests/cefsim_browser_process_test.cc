// cefsim's browser process as CEF 130 runs one: start-up order and settings,
// windowless browsers through their life, pages loaded through scheme
// handler factories, and the places where CEF crashes or hangs.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cefsim/browser_process.h"
#include "include/cef_app.h"
#include "include/cef_client.h"
#include "include/cef_scheme.h"
#include "include/cef_stream.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_stream_resource_handler.h"
#include "ui_task.h"
#include "windowless_client.h"

namespace {

using Calls = std::vector<std::string>;

// Records each browser-process hook it receives in `calls`, in arrival order, so tests can compare
// whole sequences. It also keeps the browser's own command line and every child's command line. It
// serves as its own browser process handler, so it also sees context start-up and child launches.
class BrowserApp : public CefApp, public CefBrowserProcessHandler {
 public:
  // One entry per hook. Command-line processing carries the process type in parentheses, so the
  // browser process gives "OnBeforeCommandLineProcessing()" because its type is empty. Child
  // launches carry the child's --type value, for example "OnBeforeChildProcessLaunch(renderer)".
  Calls calls;
  // Set only for the empty process type, so a later renderer pass through the same hook cannot
  // overwrite the browser's line.
  std::string browserCommandLine;
  // The full command line of each child about to launch. Tests check it for --user-data-dir or for
  // the subprocess path as its prefix.
  std::vector<std::string> children;
  // Optional; when empty, OnContextInitialized only records itself, as in the start-up order test.
  std::function<void()> contextReady;

  void OnBeforeCommandLineProcessing(
      const CefString& process_type,
      CefRefPtr<CefCommandLine> command_line) override {
    calls.push_back("OnBeforeCommandLineProcessing(" + process_type.ToString() +
                    ")");
    // Only the browser process has an empty type; the guard keeps the renderer's line out of
    // browserCommandLine.
    if (process_type.empty()) {
      browserCommandLine = command_line->GetCommandLineString().ToString();
    }
  }
  void OnRegisterCustomSchemes(
      CefRawPtr<CefSchemeRegistrar> registrar) override {
    calls.push_back("OnRegisterCustomSchemes");
    // Every BrowserApp registers app as standard, CORS-enabled and fetch-enabled, in each process
    // where it is the application.
    registrar->AddCustomScheme("app", CEF_SCHEME_OPTION_STANDARD |
                                          CEF_SCHEME_OPTION_CORS_ENABLED |
                                          CEF_SCHEME_OPTION_FETCH_ENABLED);
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override {
    // Returning this routes OnContextInitialized and OnBeforeChildProcessLaunch to this same
    // object, so they land in the same `calls` record.
    return this;
  }
  void OnContextInitialized() override {
    calls.push_back("OnContextInitialized");
    // Unset in tests that only check start-up, so it is called only when present.
    if (contextReady) {
      contextReady();
    }
  }
  void OnBeforeChildProcessLaunch(
      CefRefPtr<CefCommandLine> command_line) override {
    calls.push_back("OnBeforeChildProcessLaunch(" +
                    command_line->GetSwitchValue("type").ToString() + ")");
    children.push_back(command_line->GetCommandLineString().ToString());
  }

 private:
  // Gives CefRefPtr ownership of objects made with new; each is freed when its last reference
  // drops.
  IMPLEMENT_REFCOUNTING(BrowserApp);
};

// Records the events of its browsers; closes them on request.
class Client : public WindowlessClient {
 public:
  // One shared record of render, life-span, load and console notifications in arrival order;
  // FrameOrderClient appends frame events to it too.
  Calls events;
  // Returned by GetViewRect; the death test sets a zero width here to reach the "empty rect" stop.
  CefRect viewRect{0, 0, 800, 600};
  // When false, GetRenderHandler returns null, and CreateBrowserRefusals expects a windowless
  // CreateBrowser to fail.
  bool giveRenderHandler = true;
  // Live browsers: added in OnAfterCreated and removed in OnBeforeClose. The fetch test closes
  // whatever is still listed after a second.
  std::vector<CefRefPtr<CefBrowser>> browsers;
  // Runs after OnLoadEnd and also after OnLoadError, so a failed load ends a test the same way a
  // finished one does.
  std::function<void(CefRefPtr<CefBrowser>)> afterLoad;
  // Runs only after the closing browser has left `browsers`, so a callback sees the remaining
  // ones.
  std::function<void()> afterClose;

  CefRefPtr<CefRenderHandler> GetRenderHandler() override {
    return giveRenderHandler ? this : nullptr;
  }

  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    events.push_back("GetViewRect");
    rect = viewRect;
  }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    events.push_back("OnAfterCreated");
    browsers.push_back(browser);
  }
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override {
    events.push_back("OnBeforeClose");
    for (auto it = browsers.begin(); it != browsers.end(); ++it) {
      // IsSame compares the browsers themselves, not the CefRefPtr wrappers. The loop breaks right
      // after erase because the iterator is then invalid and each browser is listed once.
      if ((*it)->IsSame(browser)) {
        browsers.erase(it);
        break;
      }
    }
    if (afterClose) {
      afterClose();
    }
  }

  void OnLoadStart(CefRefPtr<CefBrowser>,
                   CefRefPtr<CefFrame> frame,
                   TransitionType) override {
    events.push_back("OnLoadStart " + frame->GetURL().ToString());
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser,
                 CefRefPtr<CefFrame>,
                 int httpStatusCode) override {
    // For example "OnLoadEnd 200", which is Pages' default status.
    events.push_back("OnLoadEnd " + std::to_string(httpStatusCode));
    if (afterLoad) {
      afterLoad(browser);
    }
  }
  void OnLoadError(CefRefPtr<CefBrowser> browser,
                   CefRefPtr<CefFrame>,
                   ErrorCode errorCode,
                   const CefString& errorText,
                   const CefString& failedUrl) override {
    events.push_back("OnLoadError " + std::to_string(errorCode) + " " +
                     errorText.ToString() + " " + failedUrl.ToString());
    if (afterLoad) {
      afterLoad(browser);
    }
  }

  bool OnConsoleMessage(CefRefPtr<CefBrowser>,
                        cef_log_severity_t level,
                        const CefString& message,
                        const CefString& source,
                        int) override {
    // The level goes in as a number: the page test expects console.log, warn and error as 2, 3 and
    // 4. The source is the page URL after "@".
    events.push_back("console " + std::to_string(level) + " " +
                     message.ToString() + " @" + source.ToString());
    // Returning true stops CEF from writing the message to its own console as well.
    return true;
  }

 private:
  IMPLEMENT_REFCOUNTING(Client);
};

// Pages from memory, with a response shape per URL.
class Pages : public CefSchemeHandlerFactory {
 public:
  // The response one URL gets: by default status 200, text/html, no headers and an empty body.
  struct Page {
    int status = 200;
    std::string mimeType = "text/html";
    std::string body;
    CefResponse::HeaderMap headers;
    // When true, Create returns null even though the URL is listed; FailedLoads expects the same
    // -302 error as for an unknown scheme.
    bool noHandler = false;
  };
  std::map<std::string, Page> pages;
  // One "scheme url" entry per Create call, including URLs with no page, so tests see which
  // factory was asked for what.
  std::vector<std::string> created;

  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>,
                                       CefRefPtr<CefFrame>,
                                       const CefString& scheme_name,
                                       CefRefPtr<CefRequest> request) override {
    const std::string url = request->GetURL().ToString();
    created.push_back(scheme_name.ToString() + " " + url);
    auto found = pages.find(url);
    // An unlisted URL and a noHandler page both yield no handler.
    if (found == pages.end() || found->second.noHandler) {
      return nullptr;
    }
    Page& page = found->second;
    // The status text is always "OK", whatever `status` is.
    return new CefStreamResourceHandler(
        page.status, "OK", page.mimeType, page.headers,
        CefStreamReader::CreateForData(page.body.data(), page.body.size()));
  }

 private:
  IMPLEMENT_REFCOUNTING(Pages);
};

// Each test gets a fresh root folder and new app, client and pages, with the in-process renderer
// cleared. TearDown shuts CEF down and deletes the folder.
class CefsimBrowserProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep runs and tests apart, for example
    // "cefsim-browser-1234-SettingsCefRejectsOrIgnores".
    root = std::filesystem::temp_directory_path() /
           ("cefsim-browser-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root);
    app = new BrowserApp();
    client = new Client();
    pages = new Pages();
    // Clears any renderer factory an earlier test left behind, such as the fetch test's.
    cefsim::SetInProcessRenderer(nullptr);
  }
  void TearDown() override {
    // Runs after every test, including those that already called CefShutdown after each case.
    CefShutdown();
    std::filesystem::remove_all(root);
  }

  // The start-up test expects log_severity and log_file to reach the browser as
  // --log-severity=warning and --log-file switches. It also expects root_cache_path to reach the
  // renderer as --user-data-dir.
  CefSettings Settings() {
    CefSettings settings;
    settings.no_sandbox = true;
    settings.windowless_rendering_enabled = true;
    CefString(&settings.root_cache_path) = (root / "cache").string();
    CefString(&settings.log_file) = (root / "cef.log").string();
    settings.log_severity = LOGSEVERITY_WARNING;
    return settings;
  }

  bool Start(const CefSettings& settings) {
    // Static so the argv arrays outlive this call.
    static char program[] = "browser";
    static char* argv[] = {program, nullptr};
    return CefInitialize(CefMainArgs(1, argv), settings, app, nullptr);
  }

  // Opens `url` once the context is up, and runs the loop until the load
  // ends or fails and every browser has closed.
  void LoadAndClose(const std::string& url) {
    // Forces each browser closed as soon as its load ends or fails; with one browser, its close
    // quits the loop.
    client->afterLoad = [](CefRefPtr<CefBrowser> browser) {
      browser->GetHost()->CloseBrowser(true);
    };
    client->afterClose = [] { CefQuitMessageLoop(); };
    // Both the registration and CreateBrowser must wait for the context: CreateBrowserRefusals
    // shows both fail before CefInitialize.
    app->contextReady = [this, url] {
      EXPECT_TRUE(CefRegisterSchemeHandlerFactory("app", "", pages));
      CefWindowInfo windowInfo;
      windowInfo.SetAsWindowless(kNullWindowHandle);
      EXPECT_TRUE(CefBrowserHost::CreateBrowser(
          windowInfo, client, url, CefBrowserSettings(), nullptr, nullptr));
    };
    // A failed ASSERT returns only from LoadAndClose, so the caller goes on and TearDown still
    // runs.
    ASSERT_TRUE(Start(Settings()));
    CefRunMessageLoop();
  }

  std::filesystem::path root;
  // Held as CefRefPtr so tests can swap in fresh or derived objects; the fetch test stores a
  // SchemeApp here.
  CefRefPtr<BrowserApp> app;
  CefRefPtr<Client> client;
  CefRefPtr<Pages> pages;
};

TEST_F(CefsimBrowserProcessTest, StartsInCefOrderWithSettingsAsSwitches) {
  ASSERT_TRUE(Start(Settings()));
  // With no subprocess path, this same app handles the renderer, so the renderer's hooks appear
  // between its launch and OnContextInitialized.
  EXPECT_EQ(app->calls,
            (Calls{"OnBeforeCommandLineProcessing()", "OnRegisterCustomSchemes",
                   "OnBeforeChildProcessLaunch(renderer)",
                   "OnBeforeCommandLineProcessing(renderer)",
                   "OnRegisterCustomSchemes", "OnContextInitialized"}));
  // The settings are switches before the application's hook sees them.
  EXPECT_NE(app->browserCommandLine.find("--log-severity=warning"),
            std::string::npos)
      << app->browserCommandLine;
  EXPECT_NE(
      app->browserCommandLine.find("--log-file=" + (root / "cef.log").string()),
      std::string::npos);
  // At start-up only the renderer is launched.
  ASSERT_EQ(app->children.size(), 1u);
  EXPECT_NE(
      app->children[0].find("--user-data-dir=" + (root / "cache").string()),
      std::string::npos)
      << app->children[0];
  EXPECT_TRUE(std::filesystem::is_directory(root / "cache"));
  // A second call while running succeeds without doing anything.
  EXPECT_TRUE(Start(Settings()));
  // The second Start recorded nothing: the count stays at the six calls above.
  EXPECT_EQ(app->calls.size(), 6u);
}

TEST_F(CefsimBrowserProcessTest, SettingsCefRejectsOrIgnores) {
  CefSettings badSize = Settings();
  // An unknown struct size makes CefInitialize fail with a non-zero exit code before any hook
  // runs.
  badSize.size = 8;
  EXPECT_FALSE(Start(badSize));
  EXPECT_NE(CefGetExitCode(), 0);
  EXPECT_TRUE(app->calls.empty());

  // A relative subprocess path is logged and dropped: this program's own
  // application then runs the renderer.
  CefSettings relative = Settings();
  CefString(&relative.browser_subprocess_path) = "cef-launcher";
  ASSERT_TRUE(Start(relative));
  EXPECT_EQ(CefGetExitCode(), 0);
  bool logged = false;
  for (const std::string& line : cefsim::BrowserProcessLog()) {
    logged |=
        line.find("Relative paths are not supported") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  // The renderer hook recorded on app itself shows that the relative helper was not used.
  EXPECT_NE(std::find(app->calls.begin(), app->calls.end(),
                      "OnBeforeCommandLineProcessing(renderer)"),
            app->calls.end());
}

TEST_F(CefsimBrowserProcessTest, SubprocessApplicationRunsTheRenderer) {
  CefRefPtr<BrowserApp> subprocess = new BrowserApp();
  // Renderer hooks now reach `subprocess`, so app->calls lacks them and subprocess->calls holds
  // only them.
  cefsim::SetInProcessRenderer([subprocess] { return subprocess; });
  CefSettings settings = Settings();
  CefString(&settings.browser_subprocess_path) = (root / "helper").string();
  ASSERT_TRUE(Start(settings));
  EXPECT_EQ(subprocess->calls, (Calls{"OnBeforeCommandLineProcessing(renderer)",
                                      "OnRegisterCustomSchemes"}));
  ASSERT_EQ(app->children.size(), 1u);
  // rfind at position 0 checks that the child's command line starts with the helper path.
  EXPECT_EQ(app->children[0].rfind((root / "helper").string(), 0), 0u);
}

TEST_F(CefsimBrowserProcessTest, PageLoadsThroughItsFactoryAndRunsScripts) {
  pages->pages["app://site/page.html"].body =
      "<html><head><script>console.log('first');</script></head>"
      "<body><script>console.warn('second');"
      "console.error('third');</script></body></html>";
  LoadAndClose("app://site/page.html");
  // The console lines arrive between OnLoadStart and OnLoadEnd, in script order.
  EXPECT_EQ(client->events, (Calls{"GetViewRect", "OnAfterCreated",
                                   "OnLoadStart app://site/page.html",
                                   "console 2 first @app://site/page.html",
                                   "console 3 second @app://site/page.html",
                                   "console 4 third @app://site/page.html",
                                   "OnLoadEnd 200", "OnBeforeClose"}));
  EXPECT_EQ(pages->created, (Calls{"app app://site/page.html"}));
  EXPECT_TRUE(client->browsers.empty());
}

// Also hears the frame handler's notifications, in one record with the rest.
class FrameOrderClient : public Client, public CefFrameHandler {
 public:
  // Returning this puts frame events into the inherited `events` record, interleaved with the
  // rest.
  CefRefPtr<CefFrameHandler> GetFrameHandler() override { return this; }
  void OnFrameCreated(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) override {
    events.push_back("OnFrameCreated");
  }
  void OnFrameAttached(CefRefPtr<CefBrowser>,
                       CefRefPtr<CefFrame>,
                       bool reattached) override {
    events.push_back(reattached ? "OnFrameAttached again" : "OnFrameAttached");
  }
  void OnFrameDetached(CefRefPtr<CefBrowser> browser,
                       CefRefPtr<CefFrame>) override {
    // Records whether the browser was still valid when its frame detached; the expected order
    // shows it already is not.
    events.push_back(browser->IsValid() ? "OnFrameDetached"
                                        : "OnFrameDetached, browser invalid");
  }
  void OnMainFrameChanged(CefRefPtr<CefBrowser>,
                          CefRefPtr<CefFrame> oldFrame,
                          CefRefPtr<CefFrame> newFrame) override {
    // For example, "null new" when the main frame is first assigned and "old null" on close.
    events.push_back(std::string("OnMainFrameChanged ") +
                     (oldFrame ? "old" : "null") + " " +
                     (newFrame ? "new" : "null"));
  }
};

// CEF's documented order: the browser exists for its client once its main
// frame is assigned and before that frame is attached; on close, the
// browser is gone before its main frame detaches.
TEST_F(CefsimBrowserProcessTest, LifeSpanAndFrameNotificationsComeInCefsOrder) {
  pages->pages["app://site/page.html"].body = "<html></html>";
  // Replaced before LoadAndClose so that both the browser and the callbacks use the subclass.
  client = new FrameOrderClient();
  LoadAndClose("app://site/page.html");
  EXPECT_EQ(client->events,
            (Calls{"OnFrameCreated", "OnMainFrameChanged null new",
                   "GetViewRect", "OnAfterCreated", "OnFrameAttached",
                   "OnLoadStart app://site/page.html", "OnLoadEnd 200",
                   "OnBeforeClose", "OnFrameDetached, browser invalid",
                   "OnMainFrameChanged old null"}));
}

// Neither failure produces OnLoadStart or OnLoadEnd: the error line stands between creation and
// close.
TEST_F(CefsimBrowserProcessTest, FailedLoadsReportOnlyTheError) {
  struct Case {
    const char* url;
    bool noHandler;
    const char* expected;
  };
  const Case cases[] = {
      {"none://site/page.html", false,
       "OnLoadError -302 ERR_UNKNOWN_URL_SCHEME none://site/page.html"},
      {"app://site/null.html", true,
       "OnLoadError -302 ERR_UNKNOWN_URL_SCHEME app://site/null.html"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.url);
    // Fresh objects per case, because LoadAndClose's callbacks and CefInitialize take whatever the
    // members hold.
    client = new Client();
    app = new BrowserApp();
    pages = new Pages();
    if (test.noHandler) {
      pages->pages[test.url].noHandler = true;
    }
    LoadAndClose(test.url);
    EXPECT_EQ(client->events, (Calls{"GetViewRect", "OnAfterCreated",
                                     test.expected, "OnBeforeClose"}));
    // Shuts down so the next case's Start initializes again; while running, a second Start does
    // nothing.
    CefShutdown();
  }
}

TEST_F(CefsimBrowserProcessTest, CreateBrowserRefusals) {
  CefWindowInfo windowInfo;
  windowInfo.SetAsWindowless(kNullWindowHandle);
  // Before CefInitialize there is no context.
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(
      windowInfo, client, "app://x/", CefBrowserSettings(), nullptr, nullptr));
  EXPECT_FALSE(CefRegisterSchemeHandlerFactory("app", "", pages));
  ASSERT_TRUE(Start(Settings()));
  // Without a render handler, a windowless browser is refused even with the context up.
  client->giveRenderHandler = false;
  EXPECT_FALSE(CefBrowserHost::CreateBrowser(
      windowInfo, client, "app://x/", CefBrowserSettings(), nullptr, nullptr));
}

TEST_F(CefsimBrowserProcessTest, QuitBeforeTheLoopRunsIsIgnored) {
  bool ran = false;
  // The first quit comes before CefRunMessageLoop and is ignored. The loop ends only through the
  // task posted for 5000 ms later, which sets `ran`.
  app->contextReady = [&] {
    CefQuitMessageLoop();
    PostUi(
        [&] {
          ran = true;
          CefQuitMessageLoop();
        },
        5000);
  };
  ASSERT_TRUE(Start(Settings()));
  CefRunMessageLoop();
  EXPECT_TRUE(ran);
}

TEST_F(CefsimBrowserProcessTest, StandardSchemeFactoriesMatchTheirDomain) {
  CefRefPtr<Pages> other = new Pages();
  pages->pages["app://mine/a.html"].body = "<p>a</p>";
  other->pages["app://theirs/a.html"].body = "<p>b</p>";
  client->afterLoad = [](CefRefPtr<CefBrowser> browser) {
    browser->GetHost()->CloseBrowser(true);
  };
  int closed = 0;
  client->afterClose = [&] {
    // Two browsers are opened, so the loop quits on the second close.
    if (++closed == 2) {
      CefQuitMessageLoop();
    }
  };
  app->contextReady = [&] {
    EXPECT_TRUE(CefRegisterSchemeHandlerFactory("APP", "Mine", pages));
    EXPECT_TRUE(CefRegisterSchemeHandlerFactory("app", "", other));
    CefWindowInfo windowInfo;
    windowInfo.SetAsWindowless(kNullWindowHandle);
    for (const char* url : {"app://mine/a.html", "app://theirs/a.html"}) {
      CefBrowserHost::CreateBrowser(windowInfo, client, url,
                                    CefBrowserSettings(), nullptr, nullptr);
    }
  };
  ASSERT_TRUE(Start(Settings()));
  CefRunMessageLoop();
  EXPECT_EQ(pages->created, (Calls{"app app://mine/a.html"}));
  EXPECT_EQ(other->created, (Calls{"app app://theirs/a.html"}));
}

// Registers each scheme with the options it is given (browser or renderer).
class SchemeApp : public BrowserApp {
 public:
  // Scheme name to option bitmask, registered as given in whichever process uses this app.
  std::map<std::string, int> options;

  void OnRegisterCustomSchemes(
      CefRawPtr<CefSchemeRegistrar> registrar) override {
    for (const auto& [scheme, value] : options) {
      registrar->AddCustomScheme(scheme, value);
    }
  }

 private:
  IMPLEMENT_REFCOUNTING(SchemeApp);
};

// fetch() in a page follows Chromium's rules for custom schemes; each rule
// refuses on its own, with the console line Chromium prints.
TEST_F(CefsimBrowserProcessTest, FetchFollowsTheCustomSchemeRules) {
  constexpr int kAll = CEF_SCHEME_OPTION_STANDARD |
                       CEF_SCHEME_OPTION_CORS_ENABLED |
                       CEF_SCHEME_OPTION_FETCH_ENABLED;
  struct Case {
    const char* name;
    int rendererOptions;
    int browserOptions;
    const char* pageUrl;
    const char* allowOrigin;  // null: no header
    const char* expected;
  };
  const Case cases[] = {
      {"any origin allowed", kAll, kAll, "app://site/page.html", "*",
       "console 2 got {\"v\":1}"},
      {"this origin allowed", kAll, kAll, "app://site/page.html", "app://site",
       "console 2 got {\"v\":1}"},
      {"same origin needs no header", kAll, 0, "vault://store/page.html",
       nullptr, "console 2 got {\"v\":1}"},
      {"renderer without fetch", kAll & ~CEF_SCHEME_OPTION_FETCH_ENABLED, kAll,
       "app://site/page.html", "*",
       "console 4 Fetch API cannot load vault://store/x.json. URL scheme "
       "\"vault\" is not supported."},
      {"browser without cors", kAll, kAll & ~CEF_SCHEME_OPTION_CORS_ENABLED,
       "app://site/page.html", "*", "blocked by CORS policy: Cross origin"},
      {"no allow-origin header", kAll, kAll, "app://site/page.html", nullptr,
       "No 'Access-Control-Allow-Origin' header"},
      {"another origin allowed", kAll, kAll, "app://site/page.html",
       "app://other", "has a value 'app://other' that is not equal"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    client = new Client();
    CefRefPtr<SchemeApp> browserApp = new SchemeApp();
    // Browser and renderer register vault separately, so a case can withhold one option from one
    // side only.
    browserApp->options = {{"app", kAll}, {"vault", test.browserOptions}};
    CefRefPtr<SchemeApp> rendererApp = new SchemeApp();
    rendererApp->options = {{"app", kAll}, {"vault", test.rendererOptions}};
    cefsim::SetInProcessRenderer([rendererApp] { return rendererApp; });
    pages = new Pages();
    const std::string script =
        "<script>fetch('vault://store/x.json').then((r) => r.text()).then("
        "(t) => console.log('got ' + t),"
        "(e) => console.log('refused ' + e.name + ': ' + e.message));"
        "</script>";
    pages->pages[test.pageUrl].body = script;
    Pages::Page& data = pages->pages["vault://store/x.json"];
    data.mimeType = "application/json";
    data.body = "{\"v\":1}";
    if (test.allowOrigin) {
      // Without this header, a cross-origin fetch is refused by CORS.
      data.headers.insert(
          std::make_pair("Access-Control-Allow-Origin", test.allowOrigin));
    }
    // Captures by reference; it runs inside this iteration's message loop, while `test` and
    // `browserApp` still exist.
    browserApp->contextReady = [&] {
      CefRegisterSchemeHandlerFactory("app", "", pages);
      CefRegisterSchemeHandlerFactory("vault", "", pages);
      CefWindowInfo windowInfo;
      windowInfo.SetAsWindowless(kNullWindowHandle);
      CefBrowserHost::CreateBrowser(windowInfo, client, test.pageUrl,
                                    CefBrowserSettings(), nullptr, nullptr);
      // Closes every browser after one second, whether or not the fetch settled; the last close
      // quits the loop.
      PostUi(
          [this] {
            for (CefRefPtr<CefBrowser>& browser : client->browsers) {
              browser->GetHost()->CloseBrowser(true);
            }
          },
          1000);
    };
    client->afterClose = [] { CefQuitMessageLoop(); };
    // Start passes app to CefInitialize, so this makes browserApp the browser process's
    // application.
    app = browserApp.get();
    CefSettings settings = Settings();
    // As in SubprocessApplicationRunsTheRenderer, an absolute subprocess path with the in-process
    // renderer set makes rendererApp run the renderer.
    CefString(&settings.browser_subprocess_path) = (root / "helper").string();
    ASSERT_TRUE(Start(settings));
    CefRunMessageLoop();
    CefShutdown();
    std::string console;
    for (const std::string& event : client->events) {
      if (event.rfind("console", 0) == 0) {
        console += event + "\n";
      }
    }
    EXPECT_NE(console.find(test.expected), std::string::npos) << console;
    // A case is a refusal when its expected line lacks "got". The page's rejection handler must
    // then log "refused TypeError: Failed to fetch", and must not log it otherwise.
    const bool refused =
        std::string(test.expected).find("got") == std::string::npos;
    EXPECT_EQ(
        console.find("refused TypeError: Failed to fetch") != std::string::npos,
        refused)
        << console;
  }
}

using CefsimBrowserProcessDeathTest = CefsimBrowserProcessTest;

TEST_F(CefsimBrowserProcessDeathTest, StopsWhereCefCrashesOrHangs) {
  // The threadsafe style runs each death statement in a freshly started copy of the test program.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Zero width makes GetViewRect report an empty rect, where the browser stops with "empty rect".
  client->viewRect = CefRect(0, 0, 0, 600);
  EXPECT_DEATH(LoadAndClose("app://site/page.html"), "empty rect");
  // No browser is opened and nothing quits the loop, so instead of hanging the run stops with
  // "wait forever".
  EXPECT_DEATH(
      {
        Start(Settings());
        CefRunMessageLoop();
      },
      "wait forever");
  static char nothing = 0;
  // A handler over zero bytes of data stops with "null stream" as soon as it is constructed.
  EXPECT_DEATH(CefRefPtr<CefResourceHandler>(new CefStreamResourceHandler(
                   "text/html", CefStreamReader::CreateForData(&nothing, 0))),
               "null stream");
}

}  // namespace
