// The renderer harness: the order in which it fires the render-process hooks
// around browsers, frames and navigations, focus changes, page tasks and
// per-frame message capture.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cefsim/hook_recorder.h"
#include "cefsim/process_roles.h"
#include "cefsim/renderer_harness.h"
#include "include/cef_v8.h"

namespace {

using cefsim::FocusTarget;
using cefsim::FrameSpec;
using cefsim::FunctionHandler;
using cefsim::HookRecorder;
using cefsim::RendererHarness;
using Events = std::vector<std::string>;

// Each test gets a fresh HookRecorder and a RendererHarness built over it. TakeEvents uses
// consumed as a cursor into the recorder's event list, so a test can check only what its latest
// steps produced.
class HarnessTest : public testing::Test {
 protected:
  void SetUp() override {
    // The recorder is held through CefRefPtr, so the fixture and the harness share the same
    // object. It is created first because the harness constructor is handed it.
    app = new HookRecorder();
    harness = std::make_unique<RendererHarness>(app);
  }
  // Many tests install hook lambdas that capture their own locals by reference. Clearing every
  // hook before the harness is destroyed means nothing the harness fires while shutting down can
  // reach those locals.
  void TearDown() override {
    app->onContextCreated = nullptr;
    app->onContextReleased = nullptr;
    app->onFocusedNodeChanged = nullptr;
    app->onProcessMessageReceived = nullptr;
    harness.reset();
  }

  // Events recorded since the last call.
  Events TakeEvents() {
    // The copy starts consumed entries in. Example: with five events recorded and consumed at 3,
    // this returns events 3 and 4 and moves consumed to 5. The cast gives the signed offset that
    // iterator arithmetic takes.
    Events taken(app->events.begin() + static_cast<long>(consumed),
                 app->events.end());
    consumed = app->events.size();
    return taken;
  }

