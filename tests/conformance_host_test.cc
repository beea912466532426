// The conformance client's CEF host on cefsim's browser process, with the
// launcher as the renderer: pages load through its page server and reach the
// launcher, and what goes wrong with a page is reported by page name.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bridge/bridge_message.h"
#include "cefsim/browser_process.h"
#include "conformance/browser_events.h"
#include "conformance/check_report.h"
#include "conformance/game_link.h"
#include "conformance/real_cef_host.h"
#include "conformance/runner.h"
#include "include/cef_app.h"
#include "launcher/cef_launcher_application.h"
#include "no_fetch_application.h"

namespace {

using Lines = std::vector<std::string>;

// Registers the "cef" and "vdfs" schemes with the same options; contextReady may be empty, and
// then context initialization does nothing more.
class HostApp : public CefApp, public CefBrowserProcessHandler {
 public:
  std::function<void()> contextReady;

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
  void OnContextInitialized() override {
    if (contextReady) {
      contextReady();
    }
  }

 private:
  IMPLEMENT_REFCOUNTING(HostApp);
};

// Keeps every process message with its sender frame; frame attach, detach and renderer termination
// are ignored.
class Events : public conformance::BrowserEvents {
 public:
  Lines messages;
  // Each message's content, and where its frame sits: "main" or "child of
  // <parent URL>".
  Lines wires;
  // Later steps in tests use this frame to navigate, add a frame or move focus; TearDown resets it
  // before CefShutdown so no frame reference outlives CEF.
  CefRefPtr<CefFrame> lastFrame;

  void OnProcessMessageReceived(CefRefPtr<CefBrowser>,
                                CefRefPtr<CefFrame> frame,
                                CefRefPtr<CefProcessMessage> message) override {
    lastFrame = frame;
    messages.push_back(message->GetName().ToString() + " from " +
                       frame->GetURL().ToString());
    CefRefPtr<CefFrame> parent = frame->GetParent();
    // For example "qrx [INT 3, BOOL true] in main".
    wires.push_back(conformance::WireText(message) + " in " +
                    (frame->IsMain()
                         ? std::string("main")
                         : "child of " + (parent ? parent->GetURL().ToString()
                                                 : std::string("nothing"))));
  }
  void OnFrameAttached(CefRefPtr<CefBrowser>,
                       CefRefPtr<CefFrame>,
                       bool) override {}
  void OnFrameDetached(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) override {}
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, int) override {}
};

class ConformanceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The renderer's call ids start over, as in a fresh process.
    nextCallId = 0;
    root = std::filesystem::temp_directory_path() /
           ("conformance-host-" + std::to_string(::getpid()));
    // Every test's renderer is the launcher unless a test replaces the factory, as the fetch test
    // does.
    cefsim::SetInProcessRenderer(
        [] { return CefRefPtr<CefApp>(new CefLauncherApplication()); });
    client = new conformance::ConformanceClient();
    client->SetEvents(&events);
    client->SetDiagnostics(
        [this](const std::string& line) { diagnostics.push_back(line); });
    app = new HostApp();
  }
  void TearDown() override {
    // The frame reference, the event sink and the browsers are dropped before CefShutdown; the
    // renderer factory is reset only after it.
    events.lastFrame = nullptr;
    client->SetEvents(nullptr);
    client->DropBrowsers();
    CefShutdown();
    cefsim::SetInProcessRenderer(nullptr);
    std::filesystem::remove_all(root);
    nextCallId = 0;
  }

  // Runs `start` once the context is up; every browser closes after
  // `closeAfterMs` of (simulated) time, then the loop ends.
  void Run(conformance::RealCefHost& host,
           std::function<void()> start,
           int64_t closeAfterMs = 1000) {
    // host and this are captured by reference, which holds because the lambda runs inside
    // CefRunMessageLoop, before Run returns; start is copied.
    app->contextReady = [&, start] {
      start();
      // The close is posted after start() returns, so browsers close closeAfterMs after start;
      // CloseAll's callback quits the loop and Run returns.
      host.PostDelayed(
          [this] { client->CloseAll([] { CefQuitMessageLoop(); }); },
          closeAfterMs);
    };
    CefSettings settings;
    settings.no_sandbox = true;
    settings.windowless_rendering_enabled = true;
    CefString(&settings.browser_subprocess_path) =
        (root / "cef-launcher").string();
    CefString(&settings.root_cache_path) = (root / "cache").string();
    static char program[] = "conformance";
    static char* argv[] = {program, nullptr};
    ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), settings, app, nullptr));
    CefRunMessageLoop();
  }

  std::filesystem::path root;
  Events events;
  Lines diagnostics;
  CefRefPtr<conformance::ConformanceClient> client;
  CefRefPtr<HostApp> app;
};

