// cefsim's browser side against CEF 130's: frame notifications, navigations
// that swap frames, sends to detached, swapped-out and crashed frames, the
// message taken at the call, and UI tasks on the simulated clock.

#include <string>
#include <vector>

#include "cefsim/browser_side.h"
#include "cefsim/hook_recorder.h"
#include "cefsim/renderer_harness.h"
#include "cefsim/value_text.h"
#include "gtest/gtest.h"
#include "include/cef_client.h"
#include "include/cef_load_handler.h"
#include "include/cef_task.h"

namespace {

using cefsim::FrameSpec;
using cefsim::RendererHarness;
using Texts = std::vector<std::string>;

// A missing frame becomes the text "null". For example, the first main-frame change is recorded as
// "main null -> " plus the new identifier.
std::string Id(const CefRefPtr<CefFrame>& frame) {
  return frame ? frame->GetIdentifier().ToString() : "null";
}

// One object serves as client, frame handler and request handler, returning itself from each
// getter. Every callback appends one line to events, so a test compares whole sequences.
class RecordingClient : public CefClient,
                        public CefFrameHandler,
                        public CefRequestHandler {
 public:
  // frameHandlerReads counts how often the harness asks for the frame handler.
  CefRefPtr<CefFrameHandler> GetFrameHandler() override {
    ++frameHandlerReads;
    return this;
  }
  // OnRenderProcessTerminated is a request-handler callback, so returning this here is what lets
  // termination events reach the client.
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    // The line records the frame, whether the source was the renderer, whether the message arrived
    // read-only, and its text.
    events.push_back("message " + Id(frame) + " " +
                     (source == PID_RENDERER ? "renderer " : "? ") +
                     (message->IsReadOnly() ? "read-only " : "writable ") +
                     cefsim::MessageText(message));
    EXPECT_TRUE(browser->IsValid());
    // Returning false leaves the message unhandled. The EXPECT above checks that the browser is
    // valid during every delivery.
    return false;
  }
  void OnFrameCreated(CefRefPtr<CefBrowser>,
                      CefRefPtr<CefFrame> frame) override {
    events.push_back("created " + Id(frame));
  }
  void OnFrameAttached(CefRefPtr<CefBrowser>,
                       CefRefPtr<CefFrame> frame,
                       bool reattached) override {
    events.push_back("attached " + Id(frame) + (reattached ? " again" : ""));
  }
  void OnFrameDetached(CefRefPtr<CefBrowser>,
                       CefRefPtr<CefFrame> frame) override {
    // Validity is read during the callback. Every test here expects "invalid", which means the
    // frame is already invalid when detach is reported.
    events.push_back("detached " + Id(frame) +
                     (frame->IsValid() ? " valid" : " invalid"));
  }
  void OnMainFrameChanged(CefRefPtr<CefBrowser>,
                          CefRefPtr<CefFrame> oldFrame,
                          CefRefPtr<CefFrame> newFrame) override {
    events.push_back("main " + Id(oldFrame) + " -> " + Id(newFrame));
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                 TerminationStatus status,
                                 int,
                                 const CefString&) override {
    // The termination status is printed as its integer value.
    events.push_back("terminated " + std::to_string(browser->GetIdentifier()) +
                     " " + std::to_string(status));
  }

  Texts events;
  int frameHandlerReads = 0;

 private:
  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// The harness drives both sides. The HookRecorder hears renderer hooks and the RecordingClient
// hears browser-side callbacks.
class BrowserSideTest : public testing::Test {
 protected:
  void SetUp() override {
    app = new cefsim::HookRecorder();
    harness = std::make_unique<RendererHarness>(app);
    client = new RecordingClient();
    harness->SetClient(client);
  }
  // Only the harness is reset here. The client and recorder are released by their CefRefPtr
  // members when the fixture goes away.
  void TearDown() override { harness.reset(); }

  Texts RendererReceived() {
    Texts received;
    for (const std::string& event : app->events) {
      // rfind starting at 0 can only match at position 0, so this is a prefix test.
      if (event.rfind("ProcessMessageReceived", 0) == 0) {
        received.push_back(event);
      }
    }
    return received;
  }