  CefRefPtr<HookRecorder> app;
  std::unique_ptr<RendererHarness> harness;
  // This is the count of leading events already handed out. It starts at zero, so the first
  // TakeEvents returns everything recorded since SetUp, including WebKitInitialized.
  size_t consumed = 0;
};

// The third FrameSpec field is the parent's index in this list. "left" hangs under main and
// "inner" under "left", as the GetParent check below confirms. "quiet" has its last field false,
// so it gets no context at open.
TEST_F(HarnessTest, OpeningABrowserLoadsFramesTopDown) {
  cefsim::BrowserInfo browser = harness->OpenBrowser(
      {FrameSpec{"main"}, FrameSpec{"left", "https://page.test/l", 0},
       FrameSpec{"inner", "https://page.test/i", 1},
       FrameSpec{"quiet", "https://page.test/q", 0, false}});
  ASSERT_EQ(browser.frameIds.size(), 4u);
  const std::string& main = browser.frameIds[0];
  // WebKitInitialized fires once, before the first browser, and the browser id is 1. Contexts are
  // then created in list order, so each parent comes before its children. "quiet" is skipped.
  EXPECT_EQ(TakeEvents(), (Events{"WebKitInitialized", "BrowserCreated 1",
                                  "ContextCreated " + main,
                                  "ContextCreated " + browser.frameIds[1],
                                  "ContextCreated " + browser.frameIds[2]}));
  CefRefPtr<CefBrowser> cefBrowser = harness->Browser(browser.id);
  // The browser still counts all four frames, including "quiet", which has no context.
  EXPECT_EQ(cefBrowser->GetFrameCount(), 4u);
  EXPECT_TRUE(cefBrowser->GetMainFrame()->IsMain());
  CefRefPtr<CefFrame> inner = cefBrowser->GetFrameByName("inner");
  ASSERT_TRUE(inner);
  EXPECT_FALSE(inner->IsMain());
  EXPECT_EQ(inner->GetParent()->GetName(), CefString("left"));
  EXPECT_EQ(inner->GetURL(), CefString("https://page.test/i"));
  // Every hand-out is a new wrapper; identifiers are what compares.
  EXPECT_NE(harness->Frame(main).get(), harness->Frame(main).get());
  EXPECT_EQ(cefBrowser->GetMainFrame()->GetIdentifier(), CefString(main));
  // IsSame matches the browser reached through a frame with the one fetched directly, even though
  // they are different wrapper objects.
  EXPECT_TRUE(cefBrowser->IsSame(inner->GetBrowser()));
}

TEST_F(HarnessTest, ContextCreatedArrivesEntered) {
  // The hook only writes flags, which the test body checks after OpenBrowser returns. Every flag
  // defaults to false, so a hook that never fires fails every check.
  struct Seen {
    bool inContext = false;
    bool currentIsContext = false;
    bool frameMatches = false;
    bool canCreateObjects = false;
    bool evalWorks = false;
  } seen;
  app->onContextCreated = [&](CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                              CefRefPtr<CefV8Context> context) {
    seen.inContext = CefV8Context::InContext();
    seen.currentIsContext = CefV8Context::GetCurrentContext()->IsSame(context);
    seen.frameMatches =
        context->GetFrame()->GetIdentifier() == frame->GetIdentifier();
    // Creating a V8 object needs an entered context. Success here shows the harness entered the
    // new context before calling the hook.
    CefRefPtr<CefV8Value> object = CefV8Value::CreateObject(nullptr, nullptr);
    seen.canCreateObjects =
        object && context->GetGlobal()->SetValue("installed", object,
                                                 V8_PROPERTY_ATTRIBUTE_NONE);
    CefRefPtr<CefV8Value> retval;
    CefRefPtr<CefV8Exception> exception;
    // Eval sees the global just set through the C++ API. This shows the hook and script share one
    // context.
    seen.evalWorks =
        context->Eval("typeof installed", "", 1, retval, exception) &&
        retval->GetStringValue() == CefString("object");
  };
  const std::string frame = harness->OpenBrowser().frameIds[0];
  EXPECT_TRUE(seen.inContext);
  EXPECT_TRUE(seen.currentIsContext);
  EXPECT_TRUE(seen.frameMatches);
  EXPECT_TRUE(seen.canCreateObjects);
  EXPECT_TRUE(seen.evalWorks);
  // Once OpenBrowser has returned, the harness has exited the context again, so nothing is entered
  // at test level.
  EXPECT_FALSE(CefV8Context::InContext());
  // The global installed during the hook is still there in a later script run in the same
  // document.
  EXPECT_EQ(
      harness->RunScript(frame, "typeof installed").value->GetStringValue(),
      CefString("object"));
}

// The main frame's navigation drops its child, because the new document declares none. The child's
// context is released first, then the main frame's old one, and then a new one is created for
// main.
TEST_F(HarnessTest, NavigationReleasesChildrenThenTheFrameThenCreates) {
  cefsim::BrowserInfo browser = harness->OpenBrowser(
      {FrameSpec{"main"}, FrameSpec{"child", "https://page.test/c", 0}});
  const std::string& main = browser.frameIds[0];
  const std::string& child = browser.frameIds[1];
  CefRefPtr<CefFrame> childFrame = harness->Frame(child);
  CefRefPtr<CefV8Context> before = harness->Frame(main)->GetV8Context();
  bool childValidWhileReleased = false;
  bool oldValidInsideHook = false;
  app->onContextReleased = [&](CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame,
                               CefRefPtr<CefV8Context> context) {
    // One hook handles both releases and tells them apart by identifier, since wrappers cannot be
    // compared by pointer.
    if (frame->GetIdentifier() == CefString(child)) {
      childValidWhileReleased = frame->IsValid();
    } else {
      // Inside its own release hook, the old main-world context is still valid and is the same one
      // fetched before the navigation. It turns invalid only after the hook returns, as the check
      // on before shows.
      oldValidInsideHook = before->IsValid() && context->IsSame(before);
    }
  };
  TakeEvents();
  harness->Navigate(main, "https://page.test/next");
  EXPECT_EQ(TakeEvents(),
            (Events{"ContextReleased " + child, "ContextReleased " + main,
                    "ContextCreated " + main}));
  EXPECT_TRUE(childValidWhileReleased);
  EXPECT_TRUE(oldValidInsideHook);
  EXPECT_FALSE(before->IsValid());
  // The child wrapper taken earlier outlives the frame. It reports invalid and hands back no
  // context.
  EXPECT_FALSE(childFrame->IsValid());
  EXPECT_EQ(childFrame->GetV8Context(), nullptr);
  EXPECT_EQ(harness->Browser(browser.id)->GetFrameCount(), 1u);
  EXPECT_EQ(harness->Frame(main)->GetURL(),
            CefString("https://page.test/next"));
  EXPECT_TRUE(harness->Frame(main)->GetV8Context()->IsValid());
}

TEST_F(HarnessTest, ScriptlessFrameGetsItsContextInsideGetV8Context) {
  // A parent index of -1 marks the top frame. The false last field means no context is made at
  // open.
  const std::string frame =
      harness->OpenBrowser({FrameSpec{"main", "https://page.test/", -1, false}})
          .frameIds[0];
  TakeEvents();
  // Marker strings pushed straight into the recorder bracket the GetV8Context call. Finding
  // ContextCreated between them proves the context was created inside that call.
  app->events.push_back("before");
  CefRefPtr<CefV8Context> context = harness->Frame(frame)->GetV8Context();
  app->events.push_back("after");
  EXPECT_EQ(TakeEvents(),
            (Events{"before", "ContextCreated " + frame, "after"}));
  EXPECT_TRUE(context->IsValid());
  // A navigation away from a document that had a context makes the next
  // one at commit.
  harness->Navigate(frame, "https://page.test/2");
  EXPECT_EQ(TakeEvents(),
            (Events{"ContextReleased " + frame, "ContextCreated " + frame}));
}

// CreateIsolatedWorld fires ContextCreated for the same frame with a different context.
// GetV8Context keeps returning the main-world context.
TEST_F(HarnessTest, IsolatedWorldsFireHooksButGetV8ContextIsMainWorld) {
  const std::string frame = harness->OpenBrowser().frameIds[0];
  CefRefPtr<CefV8Context> isolated;
  app->onContextCreated = [&](CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                              CefRefPtr<CefV8Context> context) {
    isolated = context;
  };
  TakeEvents();
  harness->renderer().CreateIsolatedWorld(frame, 1);
  // The hook is cleared before the navigation, so the new main-world context created there does
  // not overwrite isolated.
  app->onContextCreated = nullptr;
  EXPECT_EQ(TakeEvents(), (Events{"ContextCreated " + frame}));
  ASSERT_TRUE(isolated);
  EXPECT_EQ(isolated->GetFrame()->GetIdentifier(), CefString(frame));
  EXPECT_FALSE(harness->Frame(frame)->GetV8Context()->IsSame(isolated));
  harness->Navigate(frame, "https://page.test/2");
  EXPECT_FALSE(isolated->IsValid());
  // Both worlds are released, which gives two ContextReleased for one frame. Only the main world
  // is created again for the new document.
  EXPECT_EQ(TakeEvents(),
            (Events{"ContextReleased " + frame, "ContextReleased " + frame,
                    "ContextCreated " + frame}));
}

TEST_F(HarnessTest, RemovingAFrameAndClosingTheBrowser) {
  cefsim::BrowserInfo browser = harness->OpenBrowser(
      {FrameSpec{"main"}, FrameSpec{"child", "https://page.test/c", 0}});
  const std::string& child = browser.frameIds[1];
  CefRefPtr<CefFrame> childFrame = harness->Frame(child);
  TakeEvents();
  // Removing the child releases only its context; the main frame is untouched.
  harness->RemoveFrame(child);
  EXPECT_EQ(TakeEvents(), (Events{"ContextReleased " + child}));
  EXPECT_FALSE(childFrame->IsValid());
  // A removed frame's wrapper answers an empty name but keeps its identifier.
  EXPECT_EQ(childFrame->GetName(), CefString());
  EXPECT_EQ(childFrame->GetIdentifier(), CefString(child));

  CefRefPtr<CefBrowser> cefBrowser = harness->Browser(browser.id);
  // Closing releases the remaining main-frame context before BrowserDestroyed, which carries the
  // browser id 1.
  harness->CloseBrowser(browser.id);
  EXPECT_EQ(TakeEvents(), (Events{"ContextReleased " + browser.frameIds[0],
                                  "BrowserDestroyed 1"}));
  EXPECT_FALSE(cefBrowser->IsValid());
  // A browser wrapper held across the close reports invalid and has no main frame.
  EXPECT_EQ(cefBrowser->GetMainFrame(), nullptr);
}

TEST_F(HarnessTest, FocusChanges) {
  cefsim::BrowserInfo browser = harness->OpenBrowser(
      {FrameSpec{"main"}, FrameSpec{"child", "https://page.test/c", 0}});
  const std::string& child = browser.frameIds[1];
  struct Call {
    std::string frame;
    bool hasNode = false;
    bool isElement = false;
    std::string tag;
    bool inContext = false;
  };
  // kept holds the nodes past their call, so the test can show afterward that they no longer
  // answer as elements.
  std::vector<Call> calls;
  std::vector<CefRefPtr<CefDOMNode>> kept;
  app->onFocusedNodeChanged = [&](CefRefPtr<CefBrowser>,
                                  CefRefPtr<CefFrame> frame,
                                  CefRefPtr<CefDOMNode> node) {
    Call call;
    call.frame = frame->GetIdentifier().ToString();
    call.hasNode = node != nullptr;
    call.isElement = node && node->IsElement();
    // For a null node, which means focus was cleared, the tag is recorded as an empty string.
    call.tag = node ? node->GetElementTagName().ToString() : "";
    call.inContext = CefV8Context::InContext();
    calls.push_back(call);
    kept.push_back(node);
  };
  // Focus changes driven by the harness arrive with no V8 context entered. The change caused by
  // page script arrives while that script's context is entered.
  harness->ChangeFocus(child, FocusTarget::kElement, "INPUT");
  // kNothing reports a null node, which is call 1's hasNode false.
  harness->ChangeFocus(child, FocusTarget::kNothing);
  // Focus moved by page script arrives inside that script.
  harness->RunScript(browser.frameIds[0],
                     "document.body.appendChild("
                     "document.createElement('textarea')).focus()");
  // ASSERT stops the test before the calls vector is indexed, if the count is wrong.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].frame, child);
  EXPECT_TRUE(calls[0].isElement);
  EXPECT_EQ(calls[0].tag, "INPUT");
  EXPECT_FALSE(calls[0].inContext);
  EXPECT_FALSE(calls[1].hasNode);
  EXPECT_EQ(calls[2].frame, browser.frameIds[0]);
  EXPECT_TRUE(calls[2].isElement);
  EXPECT_EQ(calls[2].tag, "TEXTAREA");
  EXPECT_TRUE(calls[2].inContext);
  // Nodes are valid only during the call.
  EXPECT_FALSE(kept[0]->IsElement());
  EXPECT_EQ(kept[0]->GetType(), DOM_NODE_TYPE_UNSUPPORTED);
}

// Script moves focus only as Blink does: to a focusable element in the
// document, once; blur() only from the element that has it.
TEST_F(HarnessTest, ScriptFocusReportsOnlyRealChanges) {
  struct Case {
    const char* name;
    const char* script;
    std::vector<std::string> reports;  // tag names; "" for focus cleared
  };
  // Worked case 4: a.focus reports INPUT and b.focus reports BUTTON. a.blur reports nothing,
  // because b holds focus. The first b.blur reports "" and the second reports nothing, since focus
  // is already gone.
  const Case cases[] = {
      {"a detached input", "document.createElement('input').focus();", {}},
      {"an unfocusable element in the document",
       "document.body.appendChild(document.createElement('div')).focus();",
       {}},
      {"an input in the document, focused twice",
       "const a = document.body.appendChild(document.createElement('input'));"
       "a.focus(); a.focus();",
       {"INPUT"}},
      {"focus moving from one element to another, then blurred",
       "const a = document.body.appendChild(document.createElement('input'));"
       "const b = document.body.appendChild(document.createElement('button'));"
       "a.focus(); b.focus(); a.blur(); b.blur(); b.blur();",
       {"INPUT", "BUTTON", ""}},
      {"blur of an element that never had focus",
       "document.body.appendChild(document.createElement('input')).blur();",
       {}},
  };
  // Each case runs in its own browser and is closed at the end, so focus state never carries over
  // between cases.
  for (const Case& testCase : cases) {
    SCOPED_TRACE(testCase.name);
    cefsim::BrowserInfo browser = harness->OpenBrowser();
    std::vector<std::string> reports;
    // The hook captures this iteration's reports by reference. It is cleared below before reports
    // goes out of scope.
    app->onFocusedNodeChanged = [&](CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                    CefRefPtr<CefDOMNode> node) {
      reports.push_back(node ? node->GetElementTagName().ToString() : "");
    };
    // Requiring ok means an empty reports list shows that no change was reported, not that the
    // script threw part-way through.
    EXPECT_TRUE(harness->RunScript(browser.frameIds[0], testCase.script).ok);
    EXPECT_EQ(reports, testCase.reports);
    app->onFocusedNodeChanged = nullptr;
    harness->CloseBrowser(browser.id);
  }
}

TEST_F(HarnessTest, MessagesAreCapturedPerFrameInOrder) {
  cefsim::BrowserInfo browser = harness->OpenBrowser(
      {FrameSpec{"main"}, FrameSpec{"child", "https://page.test/c", 0}});
  const std::string& main = browser.frameIds[0];
  const std::string& child = browser.frameIds[1];
  // send(n) sends qrx [INT n] through the calling context's frame.
  auto install = [&](const std::string& frame) {
    CefRefPtr<CefV8Context> context = harness->Frame(frame)->GetV8Context();
    // Creating and setting V8 values needs the frame's context to be entered; Exit balances the
    // Enter.
    ASSERT_TRUE(context->Enter());
    context->GetGlobal()->SetValue(
        "send",
        CefV8Value::CreateFunction(
            "send",
            new FunctionHandler([](const CefString&, CefRefPtr<CefV8Value>,
                                   const CefV8ValueList& arguments,
                                   CefRefPtr<CefV8Value>&, CefString&) {
              CefRefPtr<CefProcessMessage> message =
                  CefProcessMessage::Create("qrx");
              // The integer goes at index 0, which gives message text such as "qrx [INT 1]".
              message->GetArgumentList()->SetInt(0,
                                                 arguments[0]->GetIntValue());
              // The sending frame is resolved from the current context at call time, so the frame
              // belongs to whichever page's script called send.
              CefV8Context::GetCurrentContext()->GetFrame()->SendProcessMessage(
                  PID_BROWSER, message);
              return true;
            })),
        V8_PROPERTY_ATTRIBUTE_NONE);
    ASSERT_TRUE(context->Exit());
  };
  install(main);
  install(child);
  harness->RunScript(main, "send(1); send(2)");
  harness->RunScript(child, "send(3)");
  harness->RunScript(main, "send(4)");
  // Captures are kept per frame in send order. A later send from main follows the earlier ones
  // even with the child's send in between.
  EXPECT_EQ(harness->SentMessageTexts(main),
            (Events{"qrx [INT 1]", "qrx [INT 2]", "qrx [INT 4]"}));
  EXPECT_EQ(harness->SentMessageTexts(child), (Events{"qrx [INT 3]"}));
  ASSERT_EQ(harness->SentMessages().size(), 4u);
  // SentMessages keeps the global order. Main sent 1 and 2 before the child sent 3, so index 2 is
  // the child's.
  EXPECT_EQ(harness->SentMessages()[2].frameId, child);
  for (const cefsim::SentMessage& sent : harness->SentMessages()) {
    // Every captured message is read-only once sent.
    EXPECT_TRUE(sent.message->IsReadOnly());
  }
  // A detached frame's sends are dropped after taking the message.
  CefRefPtr<CefFrame> childFrame = harness->Frame(child);
  harness->RemoveFrame(child);
  CefRefPtr<CefProcessMessage> late = CefProcessMessage::Create("qrx");
  childFrame->SendProcessMessage(PID_BROWSER, late);
  EXPECT_FALSE(late->IsValid());
  // The count is still 4, so the late message was not captured.
  EXPECT_EQ(harness->SentMessages().size(), 4u);
}

TEST_F(HarnessTest, PageScriptTasksTimersAndMicrotasks) {
  const std::string frame = harness->OpenBrowser().frameIds[0];
  // Only 'sync' is pushed synchronously, so the script's value, order.length, is 1. The microtasks
  // run in queue order before RunScript returns. The two timers wait for RunUntilIdle.
  cefsim::ScriptOutcome outcome = harness->RunScript(
      frame,
      "var order = []; setTimeout(() => order.push('late'), 50);"
      "setTimeout((a, b) => order.push('soon ' + a + b), 0, 1, 2);"
      "queueMicrotask(() => order.push('micro'));"
      "Promise.resolve().then(() => order.push('then'));"
      "order.push('sync'); order.length");
  ASSERT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value->GetIntValue(), 1);
  EXPECT_EQ(harness->RunScript(frame, "order.join()").value->GetStringValue(),
            CefString("sync,micro,then"));
  // RunUntilIdle returns the number of timers it ran, here 2. The 0 ms timer runs before the 50 ms
  // one. The extra setTimeout arguments reach the callback, giving "soon 12".
  EXPECT_EQ(harness->RunUntilIdle(), 2);
  EXPECT_EQ(harness->RunScript(frame, "order.join()").value->GetStringValue(),
            CefString("sync,micro,then,soon 12,late"));

