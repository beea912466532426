// The document tree of cefsim pages on its browser process, as Chromium
// gives it to page script: elements of the markup parsed so far, the body,
// appended elements, location, and iframes that load in frames of their
// own through the scheme factory.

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
#include "include/cef_frame_handler.h"
#include "include/cef_scheme.h"
#include "include/cef_stream.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_stream_resource_handler.h"
#include "ui_task.h"
#include "windowless_client.h"

namespace {

using Lines = std::vector<std::string>;

// Registers the "app" scheme and hands context initialization to contextReady, which is called
// with no check, so Load must set it before CefInitialize; an empty std::function would throw
// std::bad_function_call there.
class App : public CefApp, public CefBrowserProcessHandler {
 public:
  std::function<void()> contextReady;

  void OnRegisterCustomSchemes(
      CefRawPtr<CefSchemeRegistrar> registrar) override {
    registrar->AddCustomScheme("app", CEF_SCHEME_OPTION_STANDARD |
                                          CEF_SCHEME_OPTION_CORS_ENABLED |
                                          CEF_SCHEME_OPTION_FETCH_ENABLED);
  }
  CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() override {
    return this;
  }
  void OnContextInitialized() override { contextReady(); }

 private:
  IMPLEMENT_REFCOUNTING(App);
};

// Records loads (with the frame's place), frames and console warnings.
class Client : public WindowlessClient, public CefFrameHandler {
 public:
  // One line per frame attach, load start and load end, in callback order; the iframe test
  // compares the whole list.
  Lines events;
  // Only messages at warning level or above, so console.log output never shows up; tests compare
  // the whole list with their expected lines.
  Lines console;
  // Filled by OnAfterCreated; Load's delayed close takes front(), so a browser must exist by then.
  std::vector<CefRefPtr<CefBrowser>> browsers;

  CefRefPtr<CefFrameHandler> GetFrameHandler() override { return this; }

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override {
    browsers.push_back(browser);
  }
  // Quitting the loop here is what returns CefRunMessageLoop in Load, so every Load ends with the
  // browser's close.
  void OnBeforeClose(CefRefPtr<CefBrowser>) override {
    browsers.clear();
    CefQuitMessageLoop();
  }

  void OnFrameAttached(CefRefPtr<CefBrowser>,
                       CefRefPtr<CefFrame> frame,
                       bool) override {
    events.push_back("attached " + Place(frame));
  }
  void OnLoadStart(CefRefPtr<CefBrowser>,
                   CefRefPtr<CefFrame> frame,
                   TransitionType transition) override {
    events.push_back("OnLoadStart " + frame->GetURL().ToString() + " " +
                     Place(frame) +
                     (transition == TT_AUTO_SUBFRAME ? " auto subframe" : ""));
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>,
                 CefRefPtr<CefFrame> frame,
                 int status) override {
    events.push_back("OnLoadEnd " + frame->GetURL().ToString() + " " +
                     std::to_string(status));
  }
  bool OnConsoleMessage(CefRefPtr<CefBrowser>,
                        cef_log_severity_t level,
                        const CefString& message,
                        const CefString&,
                        int) override {
    if (level >= LOGSEVERITY_WARNING) {
      console.push_back(message.ToString());
    }
    // Returning true handles the message, so CEF does not also write it to its own console output.
    return true;
  }

 private:
  // Gives "(main)" for the main frame, else "(in <parent URL>)", or "(in nothing)" when the frame
  // has no parent.
  static std::string Place(CefRefPtr<CefFrame> frame) {
    if (frame->IsMain()) {
      return "(main)";
    }
    CefRefPtr<CefFrame> parent = frame->GetParent();
    return "(in " + (parent ? parent->GetURL().ToString() : "nothing") + ")";
  }