  CefRefPtr<cefsim::HookRecorder> app;
  std::unique_ptr<RendererHarness> harness;
  CefRefPtr<RecordingClient> client;
};

TEST_F(BrowserSideTest, FrameNotificationsFollowCefsOrder) {
  const cefsim::BrowserInfo info = harness->OpenBrowser(
      {FrameSpec{"main"}, FrameSpec{"a", "https://a/", 0}});
  const std::string main = info.frameIds[0];
  const std::string sub = info.frameIds[1];
  const std::string added = harness->AddFrame(main, FrameSpec{"b"});
  harness->RemoveFrame(sub);
  harness->CloseBrowser(info.id);
  // Each frame is created and then attached. For the main frame, the main change comes between
  // those two. Closing detaches the remaining child before the main frame, then reports main going
  // to null.
  EXPECT_EQ(
      client->events,
      (Texts{"created " + main, "main null -> " + main, "attached " + main,
             "created " + sub, "attached " + sub, "created " + added,
             "attached " + added, "detached " + sub + " invalid",
             "detached " + added + " invalid", "detached " + main + " invalid",
             "main " + main + " -> null"}));
  // GetFrameHandler is read once, when the browser is created.
  EXPECT_EQ(client->frameHandlerReads, 1);
  // After the close, the browser side no longer has the browser.
  EXPECT_EQ(harness->HostBrowser(info.id), nullptr);
}

TEST_F(BrowserSideTest, BrowserSideObjectsMatchTheRenderersByIdentifier) {
  const cefsim::BrowserInfo info = harness->OpenBrowser(
      {FrameSpec{"main"}, FrameSpec{"kid", "https://k/", 0}});
  CefRefPtr<CefBrowser> browser = harness->HostBrowser(info.id);
  ASSERT_TRUE(browser);
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  // A new wrapper per hand-out: compare by identifier, never by pointer.
  EXPECT_NE(main.get(), browser->GetMainFrame().get());
  EXPECT_EQ(Id(main), info.frameIds[0]);
  // Host and renderer frame objects are matched only by identifier.
  EXPECT_EQ(Id(main), Id(harness->Frame(info.frameIds[0])));
  CefRefPtr<CefFrame> kid = browser->GetFrameByName("kid");
  EXPECT_EQ(Id(kid), info.frameIds[1]);
  EXPECT_EQ(Id(kid->GetParent()), info.frameIds[0]);
  EXPECT_FALSE(kid->IsMain());
  EXPECT_EQ(kid->GetURL().ToString(), "https://k/");
  EXPECT_EQ(browser->GetFrameCount(), 2u);
  EXPECT_EQ(kid->GetBrowser()->GetIdentifier(), info.id);
  // The host-side frame has no V8 context.
  EXPECT_EQ(main->GetV8Context(), nullptr);
}

TEST_F(BrowserSideTest, MessagesCrossTheChannelInOrderBothWays) {
  const std::string frame = harness->OpenBrowser().frameIds[0];
  for (int i = 0; i < 3; ++i) {
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("up");
    message->GetArgumentList()->SetInt(0, i);
    harness->Frame(frame)->SendProcessMessage(PID_BROWSER, message);
  }
  CefRefPtr<CefProcessMessage> down = CefProcessMessage::Create("down");
  CefRefPtr<CefListValue> arguments = down->GetArgumentList();
  arguments->SetString(0, "x");
  // The target is only DCHECKed: PID_BROWSER still goes to the renderer.
  harness->HostFrame(frame)->SendProcessMessage(PID_BROWSER, down);
  // Taken at the call.
  EXPECT_FALSE(down->IsValid());
  EXPECT_FALSE(arguments->IsValid());
  // Nothing is delivered in either direction until the run loop runs.
  EXPECT_TRUE(RendererReceived().empty());
  // Clearing here leaves only the message lines for the comparison below.
  client->events.clear();
  harness->RunUntilIdle();
  // The three ups arrive in send order, marked as from the renderer and read-only.
  EXPECT_EQ(client->events,
            (Texts{"message " + frame + " renderer read-only up [INT 0]",
                   "message " + frame + " renderer read-only up [INT 1]",
                   "message " + frame + " renderer read-only up [INT 2]"}));
  ASSERT_EQ(RendererReceived().size(), 1u);
  // The renderer's line also carries the frame identifier, so the test searches for the message
  // text and prints the line on failure.
  EXPECT_NE(RendererReceived()[0].find("down [STRING \"x\"]"),
            std::string::npos)
      << RendererReceived()[0];
}

TEST_F(BrowserSideTest, SendsToDetachedFramesAreDroppedSilently) {
  const std::string main = harness->OpenBrowser().frameIds[0];
  const std::string sub = harness->AddFrame(main, FrameSpec{"sub"});
  CefRefPtr<CefFrame> kept = harness->HostFrame(sub);
  // Queued before the detach, discarded with it.
  CefRefPtr<CefProcessMessage> early = CefProcessMessage::Create("early");
  // The message is still queued when the frame is removed.
  kept->SendProcessMessage(PID_RENDERER, early);
  harness->renderer().RemoveFrame(sub);
  harness->RunUntilIdle();
  EXPECT_FALSE(kept->IsValid());
  CefRefPtr<CefProcessMessage> late = CefProcessMessage::Create("late");
  late->GetArgumentList()->SetInt(0, 1);
  // The frame is already detached, so this send is dropped.
  kept->SendProcessMessage(PID_RENDERER, late);
  // Invalidated even though it went nowhere.
  EXPECT_FALSE(late->IsValid());
  harness->RunUntilIdle();
  EXPECT_TRUE(RendererReceived().empty());
  // There is one log line even though there were two sends. Only late, sent after the detach, is
  // logged; early was discarded with the frame without a log line.
  EXPECT_EQ(harness->browserSide().Log(), (Texts{"dropped a message to frame " +
                                                 sub + ", which is detached"}));
}

TEST_F(BrowserSideTest, ACrashedRendererKeepsItsFramesValidButDeaf) {
  const cefsim::BrowserInfo first = harness->OpenBrowser();
  const cefsim::BrowserInfo second = harness->OpenBrowser();
  CefRefPtr<CefFrame> main = harness->HostFrame(first.frameIds[0]);
  // A message from the renderer still queued when it dies never arrives.
  harness->Frame(first.frameIds[0])
      ->SendProcessMessage(PID_BROWSER, CefProcessMessage::Create("lost"));
  client->events.clear();
  // Termination is reported once per open browser, in opening order.
  harness->TerminateRenderer(TS_PROCESS_OOM);
  EXPECT_EQ(client->events,
            (Texts{"terminated " + std::to_string(first.id) + " 3",
                   "terminated " + std::to_string(second.id) + " 3"}));
  // The crash leaves host frames valid and still reachable through the browser.
  EXPECT_TRUE(main->IsValid());
  EXPECT_EQ(Id(harness->HostBrowser(first.id)->GetMainFrame()),
            first.frameIds[0]);
  main->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("hello"));
  harness->RunUntilIdle();
  EXPECT_TRUE(RendererReceived().empty());
  // The event count is still two: neither "lost" nor anything else reached the client after the
  // crash.
  EXPECT_EQ(client->events.size(), 2u);
}