  outcome = harness->RunScript(frame, "\nthrow new TypeError('nope')");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.exception, "Uncaught TypeError: nope");
  EXPECT_EQ(outcome.line, 2);
  // Console arguments are joined with spaces, and an object prints as [object Object]. Uncaught
  // errors, including the earlier TypeError, are logged with an "error: " prefix, in the order
  // they happened.
  harness->RunScript(frame, "console.log('a', 1, {}); undefinedName");
  EXPECT_EQ(
      harness->Console(frame),
      (Events{"error: Uncaught TypeError: nope", "log: a 1 [object Object]",
              "error: Uncaught ReferenceError: undefinedName is not "
              "defined"}));
  EXPECT_TRUE(harness
                  ->RunScript(frame,
                              "window === globalThis && self === "
                              "window && typeof document.title")
                  .value->IsString());
}

// A timer set by a document is dropped when the frame navigates away from it, so running until
// idle logs nothing.
TEST_F(HarnessTest, TimersOfAReplacedDocumentNeverFire) {
  const std::string frame = harness->OpenBrowser().frameIds[0];
  harness->RunScript(frame, "setTimeout(() => console.log('fired'), 0)");
  harness->Navigate(frame, "https://page.test/next");
  harness->RunUntilIdle();
  EXPECT_TRUE(harness->Console(frame).empty());
}