  IMPLEMENT_REFCOUNTING(Client);
};

// Serves pages from html by the exact full request URL, query and fragment included.
class Pages : public CefSchemeHandlerFactory {
 public:
  std::map<std::string, std::string> html;
  Lines requested;

  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser>,
                                       CefRefPtr<CefFrame>,
                                       const CefString&,
                                       CefRefPtr<CefRequest> request) override {
    const std::string url = request->GetURL().ToString();
    // Recorded before the lookup, so a URL with no page is still listed in requested.
    requested.push_back(url);
    auto found = html.find(url);
    if (found == html.end()) {
      // No handler for an unknown URL, so that request fails rather than getting an empty page.
      return nullptr;
    }
    // Every page is served as text/html, with the mapped string as its body.
    return new CefStreamResourceHandler(
        "text/html", CefStreamReader::CreateForData(found->second.data(),
                                                    found->second.size()));
  }

 private:
  IMPLEMENT_REFCOUNTING(Pages);
};

class CefsimPageDomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the process id, so test processes running side by side get separate cache
    // folders.
    root = std::filesystem::temp_directory_path() /
           ("cefsim-dom-" + std::to_string(::getpid()));
    cefsim::SetInProcessRenderer(nullptr);
    app = new App();
    client = new Client();
    pages = new Pages();
  }
  void TearDown() override {
    // Shuts CEF down before the cache folder under root is removed.
    CefShutdown();
    std::filesystem::remove_all(root);
  }

  // Loads app://site/page.html, lets a second of page time pass, closes.
  void Load(const std::string& html) {
    // Only page.html is set here; any other page, such as an iframe's, must be put into
    // pages->html before Load.
    pages->html["app://site/page.html"] = html;
    // Runs from OnContextInitialized inside CefInitialize, the earliest point at which the factory
    // can be registered and a browser created.
    app->contextReady = [this] {
      ASSERT_TRUE(CefRegisterSchemeHandlerFactory("app", "", pages));
      CefWindowInfo windowInfo;
      windowInfo.SetAsWindowless(kNullWindowHandle);
      ASSERT_TRUE(CefBrowserHost::CreateBrowser(
          windowInfo, client, "app://site/page.html", CefBrowserSettings(),
          nullptr, nullptr));
      // The forced close after 1000 ms leads to OnBeforeClose, which ends the message loop; until
      // then the page's script and timers run.
      PostUi(
          [this] {
            ASSERT_FALSE(client->browsers.empty());
            client->browsers.front()->GetHost()->CloseBrowser(true);
          },
          1000);
    };
    CefSettings settings;
    settings.no_sandbox = true;
    settings.windowless_rendering_enabled = true;
    CefString(&settings.root_cache_path) = (root / "cache").string();
    // Static storage gives argv non-const strings that outlive every call to Load.
    static char program[] = "browser";
    static char* argv[] = {program, nullptr};
    ASSERT_TRUE(CefInitialize(CefMainArgs(1, argv), settings, app, nullptr));
    // Blocks until OnBeforeClose quits the loop.
    CefRunMessageLoop();
  }

  std::filesystem::path root;
  CefRefPtr<App> app;
  CefRefPtr<Client> client;
  CefRefPtr<Pages> pages;
};