// The browser side sends through the same channel as the renderer, with its
// checks: what the channel would refuse stops the run.
TEST_F(BrowserSideTest, AMessageTheChannelRefusesStopsLoudly) {
  // Death tests run the statement in a child process. The threadsafe style re-runs the test binary
  // up to this point instead of forking the current process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string frame = harness->OpenBrowser().frameIds[0];
  CefRefPtr<CefProcessMessage> deep = CefProcessMessage::Create("qrx");
  CefRefPtr<CefListValue> list = deep->GetArgumentList();
  // The loop puts a fresh list at index 0 and descends into it, building a list nested 250 deep.
  // The send must abort with output containing "cefsim".
  for (int i = 0; i < 250; ++i) {
    list->SetList(0, CefListValue::Create());
    list = list->GetList(0);
  }
  EXPECT_DEATH(
      harness->HostFrame(frame)->SendProcessMessage(PID_RENDERER, deep),
      "cefsim");
}

// A navigation that swaps the frame: the renderer unloads the old document in
// the old frame and gives the new document a new frame; the browser side
// creates and attaches the new frame before the old one (sub-frames first)
// detaches, then changes the main frame.
TEST_F(BrowserSideTest, AMainFrameSwapGivesANewFrameOnBothSidesInCefsOrder) {
  const cefsim::BrowserInfo info = harness->OpenBrowser(
      {FrameSpec{"main"}, FrameSpec{"kid", "https://k/", 0}});
  const std::string old = info.frameIds[0];
  const std::string kid = info.frameIds[1];
  // Wrappers from both sides are taken before the swap, so their invalidation can be checked
  // afterward.
  CefRefPtr<CefFrame> oldRenderer = harness->Frame(old);
  CefRefPtr<CefFrame> oldHost = harness->HostFrame(old);
  Texts validInRelease;
  app->onContextReleased = [&](CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                               CefRefPtr<CefV8Context>) {
    validInRelease.push_back(Id(frame) + (frame->IsValid() ? " valid" : ""));
  };
  app->events.clear();
  client->events.clear();

  const std::string fresh =
      harness->NavigateWithSwap(old, "https://other.test/");
  EXPECT_NE(fresh, old);
  EXPECT_EQ(app->events,
            (Texts{"ContextReleased " + kid, "ContextReleased " + old,
                   "ContextCreated " + fresh}));
  // Both the child and the old frame are still valid inside their release hooks.
  EXPECT_EQ(validInRelease, (Texts{kid + " valid", old + " valid"}));
  EXPECT_EQ(client->events, (Texts{"created " + fresh, "attached " + fresh,
                                   "detached " + kid + " invalid",
                                   "detached " + old + " invalid",
                                   "main " + old + " -> " + fresh}));

  // Old objects on both sides are invalid; the new frame has one identifier
  // on both sides and is each side's main frame.
  EXPECT_FALSE(oldRenderer->IsValid());
  EXPECT_FALSE(oldHost->IsValid());
  // An invalidated wrapper still answers its old identifier.
  EXPECT_EQ(Id(oldRenderer), old);
  EXPECT_EQ(harness->Frame(old), nullptr);
  EXPECT_EQ(harness->HostFrame(old), nullptr);
  CefRefPtr<CefFrame> renderer = harness->Browser(info.id)->GetMainFrame();
  CefRefPtr<CefFrame> host = harness->HostBrowser(info.id)->GetMainFrame();
  EXPECT_EQ(Id(renderer), fresh);
  EXPECT_EQ(Id(host), fresh);
  EXPECT_TRUE(renderer->IsMain() && host->IsMain());
  EXPECT_EQ(host->GetURL().ToString(), "https://other.test/");
  // The new frame keeps the old frame's name.
  EXPECT_EQ(renderer->GetName().ToString(), "main");
  EXPECT_EQ(harness->HostBrowser(info.id)->GetFrameCount(), 1u);

  // Closing later detaches the new frame, not the old one again.
  client->events.clear();
  harness->CloseBrowser(info.id);
  EXPECT_EQ(client->events, (Texts{"detached " + fresh + " invalid",
                                   "main " + fresh + " -> null"}));
}