TEST_F(HarnessTest, StandaloneContextSharesTheIsolateWithPages) {
  const std::string frame = harness->OpenBrowser().frameIds[0];
  TakeEvents();
  // A standalone context fires no hook and belongs to no frame.
  CefRefPtr<CefV8Context> browserSide =
      harness->renderer().NewStandaloneContext();
  EXPECT_TRUE(TakeEvents().empty());
  EXPECT_TRUE(browserSide->IsValid());
  EXPECT_EQ(browserSide->GetFrame(), nullptr);
  CefRefPtr<CefV8Value> retval;
  CefRefPtr<CefV8Exception> exception;
  // The parentheses make the braces an object literal rather than a block.
  ASSERT_TRUE(
      browserSide->Eval("({answer: 40 + 2})", "", 1, retval, exception));
  // Its values can go straight into a page's context.
  CefRefPtr<CefV8Context> page = harness->Frame(frame)->GetV8Context();
  ASSERT_TRUE(page->Enter());
  // The value made in the standalone context can be set straight into a page's global, which shows
  // both share one isolate.
  EXPECT_TRUE(page->GetGlobal()->SetValue("fromPeer", retval,
                                          V8_PROPERTY_ATTRIBUTE_NONE));
  ASSERT_TRUE(page->Exit());
  EXPECT_EQ(harness->RunScript(frame, "fromPeer.answer").value->GetIntValue(),
            42);
  harness->Navigate(frame, "https://page.test/next");
  // The page's navigation does not invalidate the standalone context.
  EXPECT_TRUE(browserSide->IsValid());
}