TEST_F(CefsimPageDomTest, ScriptSeesTheDocumentAsParsedSoFar) {
  struct Case {
    const char* name;
    std::string html;
    Lines console;
  };
  // Several arguments to one console.warn come as one message joined by spaces, as in "INPUT
  // null"; each case lists its messages in order.
  const Case cases[] = {
      {"markup before the script, not after",
       "<body><input id=\"a\"><script>console.warn("
       "document.getElementById('a').tagName, "
       "String(document.getElementById('b')));</script><div id=b></div>"
       "</body>",
       {"INPUT null"}},
      {"all of it once parsed",
       "<body><script>setTimeout(() => console.warn("
       "document.getElementById('b').tagName));</script><p id='b'></p>",
       {"P"}},
      {"one element, one object",
       "<body><input id=a><script>console.warn(String("
       "document.getElementById('a') === document.getElementById('a')));"
       "</script>",
       {"true"}},
      {"no body in the head",
       "<html><head><script>console.warn(String(document.body));</script>"
       "</head><body><script>console.warn(document.body.tagName);</script>"
       "</body></html>",
       {"null", "BODY"}},
      {"content opens the body",
       "<div></div><script>console.warn(document.body.tagName);</script>",
       {"BODY"}},
      {"script text and comments hold no elements",
       "<body><!-- <p id=c> --><script>const s = '<p id=\"d\">';</script>"
       "<script>console.warn(String(document.getElementById('c')), "
       "String(document.getElementById('d')));</script>",
       {"null null"}},
      {"appended elements are found",
       "<body><script>const d = document.createElement('div'); d.id = 'x';"
       "console.warn(String(document.getElementById('x')));"
       "console.warn(String(document.body.appendChild(d) === d &&"
       " document.getElementById('x') === d));</script>",
       {"null", "true"}},
      {"only nodes are appended",
       "<body><script>try { document.body.appendChild({}); } catch (e) {"
       " console.warn(String(e)); }</script>",
       {"TypeError: Failed to execute 'appendChild' on 'Node': parameter 1 "
        "is not of type 'Node'."}},
      {"location",
       "<script>console.warn(location.href, String(location));</script>",
       {"app://site/page.html app://site/page.html"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    client->console.clear();
    Load(test.html);
    EXPECT_EQ(client->console, test.console);
    // Each case initializes CEF again in Load, so it must be shut down between cases; TearDown
    // shuts it down once more after the last one.
    CefShutdown();
  }
}

// An iframe appended to the body gets a frame of its own, loaded through the
// factory as a subframe navigation once the parent's parser is done; its
// script runs there.
TEST_F(CefsimPageDomTest, AnAppendedIframeLoadsInAChildFrame) {
  // Set before Load, which adds only page.html.
  pages->html["app://site/child.html"] =
      "<body><script>console.warn('child at ' + location.href);</script>";
  Load(
      "<body><script>const frame = document.createElement('iframe');"
      "frame.src = 'app://site/child.html';"
      "console.warn('src ' + frame.src);"
      "document.body.appendChild(frame);"
      "console.warn('appended');</script>"
      "<script>console.warn('parent parsed');</script>");
  EXPECT_EQ(pages->requested,
            (Lines{"app://site/page.html", "app://site/child.html"}));
  // "appended" and "parent parsed" come before the child's line: the child's script runs only
  // after the parent's parser is done.
  EXPECT_EQ(client->console,
            (Lines{"src app://site/child.html", "appended", "parent parsed",
                   "child at app://site/child.html"}));
  // The page's load ends after its iframe's: the load event waits for
  // subframes that started during parsing.
  EXPECT_EQ(client->events,
            (Lines{"attached (main)", "OnLoadStart app://site/page.html (main)",
                   "attached (in app://site/page.html)",
                   "OnLoadStart app://site/child.html (in "
                   "app://site/page.html) auto subframe",
                   "OnLoadEnd app://site/child.html 200",
                   "OnLoadEnd app://site/page.html 200"}));
}

using CefsimPageDomDeathTest = CefsimPageDomTest;

// What cefsim does not simulate stops the program rather than do nothing.
TEST_F(CefsimPageDomDeathTest, NavigationFromScriptStopsLoudly) {
  // The threadsafe style runs the test binary again for each death statement, so each Load starts
  // CEF in a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Lets the iframe's src name a page the factory can serve, so the run stops on the src change
  // and not on a missing page.
  pages->html["app://site/child.html"] = "<body>";
  EXPECT_DEATH(Load("<script>location.href = 'app://site/other.html';"
                    "</script>"),
               "navigation from script");
  // The iframe is appended without a src; only setting src afterwards is expected to stop the
  // program.
  EXPECT_DEATH(Load("<body><script>const frame = "
                    "document.createElement('iframe');"
                    "document.body.appendChild(frame);"
                    "frame.src = 'app://site/child.html';</script>"),
               "changing the src of an iframe");
}

}  // namespace