// Of the four script lines only the warning and the uncaught error are reported: console.log gives
// no line, hence exactly two.
TEST_F(ConformanceHostTest, PageReachesTheLauncherAndItsWarningsAreReported) {
  conformance::RealCefHost host(client, new conformance::PageServer(), "test");
  Run(host, [&] {
    EXPECT_TRUE(host.RegisterSchemeHandlers());
    host.OpenPage("values",
                  "console.log('quiet');\n"
                  "console.warn('careful');\n"
                  "conformance.ready('values');\n"
                  "undefinedFunction();\n");
  });
  ASSERT_FALSE(events.messages.empty());
  EXPECT_NE(events.messages[0].find("from cef://conformance/values.html"),
            std::string::npos)
      << events.messages[0];
  ASSERT_EQ(diagnostics.size(), 2u) << testing::PrintToString(diagnostics);
  // rfind(text, 0) == 0 checks that the line starts with text.
  EXPECT_EQ(diagnostics[0].rfind("page values: console warning: careful", 0),
            0u)
      << diagnostics[0];
  EXPECT_EQ(diagnostics[1].rfind("page values: console error: ", 0), 0u)
      << diagnostics[1];
  EXPECT_NE(diagnostics[1].find("undefinedFunction"), std::string::npos);
}

TEST_F(ConformanceHostTest, LoadErrorsAndRefusalsNameThePage) {
  conformance::RealCefHost host(client, new conformance::PageServer(), "test");
  // Before CefInitialize CEF refuses both.
  EXPECT_FALSE(host.RegisterSchemeHandlers());
  host.OpenPage("early", "");
  // Without the page server the scheme has no handler.
  Run(host, [&] { host.OpenPage("values", "conformance.ready('values');"); });
  EXPECT_EQ(diagnostics,
            (Lines{"CefRegisterSchemeHandlerFactory(\"cef\") failed: its pages "
                   "cannot load",
                   "CefRegisterSchemeHandlerFactory(\"vdfs\") failed: its "
                   "pages cannot load",
                   "page early: CefBrowserHost::CreateBrowser failed",
                   "page values: load of cef://conformance/values.html failed: "
                   "ERR_UNKNOWN_URL_SCHEME (-302)"}));
  // No page ever loaded, so no message reached the host.
  EXPECT_TRUE(events.messages.empty());
}

TEST_F(ConformanceHostTest, DataFetchFailsWhenTheLauncherLeavesOutFetch) {
  struct Case {
    bool faulty;
    const char* expected;
  };
  const Case cases[] = {
      {false, "page schemes: console warning: got from vdfs"},
      {true,
       "page schemes: console error: Fetch API cannot load "
       "vdfs://conformance-data/data.json."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.faulty ? "without fetch" : "as shipped");
    diagnostics.clear();
    // With test.faulty set the renderer factory is replaced; it stays replaced until TearDown
    // resets it.
    if (test.faulty) {
      cefsim::SetInProcessRenderer(
          [] { return CefRefPtr<CefApp>(new NoFetchApplication()); });
    }
    // A new host per case, because CEF is shut down and started again between cases.
    conformance::RealCefHost host(client, new conformance::PageServer(),
                                  "test");
    Run(host, [&] {
      host.RegisterSchemeHandlers();
      host.OpenPage("schemes",
                    "fetch('vdfs://conformance-data/data.json')"
                    ".then((r) => r.json())"
                    ".then((d) => console.warn('got ' + d.served));\n");
    });
    // Shut down here so the next case's Run can call CefInitialize again.
    CefShutdown();
    ASSERT_FALSE(diagnostics.empty());
    // In the first case the fetched data's served field reads "from vdfs"; in the second the fetch
    // fails and its error is reported as a console error.
    EXPECT_EQ(diagnostics[0].rfind(test.expected, 0), 0u)
        << testing::PrintToString(diagnostics);
  }
}

// The host's Navigate loads the next page into the same frame, through the
// page server, and the launcher answers from the new document.
TEST_F(ConformanceHostTest, NavigateLoadsTheNextPageIntoTheFrame) {
  conformance::RealCefHost host(client, new conformance::PageServer(), "test");
  Run(
      host,
      [&] {
        host.RegisterSchemeHandlers();
        host.OpenPage("first", "conformance.ready('first');\n");
        // Navigates at 500 ms, well before the close at 2000 ms, so the second page has time to
        // send its call.
        host.PostDelayed(
            [&] {
              ASSERT_TRUE(events.lastFrame);
              host.Navigate(events.lastFrame, "second",
                            "conformance.ready('second');\n");
            },
            500);
      },
      2000);
  // The first message must come from first.html and the last from second.html, in the same frame
  // that lastFrame held.
  ASSERT_GE(events.messages.size(), 2u);
  EXPECT_NE(events.messages.front().find("cef://conformance/first.html"),
            std::string::npos);
  EXPECT_NE(events.messages.back().find("cef://conformance/second.html"),
            std::string::npos);
  EXPECT_TRUE(diagnostics.empty()) << testing::PrintToString(diagnostics);
}