TEST_F(BrowserSideTest, ASubFrameSwapKeepsItsPlaceAndTheMainFrame) {
  const cefsim::BrowserInfo info =
      harness->OpenBrowser({FrameSpec{"main"}, FrameSpec{"a", "https://a/", 0},
                            FrameSpec{"b", "https://b/", 0}});
  const std::string main = info.frameIds[0];
  client->events.clear();
  // Swapping a sub-frame reports create, attach and detach only, with no main-frame change.
  const std::string fresh =
      harness->NavigateWithSwap(info.frameIds[1], "https://c/");
  EXPECT_EQ(client->events,
            (Texts{"created " + fresh, "attached " + fresh,
                   "detached " + info.frameIds[1] + " invalid"}));
  CefRefPtr<CefBrowser> host = harness->HostBrowser(info.id);
  std::vector<CefString> hostIds;
  host->GetFrameIdentifiers(hostIds);
  // The fresh frame takes the old one's position on both sides, so the order is main, fresh, b.
  EXPECT_EQ(Texts(hostIds.begin(), hostIds.end()),
            (Texts{main, fresh, info.frameIds[2]}));
  std::vector<CefString> rendererIds;
  harness->Browser(info.id)->GetFrameIdentifiers(rendererIds);
  EXPECT_EQ(Texts(rendererIds.begin(), rendererIds.end()),
            (Texts{main, fresh, info.frameIds[2]}));
  // The name "a" now finds the fresh frame, and its parent is still main.
  EXPECT_EQ(Id(host->GetFrameByName("a")->GetParent()), main);
  EXPECT_EQ(Id(harness->Frame(fresh)->GetParent()), main);
  EXPECT_FALSE(harness->HostFrame(fresh)->IsMain());
}