TEST_F(HarnessTest, RunsAsTheRendererRoleOfExecuteProcess) {
  // The role builds its own RendererHarness session, so the fixture's harness is dropped first and
  // rebuilt at the end.
  harness.reset();
  std::vector<std::string> seen;
  cefsim::InstallRendererHarnessRole([&](RendererHarness& session) {
    const std::string frame = session.OpenBrowser().frameIds[0];
    seen.push_back(
        session.RunScript(frame, "'ran ' + (1 + 1)").value->GetStringValue());
    return 7;
  });
  std::vector<char*> argv;
  std::string program = "cef-launcher";
  std::string type = "--type=renderer";
  // std::string::data gives the mutable char* that CefMainArgs wants. The strings live until the
  // end of the test, so the pointers stay valid for the call.
  argv.push_back(program.data());
  argv.push_back(type.data());
  CefMainArgs args(static_cast<int>(argv.size()), argv.data());
  CefRefPtr<HookRecorder> roleApp = new HookRecorder();
  // With --type=renderer, CefExecuteProcess runs the installed role over roleApp and returns the
  // role's result, 7.
  EXPECT_EQ(CefExecuteProcess(args, roleApp, nullptr), 7);
  // The role and process state are reset, so later tests start without the installed role.
  cefsim::SetRendererRole(nullptr);
  cefsim::ResetProcessState();
  EXPECT_EQ(seen, (Events{"ran 2"}));
  // The role opened a browser with one frame. That gives at least WebKitInitialized,
  // BrowserCreated and ContextCreated, which is three events.
  ASSERT_GE(roleApp->events.size(), 3u);
  EXPECT_EQ(roleApp->events[0], "WebKitInitialized");
  harness = std::make_unique<RendererHarness>(app);
}

}  // namespace