// AddFrame puts the page into an iframe of the parent's document: it loads
// through the page server and its calls come from a child frame.
TEST_F(ConformanceHostTest, AddFrameLoadsTheChildPageIntoAnIframe) {
  conformance::RealCefHost host(client, new conformance::PageServer(), "test");
  Run(host, [&] {
    host.RegisterSchemeHandlers();
    host.OpenPage("parent", "conformance.ready('parent');\n");
    host.PostDelayed(
        [&] {
          ASSERT_TRUE(events.lastFrame);
          // Posted 100 ms after the parent opened, using the frame its ready call came from.
          host.AddFrame(events.lastFrame, "child",
                        "conformance.ready('child');\n");
        },
        100);
  });
  // The second value counts 0 then 1 across both frames, starting from the reset in SetUp; the
  // child's call comes from a frame whose parent is parent.html.
  EXPECT_EQ(events.wires,
            (Lines{"qrx [INT 0, INT 0, STRING \"conformance.ready\", LIST "
                   "[STRING \"parent\"]] in main",
                   "qrx [INT 0, INT 1, STRING \"conformance.ready\", LIST "
                   "[STRING \"child\"]] in child of "
                   "cef://conformance/parent.html"}));
  EXPECT_TRUE(diagnostics.empty()) << testing::PrintToString(diagnostics);
}

// Focus gives the browser focus and moves it to the page's input and away:
// the launcher reports each change.
TEST_F(ConformanceHostTest, FocusMovesToThePageInputAndAway) {
  conformance::RealCefHost host(client, new conformance::PageServer(), "test");
  Run(host, [&] {
    host.RegisterSchemeHandlers();
    host.OpenPage("focus", "conformance.ready('focus');\n");
    // Focus moves in at 100 ms and out at 200 ms; each change gives one message after the page's
    // ready call.
    host.PostDelayed([&] { host.Focus(events.lastFrame, true); }, 100);
    host.PostDelayed([&] { host.Focus(events.lastFrame, false); }, 200);
  });
  // Three messages: the ready call, then one per focus change.
  ASSERT_EQ(events.wires.size(), 3u) << testing::PrintToString(events.wires);
  EXPECT_EQ(events.wires[1], "qrx [INT 3, BOOL true] in main");
  EXPECT_EQ(events.wires[2], "qrx [INT 3, BOOL false] in main");
  EXPECT_TRUE(diagnostics.empty()) << testing::PrintToString(diagnostics);
}

// The page server's answers a page can see: a resource it does not have is
// a 404 with a text, and an empty one still comes with a body.
TEST_F(ConformanceHostTest, PageServerAnswersMissingAndEmptyResources) {
  CefRefPtr<conformance::PageServer> server = new conformance::PageServer();
  // A resource with an empty body, to show what a page gets for it.
  server->Add("vdfs://conformance-data/empty.txt", "text/plain", "");
  conformance::RealCefHost host(client, server, "test");
  Run(host, [&] {
    host.RegisterSchemeHandlers();
    host.OpenPage(
        "fetches",
        "const show = (url) => fetch(url).then((response) =>\n"
        "  response.text().then((text) => console.warn(url + ' ' +\n"
        "    response.status + ' ' + JSON.stringify(text))));\n"
        "show('vdfs://conformance-data/missing.json')\n"
        "  .then(() => show('vdfs://conformance-data/empty.txt'));\n");
  });
  // The missing resource gives status 404 with the text "no such resource"; the empty one arrives
  // as a single newline with status 200.
  EXPECT_EQ(diagnostics,
            (Lines{"page fetches: console warning: "
                   "vdfs://conformance-data/missing.json 404 \"no such "
                   "resource\" (cef://conformance/fetches.html:0)",
                   "page fetches: console warning: "
                   "vdfs://conformance-data/empty.txt 200 \"\\n\" "
                   "(cef://conformance/fetches.html:0)"}));
}