// The navigation that keeps the RenderFrameHost keeps the frame on both
// sides: same identifier, no frame notifications, sends still arrive.
TEST_F(BrowserSideTest, ANavigationThatKeepsTheFrameKeepsItOnBothSides) {
  const std::string frame = harness->OpenBrowser().frameIds[0];
  CefRefPtr<CefFrame> host = harness->HostFrame(frame);
  client->events.clear();
  app->events.clear();
  harness->Navigate(frame, "https://page.test/next");
  harness->RunUntilIdle();
  // The renderer's contexts are replaced, but the frame is kept, so the client sees nothing.
  EXPECT_EQ(app->events,
            (Texts{"ContextReleased " + frame, "ContextCreated " + frame}));
  EXPECT_TRUE(client->events.empty());
  EXPECT_TRUE(host->IsValid());
  host->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("after"));
  harness->RunUntilIdle();
  // A message with no arguments prints as an empty list, "[]".
  EXPECT_EQ(RendererReceived(),
            (Texts{"ProcessMessageReceived " + frame + " after []"}));
}

// Sends to the old frame after a swap go nowhere; the new frame's channel
// works both ways under its own identifier.
TEST_F(BrowserSideTest, SendsToTheOldFrameAfterASwapAreDropped) {
  const std::string old = harness->OpenBrowser().frameIds[0];
  CefRefPtr<CefFrame> oldHost = harness->HostFrame(old);
  CefRefPtr<CefFrame> oldRenderer = harness->Frame(old);
  // Still queued when the renderer swaps: discarded with the old frame.
  oldHost->SendProcessMessage(PID_RENDERER,
                              CefProcessMessage::Create("queued"));
  // This swap is made on the renderer alone; the browser side catches up during RunUntilIdle. The
  // message queued earlier is discarded with the old frame, and only late is logged.
  const std::string fresh =
      harness->renderer().NavigateWithSwap(old, "https://other.test/");
  harness->RunUntilIdle();
  CefRefPtr<CefProcessMessage> late = CefProcessMessage::Create("late");
  late->GetArgumentList()->SetInt(0, 1);
  oldHost->SendProcessMessage(PID_RENDERER, late);
  EXPECT_FALSE(late->IsValid());
  // The renderer's old frame cannot send either.
  client->events.clear();
  oldRenderer->SendProcessMessage(PID_BROWSER,
                                  CefProcessMessage::Create("from old"));
  harness->RunUntilIdle();
  EXPECT_TRUE(RendererReceived().empty());
  EXPECT_TRUE(client->events.empty());
  EXPECT_EQ(harness->browserSide().Log(), (Texts{"dropped a message to frame " +
                                                 old + ", which is detached"}));
  // On the renderer side, the old frame's send is refused with a logged warning instead of being
  // delivered.
  EXPECT_EQ(harness->renderer().Log().back(),
            "WARNING: Dropping process message for a detached frame");

  harness->HostFrame(fresh)->SendProcessMessage(
      PID_RENDERER, CefProcessMessage::Create("down"));
  harness->Frame(fresh)->SendProcessMessage(PID_BROWSER,
                                            CefProcessMessage::Create("up"));
  harness->RunUntilIdle();
  // The fresh frame's channel works both ways under its new identifier.
  EXPECT_EQ(RendererReceived(),
            (Texts{"ProcessMessageReceived " + fresh + " down []"}));
  EXPECT_EQ(client->events,
            (Texts{"message " + fresh + " renderer read-only up []"}));
}

// What was in flight when the harness swaps reaches the unloading document
// first, as it would in a browser that sent it before the navigation.
TEST_F(BrowserSideTest, AMessageSentBeforeTheSwapReachesTheOldDocument) {
  const std::string old = harness->OpenBrowser().frameIds[0];
  harness->HostFrame(old)->SendProcessMessage(
      PID_RENDERER, CefProcessMessage::Create("before"));
  const std::string fresh = harness->NavigateWithSwap(old, "https://x/");
  harness->RunUntilIdle();
  // The message is delivered under the old frame's identifier, not the fresh one.
  EXPECT_EQ(RendererReceived(),
            (Texts{"ProcessMessageReceived " + old + " before []"}));
  EXPECT_NE(fresh, old);
}

// The browser side sees each swap as one transition; two swaps it never saw
// in between are beyond the simulation, and it says so.
TEST_F(BrowserSideTest, TwoSwapsTheBrowserSideNeverSawStopLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string first = harness->OpenBrowser().frameIds[0];
  // Both swaps happen on the renderer before the browser side runs. Catching up must then meet two
  // swaps at once and abort.
  const std::string second =
      harness->renderer().NavigateWithSwap(first, "https://b/");
  harness->renderer().NavigateWithSwap(second, "https://c/");
  EXPECT_DEATH(harness->RunUntilIdle(), "swapped twice");
}

// Also hears loads, and notes the URL each event sees.
class LoadRecordingClient : public RecordingClient, public CefLoadHandler {
 public:
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  void OnLoadStart(CefRefPtr<CefBrowser>,
                   CefRefPtr<CefFrame> frame,
                   TransitionType transition) override {
    // Restores from the cache carry the forward/back flag, which shows here as " back".
    events.push_back("loadstart " + Id(frame) + " " +
                     frame->GetURL().ToString() +
                     ((transition & TT_FORWARD_BACK_FLAG) ? " back" : ""));
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId,
                                CefRefPtr<CefProcessMessage> message) override {
    // The frame URL is read at delivery time. This shows which document the browser side takes the
    // sender to be.
    events.push_back("message " + message->GetName().ToString() + " from " +
                     frame->GetURL().ToString());
    return false;
  }
};

// The browser learns of a new document only when its commit is reported:
// until then the frame's URL, and that of what the old document sent, is
// the old one.
TEST_F(BrowserSideTest, AFramesUrlChangesWhenItsCommitIsReported) {
  CefRefPtr<LoadRecordingClient> loads = new LoadRecordingClient();
  harness->SetClient(loads);
  const std::string frame =
      harness->OpenBrowser({FrameSpec{"main", "https://page.test/first"}})
          .frameIds[0];
  CefRefPtr<CefFrame> host = harness->HostFrame(frame);
  loads->events.clear();
  harness->Frame(frame)->SendProcessMessage(PID_BROWSER,
                                            CefProcessMessage::Create("old"));
  harness->Navigate(frame, "https://page.test/second");
  // Right after Navigate, the browser-side frame still has the first URL, because the commit has
  // not been reported yet.
  EXPECT_EQ(host->GetURL().ToString(), "https://page.test/first");
  harness->Frame(frame)->SendProcessMessage(PID_BROWSER,
                                            CefProcessMessage::Create("new"));
  harness->RunUntilIdle();
  // Delivery keeps production order. The old message arrives under the first URL, then the
  // commit's load start, then the new message under the second URL.
  EXPECT_EQ(loads->events,
            (Texts{"message old from https://page.test/first",
                   "loadstart " + frame + " https://page.test/second",
                   "message new from https://page.test/second"}));
  EXPECT_EQ(host->GetURL().ToString(), "https://page.test/second");
}