// CloseAll's callback runs once, after the last browser closed; at once
// when there is none.
TEST_F(ConformanceHostTest, CloseAllRunsItsCallbackAfterTheLastBrowser) {
  // With 0 browsers CloseAll has nothing to wait for; with 2 its callback must wait for both.
  for (int browsers : {0, 2}) {
    SCOPED_TRACE(std::to_string(browsers) + " browsers");
    conformance::RealCefHost host(client, new conformance::PageServer(),
                                  "test");
    int closed = 0;
    Lines order;
    // Set directly rather than through Run, so the test makes the CloseAll call itself and records
    // its order.
    app->contextReady = [&] {
      host.RegisterSchemeHandlers();
      for (int i = 0; i < browsers; ++i) {
        host.OpenPage("page" + std::to_string(i),
                      "conformance.ready('page" + std::to_string(i) + "');\n");
      }
      host.PostDelayed(
          [&] {
            order.push_back("closing");
            // With 0 browsers the callback runs inside CloseAll, giving closing, closed, CloseAll
            // returned; with 2 it runs later, after CloseAll returned.
            client->CloseAll([&] {
              ++closed;
              order.push_back("closed");
              CefQuitMessageLoop();
            });
            order.push_back("CloseAll returned");
          },
          100);
    };
    CefSettings settings;
    settings.no_sandbox = true;
    settings.windowless_rendering_enabled = true;
    CefString(&settings.browser_subprocess_path) =
        (root / "cef-launcher").string();
    CefString(&settings.root_cache_path) = (root / "cache").string();
    static char program[] = "conformance";
    static char* argv[] = {program, nullptr};
    ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), settings, app, nullptr));
    CefRunMessageLoop();
    CefShutdown();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(order.front(), "closing");
    EXPECT_EQ(order.size(), 3u);
    // Each page sends one message, its ready call, so the count equals the number of browsers.
    EXPECT_EQ(events.messages.size(), static_cast<size_t>(browsers));
    // Cleared so the next iteration counts only its own pages.
    events.messages.clear();
  }
}

// Navigation that replaces the frame, as a swap does: the old browser goes
// and the next page opens in a new one.
class SwappingHost : public conformance::RealCefHost {
 public:
  using RealCefHost::RealCefHost;

  // Replaces navigation in the same frame: the frame's browser is closed and the page opens in a
  // new browser, so the old frame is gone.
  void Navigate(CefRefPtr<CefFrame> frame,
                const std::string& pageName,
                const std::string& script) override {
    frame->GetBrowser()->GetHost()->CloseBrowser(true);
    OpenPage(pageName, script);
  }
};

// A late reply the launcher never got cannot pass the check about it.
TEST_F(ConformanceHostTest, ALateReplyThatNeverArrivedIsNoPass) {
  struct Case {
    bool swaps;
    Lines lines;
  };
  const Case cases[] = {
      {false,
       {"INFO  a reply after navigation: the late reply was sent to the new "
        "document (the navigation kept the frame)",
        "PASS  a reply after navigation settles nothing"}},
      {true,
       {"INFO  a reply after navigation: the late reply was not sent: the "
        "frame is gone (the navigation swapped it), so the launcher was not "
        "tested",
        "SKIP  a reply after navigation settles nothing: not run here: the "
        "late reply was not sent: the frame is gone (the navigation swapped "
        "it), so the launcher was not tested"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.swaps ? "swapping" : "keeping the frame");
    Lines lines;
    // The report's lines are collected so the step's verdicts can be picked out.
    conformance::CheckReport report(
        [&](const std::string& line) { lines.push_back(line); });
    std::unique_ptr<conformance::RealCefHost> host;
    if (test.swaps) {
      host = std::make_unique<SwappingHost>(
          client, new conformance::PageServer(), "test");
    } else {
      host = std::make_unique<conformance::RealCefHost>(
          client, new conformance::PageServer(), "test");
    }
    conformance::Runner::Options options;
    // Only this step runs, so every line comes from it.
    options.onlySteps = {"a reply after navigation"};
    conformance::Runner runner(*host, report, options);
    // The runner's own event sink receives this case's messages; it is detached before shutdown.
    client->SetEvents(&runner.Events());
    Run(
        *host,
        [&] {
          host->RegisterSchemeHandlers();
          runner.Start([] {});
        },
        60000);
    client->SetEvents(nullptr);
    CefShutdown();
    EXPECT_TRUE(runner.Finished());
    Lines verdicts;
    // Keeps only the lines that name this step, for an exact comparison with the case's lines.
    for (const std::string& line : lines) {
      if (line.find("a reply after navigation") != std::string::npos) {
        verdicts.push_back(line);
      }
    }
    EXPECT_EQ(verdicts, test.lines);
    EXPECT_THAT(lines,
                testing::Contains(
                    "PASS  the new page's call settles with its own reply"));
  }
}

TEST(ConformanceHostPageName, NamesScenarioPagesOnly) {
  struct Case {
    const char* url;
    const char* name;
  };
  const Case cases[] = {
      {"cef://conformance/values.html", "values"},
      {"cef://conformance/ids-child.html?x=1#y", "ids-child"},
      {"vdfs://data/values.json", "vdfs://data/values.json"},
      {"cef://conformance/", "cef://conformance/"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(conformance::ScenarioPageName(test.url), test.name) << test.url;
  }
}

}  // namespace