// A page that goes into the back/forward cache keeps its document and
// context in the renderer while its browser-side frame is detached; when it
// comes back, the same frame object is attached again.
TEST_F(BrowserSideTest, ACachedPageComesBackInTheSameFrameWithItsDocument) {
  CefRefPtr<LoadRecordingClient> loads = new LoadRecordingClient();
  harness->SetClient(loads);
  const cefsim::BrowserInfo info =
      harness->OpenBrowser({FrameSpec{"main", "https://page.test/a"}});
  const std::string cached = info.frameIds[0];
  ASSERT_TRUE(harness->RunScript(cached, "window.kept = 'alive';").ok);
  CefRefPtr<CefFrame> cachedHost = harness->HostFrame(cached);
  CefRefPtr<CefFrame> cachedRenderer = harness->Frame(cached);
  loads->events.clear();
  app->events.clear();

  const std::string next =
      harness->NavigateIntoCache(cached, "https://page.test/b");
  harness->RunUntilIdle();
  EXPECT_EQ(loads->events,
            (Texts{"created " + next, "attached " + next,
                   "detached " + cached + " invalid",
                   "main " + cached + " -> " + next,
                   "loadstart " + next + " https://page.test/b"}));
  // The renderer only creates the new frame's context. The cached page's context is kept, so there
  // is no ContextReleased.
  EXPECT_EQ(app->events, (Texts{"ContextCreated " + next}));
  EXPECT_FALSE(cachedHost->IsValid());
  // The renderer's cached frame stays valid while its host frame is invalid and unreachable by
  // identifier.
  EXPECT_TRUE(cachedRenderer->IsValid());
  EXPECT_EQ(harness->HostFrame(cached), nullptr);
  // Sends to it are dropped as to any detached frame; what the renderer's
  // frame sends waits for its reconnection.
  cachedHost->SendProcessMessage(PID_RENDERER,
                                 CefProcessMessage::Create("dropped"));
  cachedRenderer->SendProcessMessage(PID_BROWSER,
                                     CefProcessMessage::Create("waits"));
  harness->RunUntilIdle();
  EXPECT_TRUE(RendererReceived().empty());
  EXPECT_EQ(
      harness->browserSide().Log(),
      (Texts{"dropped a message to frame " + cached + ", which is detached"}));
  // Script cannot run in a page while it is cached.
  EXPECT_FALSE(harness->RunScript(cached, "1").ok);
  loads->events.clear();
  app->events.clear();

  harness->RestoreFromCache(cached);
  harness->RunUntilIdle();
  // On restore, the standing frame detaches and the main frame switches back. The load start with
  // the back flag comes before the reattach. The message that waited is delivered last, under the
  // restored URL.
  EXPECT_EQ(
      loads->events,
      (Texts{"detached " + next + " invalid", "main " + next + " -> " + cached,
             "loadstart " + cached + " https://page.test/a back",
             "attached " + cached + " again",
             "message waits from https://page.test/a"}));
  // Only the replaced page's context is released. The cached page keeps its document, as
  // window.kept shows.
  EXPECT_EQ(app->events, (Texts{"ContextReleased " + next}));
  EXPECT_TRUE(cachedHost->IsValid());
  EXPECT_EQ(Id(harness->HostBrowser(info.id)->GetMainFrame()), cached);
  cefsim::ScriptOutcome kept = harness->RunScript(cached, "window.kept");
  ASSERT_TRUE(kept.ok && kept.value && kept.value->IsString());
  EXPECT_EQ(kept.value->GetStringValue().ToString(), "alive");
  cachedHost->SendProcessMessage(PID_RENDERER,
                                 CefProcessMessage::Create("after"));
  harness->RunUntilIdle();
  EXPECT_EQ(RendererReceived(),
            (Texts{"ProcessMessageReceived " + cached + " after []"}));
}

// The cache drops a page without a word to the browser side: its contexts
// are released in the renderer, what it queued is lost, and it cannot come
// back. Closing a browser takes its cached pages along, just as silently.
TEST_F(BrowserSideTest, CachedPagesEndSilentlyOnEvictionAndClose) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const cefsim::BrowserInfo info = harness->OpenBrowser();
  const std::string first = info.frameIds[0];
  CefRefPtr<CefFrame> firstRenderer = harness->Frame(first);
  // After two cache navigations, first and second are cached and third is live.
  const std::string second =
      harness->NavigateIntoCache(first, "https://page.test/2");
  const std::string third =
      harness->NavigateIntoCache(second, "https://page.test/3");
  firstRenderer->SendProcessMessage(PID_BROWSER,
                                    CefProcessMessage::Create("lost"));
  harness->RunUntilIdle();
  client->events.clear();
  app->events.clear();

  // Eviction releases only the evicted page's context and tells the client nothing. The "lost"
  // message queued from it is never delivered.
  harness->EvictFromCache(first);
  harness->RunUntilIdle();
  EXPECT_TRUE(client->events.empty());
  EXPECT_EQ(app->events, (Texts{"ContextReleased " + first}));
  EXPECT_FALSE(firstRenderer->IsValid());
  // Once evicted, the page cannot be restored; the attempt aborts with "no cached frame".
  EXPECT_DEATH(harness->RestoreFromCache(first), "no cached frame");

  app->events.clear();
  harness->CloseBrowser(info.id);
  // The client hears only about the live frame. The cached second page's context is released
  // first, then the live third page's.
  EXPECT_EQ(client->events, (Texts{"detached " + third + " invalid",
                                   "main " + third + " -> null"}));
  EXPECT_EQ(app->events[0], "ContextReleased " + second);
  EXPECT_EQ(app->events[1], "ContextReleased " + third);
}

// A CefTask that appends its label to a log it holds by reference, so the log must outlive every
// task that runs.
class Counter : public CefTask {
 public:
  Counter(Texts& log, std::string name) : out(log), label(std::move(name)) {}
  void Execute() override { out.push_back(label); }

 private:
  Texts& out;
  std::string label;
  IMPLEMENT_REFCOUNTING(Counter);
};

TEST_F(BrowserSideTest, UiTasksRunInDueOrderOnTheSimulatedClock) {
  const std::string frame = harness->OpenBrowser().frameIds[0];
  Texts ran;
  // While a harness with a browser side exists, the test thread counts as the UI thread.
  EXPECT_TRUE(CefCurrentlyOn(TID_UI));
  EXPECT_TRUE(CefPostDelayedTask(TID_UI, new Counter(ran, "ui 30"), 30));
  EXPECT_TRUE(CefPostDelayedTask(TID_UI, new Counter(ran, "ui 10"), 10));
  EXPECT_TRUE(CefPostTask(TID_UI, new Counter(ran, "ui now")));
  harness->RunScript(frame, "setTimeout(() => console.log('page 20'), 20);");
  // AdvanceTime(0) runs only the task that is already due.
  harness->AdvanceTime(0);
  EXPECT_EQ(ran, Texts{"ui now"});
  EXPECT_TRUE(harness->Console(frame).empty());
  // The clock is cumulative. Advancing 25 reaches the UI task due at 10 and the page timer due at
  // 20, but not the one at 30.
  harness->AdvanceTime(25);
  EXPECT_EQ(ran, (Texts{"ui now", "ui 10"}));
  EXPECT_EQ(harness->Console(frame), Texts{"log: page 20"});
  EXPECT_EQ(harness->renderer().Now(), 25);
  // Five more units bring the clock to 30, so the last UI task runs.
  harness->AdvanceTime(5);
  EXPECT_EQ(ran, (Texts{"ui now", "ui 10", "ui 30"}));
}

// A plain test with no fixture has no harness, so there is no UI thread. The post fails and the
// task never runs.
TEST(BrowserSideThreadTest, WithoutABrowserSideThereIsNoUiThread) {
  Texts ran;
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  EXPECT_FALSE(CefPostDelayedTask(TID_UI, new Counter(ran, "never"), 1));
  EXPECT_TRUE(ran.empty());
}

}  // namespace
