// The renderer-side CefBrowser, and the simulated renderer process that
// plays Blink's frame and window lifecycle around the render-process hooks.

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>

#include "cefsim/fatal.h"
#include "cefsim/renderer_process.h"
#include "dom_impl.h"
#include "frame_impl.h"
#include "v8_context.h"
#include "v8_isolate.h"
#include "v8_page.h"
#include "v8_value.h"

namespace cefsim {
namespace {

// Set by the RendererProcess constructor and cleared by its destructor. This is what lets the
// constructor refuse a second process on the same thread.
thread_local RendererProcess* currentProcess = nullptr;

// Page tasks that keep posting more tasks would never let a test finish.
constexpr int kMaxTasksPerRun = 100000;

// A CefBrowser over a shared BrowserModel. The history and loading calls do nothing and answer
// false. The frame queries give empty results once IsValid is false, either because
// OnRenderThread() fails or because CloseBrowser marked the model invalid.
class BrowserImpl : public CefBrowser {
 public:
  explicit BrowserImpl(BrowserModel* model) : model(model) {}
  BrowserImpl(const BrowserImpl&) = delete;
  BrowserImpl& operator=(const BrowserImpl&) = delete;

  // CefBrowser methods:
  bool IsValid() override { return OnRenderThread() && model->valid; }
  // A renderer has no browser host.
  CefRefPtr<CefBrowserHost> GetHost() override { return nullptr; }
  bool CanGoBack() override { return false; }
  void GoBack() override {}
  bool CanGoForward() override { return false; }
  void GoForward() override {}
  bool IsLoading() override { return false; }
  void Reload() override {}
  void ReloadIgnoreCache() override {}
  void StopLoad() override {}
  // Gives 0 whenever OnRenderThread() is false.
  int GetIdentifier() override { return OnRenderThread() ? model->id : 0; }
  // Compares identifiers only, so two wrappers of the same model count as the same browser.
  bool IsSame(CefRefPtr<CefBrowser> that) override {
    return that && OnRenderThread() && that->GetIdentifier() == model->id;
  }
  bool IsPopup() override { return false; }
  bool HasDocument() override {
    return IsValid() && model->MainFrame() != nullptr;
  }
  CefRefPtr<CefFrame> GetMainFrame() override {
    return IsValid() ? WrapFrame(model->MainFrame()) : nullptr;
  }
  CefRefPtr<CefFrame> GetFocusedFrame() override {
    if (!IsValid()) {
      return nullptr;
    }
    // Falls back to the main frame when no frame holds focus.
    return WrapFrame(model->focusedFrame ? model->focusedFrame
                                         : model->MainFrame());
  }
  // A linear search over the browser's frame list, which holds attached frames only, since
  // DetachFrame and NavigateIntoCache remove frames from it.
  CefRefPtr<CefFrame> GetFrameByIdentifier(
      const CefString& identifier) override {
    if (!IsValid()) {
      return nullptr;
    }
    const std::string id = identifier.ToString();
    for (const CefRefPtr<FrameModel>& frame : model->frames) {
      if (frame->id == id) {
        return WrapFrame(frame.get());
      }
    }
    return nullptr;
  }
  CefRefPtr<CefFrame> GetFrameByName(const CefString& name) override {
    if (!IsValid()) {
      return nullptr;
    }
    const std::string wanted = name.ToString();
    for (const CefRefPtr<FrameModel>& frame : model->frames) {
      if (frame->name == wanted) {
        return WrapFrame(frame.get());
      }
    }
    return nullptr;
  }
  size_t GetFrameCount() override {
    return IsValid() ? model->frames.size() : 0;
  }
  // Appends in frame-list order without clearing the caller's vector.
  void GetFrameIdentifiers(std::vector<CefString>& identifiers) override {
    if (!IsValid()) {
      return;
    }
    for (const CefRefPtr<FrameModel>& frame : model->frames) {
      identifiers.push_back(CefString(frame->id));
    }
  }
  void GetFrameNames(std::vector<CefString>& names) override {
    if (!IsValid()) {
      return;
    }
    for (const CefRefPtr<FrameModel>& frame : model->frames) {
      names.push_back(CefString(frame->name));
    }
  }

 private:
  CefRefPtr<BrowserModel> model;

  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// A read-only, owned copy of extra_info, kept alive with its carrier.
struct ReadOnlyDictionary {
  // The received message. The dictionary below is taken from its argument list.
  CefRefPtr<CefProcessMessage> carrier;
  CefRefPtr<CefDictionaryValue> dictionary;
};

// Sends a copy of `dictionary` through TakeForSending and Receive, so the hook gets a dictionary
// as a receiving process would see it. An absent dictionary, or a message that TakeForSending
// declines, gives an empty result with no dictionary.
ReadOnlyDictionary MakeReadOnly(CefRefPtr<CefDictionaryValue> dictionary) {
  ReadOnlyDictionary result;
  if (!dictionary) {
    return result;
  }
  CefRefPtr<CefProcessMessage> message =
      CefProcessMessage::Create("extra_info");
  message->GetArgumentList()->SetDictionary(0, dictionary->Copy(false));
  std::optional<WireMessage> wire = TakeForSending(message);
  if (!wire) {
    return result;
  }
  result.carrier = Receive(*wire);
  result.dictionary = result.carrier->GetArgumentList()->GetDictionary(0);
  return result;
}

}  // namespace

// A promise rejected with no handler, until its report is due.
struct RendererProcess::UnhandledRejection {
  // The window that was current when the promise was rejected. ReportRejections skips the entry
  // once this window has lost its frame or context.
  WindowRecord* window = nullptr;
  v8::Global<v8::Promise> promise;
  v8::Global<v8::Value> reason;
};

// Each call makes a new wrapper; a null model gives nullptr.
CefRefPtr<CefBrowser> WrapBrowser(BrowserModel* browser) {
  return browser ? new BrowserImpl(browser) : nullptr;
}

RendererProcess::RendererProcess(CefRefPtr<CefApp> application)
    : application(std::move(application)) {
  if (currentProcess) {
    Fatal("a second renderer process on one thread");
  }
  // The isolate and its callbacks are in place before OnWebKitInitialized runs, so the hook can
  // already use V8.
  isolate = std::make_unique<IsolateManager>();
  currentProcess = this;
  // Messages raised outside any context are dropped. So are messages from a window without a
  // frame, which covers standalone contexts and windows already released.
  isolate->onMessage = [this](v8::Local<v8::Message> message,
                              v8::Local<v8::Value> exception) {
    v8::Isolate* iso = isolate->isolate();
    if (!iso->InContext()) {
      return;
    }
    v8::HandleScope scope(iso);
    v8::Local<v8::Context> context = iso->GetCurrentContext();
    WindowRecord* window = IsolateManager::WindowOf(context);
    if (!window || !window->frame) {
      return;
    }
    // Blink's message handler dispatches the error event right here, so
    // an exception that CEF's verbose TryCatch catches for the program
    // (ExecuteFunction, GetValue, SetValue, settling) runs the page's error
    // listeners inside that CEF call. The console line follows, after the
    // lines of whatever the listeners did.
    if (message->ErrorLevel() == v8::Isolate::kMessageError) {
      DispatchErrorEvent(context, message, exception);
    }
    // Checked again because the error listeners that just ran may have released this window, and
    // ReleaseContext clears its frame.
    if (window->frame) {
      AddConsoleLine(window->frame,
                     "error: " + FromV8String(iso, message->Get()).ToString());
    }
  };
  isolate->onPromiseReject = [this](v8::PromiseRejectMessage& message) {
    OnPromiseRejected(message);
  };
  // Each microtask checkpoint that completes posts any pending rejection report.
  isolate->isolate()->AddMicrotasksCompletedCallback(
      &RendererProcess::OnMicrotasksCompleted, this);
  if (CefRefPtr<CefRenderProcessHandler> handler = Handler()) {
    handler->OnWebKitInitialized();
  }
}

// Closing every browser runs the release and destroy hooks while the isolate still exists.
// Rejection entries hold v8::Global handles, so they and the queued tasks that may carry them are
// dropped before the isolate is reset.
RendererProcess::~RendererProcess() {
  // CloseBrowser erases the browser it closes, so this loop ends.
  while (!browsers.empty()) {
    CloseBrowser(browsers.front()->id);
  }
  tasks.clear();
  timers.clear();
  unhandledRejections.clear();
  isolate->isolate()->RemoveMicrotasksCompletedCallback(
      &RendererProcess::OnMicrotasksCompleted, this);
  isolate.reset();
  currentProcess = nullptr;
}

RendererProcess* RendererProcess::Current() {
  return currentProcess;
}

CefRefPtr<CefRenderProcessHandler> RendererProcess::Handler() {
  // Asked afresh for every event, as CEF does.
  return application ? application->GetRenderProcessHandler() : nullptr;
}

// Each FrameSpec names its parent by its position in `frames`. The main frame comes first with
// parent -1, and every parent comes before its children: {main(-1), a(0), b(1)} makes b a child of
// a. OnBrowserCreated runs before any frame exists. Frame ids are returned in spec order.
BrowserInfo RendererProcess::OpenBrowser(
    const std::vector<FrameSpec>& frames,
    CefRefPtr<CefDictionaryValue> extraInfo) {
  if (frames.empty() || frames.front().parent != -1) {
    Fatal("OpenBrowser needs the main frame first");
  }
  CefRefPtr<BrowserModel> browser = new BrowserModel();
  browser->id = nextBrowserId++;
  browsers.push_back(browser);
  if (CefRefPtr<CefRenderProcessHandler> handler = Handler()) {
    ReadOnlyDictionary info = MakeReadOnly(extraInfo);
    handler->OnBrowserCreated(WrapBrowser(browser.get()), info.dictionary);
  }
  BrowserInfo result;
  result.id = browser->id;
  std::vector<FrameModel*> made;
  for (const FrameSpec& frameSpec : frames) {
    FrameModel* parent = nullptr;
    if (frameSpec.parent >= 0) {
      if (static_cast<size_t>(frameSpec.parent) >= made.size()) {
        Fatal("FrameSpec parent must come before its child");
      }
      parent = made[static_cast<size_t>(frameSpec.parent)];
    } else if (!made.empty()) {
      Fatal("only the first FrameSpec can be the main frame");
    }
    made.push_back(AttachFrame(browser.get(), parent, frameSpec));
    result.frameIds.push_back(made.back()->id);
  }
  // Documents load top-down; a document with script gets its context.
  for (FrameModel* frame : made) {
    if (frame->attached && frame->runsScript && !frame->mainWorld) {
      CreateContext(frame, 0);
    }
  }
  // Runs the microtasks queued by the hooks and posts any rejection report.
  Checkpoint();
  return result;
}

// Ids are "<browser id>-<serial>", with one serial counted across all browsers, so browser 1 with
// serial 3 gives "1-3" and no id repeats. A FrameSpec with holdConnection makes the frame queue
// its sends until AcknowledgeConnection.
FrameModel* RendererProcess::AttachFrame(BrowserModel* browser,
                                         FrameModel* parent,
                                         const FrameSpec& frameSpec) {
  CefRefPtr<FrameModel> frame = new FrameModel();
  frame->id =
      std::to_string(browser->id) + "-" + std::to_string(nextFrameSerial++);
  frame->name = frameSpec.name;
  frame->url = frameSpec.url;
  frame->runsScript = frameSpec.runsScript;
  frame->connectionAcknowledged = !frameSpec.holdConnection;
  frame->browser = browser;
  frame->parent = parent;
  if (parent) {
    parent->children.push_back(frame);
  }
  browser->frames.push_back(frame);
  return frame.get();
}

// An unknown id is ignored. Cached pages are evicted first, then child frames are removed
// depth-first and the main frame's contexts released. OnBrowserDestroyed comes next, and only
// after it is the model marked invalid, so the hooks still see a valid browser.
void RendererProcess::CloseBrowser(int browserId) {
  auto it = std::find_if(browsers.begin(), browsers.end(),
                         [browserId](const CefRefPtr<BrowserModel>& browser) {
                           return browser->id == browserId;
                         });
  if (it == browsers.end()) {
    return;
  }
  CefRefPtr<BrowserModel> browser = *it;
  // The browser's cached pages go with it.
  while (!browser->cached.empty()) {
    EvictFromCache(browser->cached.front()->id);
  }
  if (FrameModel* main = browser->MainFrame()) {
    // Holds a reference while the frame is erased from the lists that own it.
    CefRefPtr<FrameModel> keep = main;
    // Iterates over a copy because RemoveFrame erases each child from main->children.
    for (const CefRefPtr<FrameModel>& child :
         std::vector<CefRefPtr<FrameModel>>(main->children)) {
      RemoveFrame(child->id);
    }
    ReleaseAllContexts(main);
    DetachFrame(main);
  }
  if (CefRefPtr<CefRenderProcessHandler> handler = Handler()) {
    handler->OnBrowserDestroyed(WrapBrowser(browser.get()));
  }
  browser->valid = false;
  browser->frames.clear();
  browsers.erase(std::find(browsers.begin(), browsers.end(), browser));
  Checkpoint();
}

// A frame added later gets its context at once if it runs script, with no wait for a load.
std::string RendererProcess::AddFrame(const std::string& parentId,
                                      const FrameSpec& frameSpec) {
  FrameModel* parent = FindFrame(parentId);
  if (!parent) {
    Fatal("AddFrame: no attached frame " + parentId);
  }
  FrameModel* frame = AttachFrame(parent->browser.get(), parent, frameSpec);
  if (frame->runsScript) {
    CreateContext(frame, 0);
  }
  Checkpoint();
  return frame->id;
}

// An unknown or detached id is ignored. Removing a main frame is fatal.
void RendererProcess::RemoveFrame(const std::string& frameId) {
  FrameModel* frame = FindFrame(frameId);
  if (!frame) {
    return;
  }
  if (!frame->parent) {
    Fatal("RemoveFrame of a main frame; close the browser instead");
  }
  // Keeps the frame alive after DetachFrame drops the list references to it.
  CefRefPtr<FrameModel> keep = frame;
  // A document's shutdown detaches its child frames first.
  for (const CefRefPtr<FrameModel>& child :
       std::vector<CefRefPtr<FrameModel>>(frame->children)) {
    RemoveFrame(child->id);
  }
  // Released while the frame is still valid, then detached.
  ReleaseAllContexts(frame);
  DetachFrame(frame);
  Checkpoint();
}

// Keeps the same FrameModel and id: child frames go, contexts are released, the document state is
// reset and a new main world is created.
void RendererProcess::Navigate(const std::string& frameId,
                               const std::string& url) {
  FrameModel* frame = FindFrame(frameId);
  if (!frame) {
    Fatal("Navigate: no attached frame " + frameId);
  }
  CefRefPtr<FrameModel> keep = frame;
  // Read before ReleaseAllContexts clears mainWorld.
  const bool hadContext = frame->mainWorld != nullptr;
  for (const CefRefPtr<FrameModel>& child :
       std::vector<CefRefPtr<FrameModel>>(frame->children)) {
    RemoveFrame(child->id);
  }
  ReleaseAllContexts(frame);
  frame->url = url;
  frame->title.clear();
  frame->markup.clear();
  frame->bodyOpen = true;
  // Blink re-initialises a window proxy that had a context at commit.
  if (hadContext || frame->runsScript) {
    CreateContext(frame, 0);
  }
  Checkpoint();
}

// The RenderFrame a swap makes for `old`'s next document, under `parent`
// (`old` may be detached already): an identifier of its own, and a document
// that starts with no context.
CefRefPtr<FrameModel> RendererProcess::SuccessorFrame(FrameModel* old,
                                                      FrameModel* parent,
                                                      const std::string& url) {
  // The successor is not yet in the browser's frame list or its parent's children, so the caller
  // places it. swappedOut keeps the old id for SwappedOutFrame.
  CefRefPtr<FrameModel> frame = new FrameModel();
  frame->id = std::to_string(old->browser->id) + "-" +
              std::to_string(nextFrameSerial++);
  frame->name = old->name;
  frame->url = url;
  frame->runsScript = old->runsScript;
  frame->browser = old->browser;
  frame->parent = parent;
  frame->swappedOut = old->id;
  return frame;
}

// Returns the new frame's id. The old frame's place in the browser's frame list and in its
// parent's children is found before DetachFrame erases it. The successor goes back at those same
// places, so [main, a, b] with a swapped becomes [main, a', b].
std::string RendererProcess::NavigateWithSwap(const std::string& frameId,
                                              const std::string& url) {
  FrameModel* old = FindFrame(frameId);
  if (!old) {
    Fatal("NavigateWithSwap: no attached frame " + frameId);
  }
  CefRefPtr<FrameModel> keep = old;
  CefRefPtr<BrowserModel> browser = old->browser;
  CefRefPtr<FrameModel> parent = old->parent;
  for (const CefRefPtr<FrameModel>& child :
       std::vector<CefRefPtr<FrameModel>>(old->children)) {
    RemoveFrame(child->id);
  }
  // The old document unloads in its own frame, still valid in the hooks;
  // then that frame detaches like a removed one.
  ReleaseAllContexts(old);
  // Must be measured before DetachFrame erases the frame from both lists.
  const auto framePosition =
      std::find(browser->frames.begin(), browser->frames.end(), keep) -
      browser->frames.begin();
  std::ptrdiff_t siblingPosition = 0;
  if (parent) {
    siblingPosition =
        std::find(parent->children.begin(), parent->children.end(), keep) -
        parent->children.begin();
  }
  DetachFrame(old);

  // The new RenderFrame takes the old one's place in the tree.
  CefRefPtr<FrameModel> frame = SuccessorFrame(old, parent.get(), url);
  browser->frames.insert(browser->frames.begin() + framePosition, frame);
  if (parent) {
    parent->children.insert(parent->children.begin() + siblingPosition, frame);
  }
  if (frame->runsScript) {
    CreateContext(frame.get(), 0);
  }
  Checkpoint();
  return frame->id;
}

// The main frame moves to browser->cached with its contexts kept and no release hook run. A
// successor with a fresh context takes its place at the front of the frame list. Returns the
// successor's id.
std::string RendererProcess::NavigateIntoCache(const std::string& frameId,
                                               const std::string& url) {
  FrameModel* old = FindFrame(frameId);
  if (!old) {
    Fatal("NavigateIntoCache: no attached frame " + frameId);
  }
  if (old->parent || !old->children.empty()) {
    // Only pages enter the cache; what CEF reports for the sub-frames of a
    // cached page is not known.
    Fatal(
        "NavigateIntoCache: only a main frame without sub-frames is "
        "simulated (" +
        frameId + ")");
  }
  CefRefPtr<FrameModel> keep = old;
  CefRefPtr<BrowserModel> browser = old->browser;
  auto& frames = browser->frames;
  // The cached frame stays attached but leaves the frame list, so FindFrame no longer finds it and
  // FindCached does.
  frames.erase(std::remove(frames.begin(), frames.end(), keep), frames.end());
  if (browser->focusedFrame == old) {
    browser->focusedFrame = nullptr;
  }
  // Frozen: the renderer drops its connection and queues what it sends.
  old->connectionAcknowledged = false;
  old->inCache = true;
  browser->cached.push_back(keep);

  CefRefPtr<FrameModel> frame = SuccessorFrame(old, nullptr, url);
  frames.insert(frames.begin(), frame);
  if (frame->runsScript) {
    CreateContext(frame.get(), 0);
  }
  Checkpoint();
  return frame->id;
}

// Tears down the current main frame (children, contexts, detach) and puts the cached frame back at
// the front with its old contexts, creating none. The connection stays unacknowledged, so queued
// sends wait for AcknowledgeConnection.
void RendererProcess::RestoreFromCache(const std::string& frameId) {
  FrameModel* restored = FindCached(frameId);
  if (!restored) {
    Fatal("RestoreFromCache: no cached frame " + frameId);
  }
  CefRefPtr<FrameModel> keep = restored;
  CefRefPtr<BrowserModel> browser = restored->browser;
  auto& cached = browser->cached;
  cached.erase(std::remove(cached.begin(), cached.end(), keep), cached.end());
  restored->inCache = false;
  // With no current main frame, the cached frame is just reinserted and swappedOut is left
  // unchanged.
  if (CefRefPtr<FrameModel> current = browser->MainFrame()) {
    for (const CefRefPtr<FrameModel>& child :
         std::vector<CefRefPtr<FrameModel>>(current->children)) {
      RemoveFrame(child->id);
    }
    ReleaseAllContexts(current.get());
    DetachFrame(current.get());
    restored->swappedOut = current->id;
  }
  browser->frames.insert(browser->frames.begin(), keep);
  Checkpoint();
}

// An unknown id is ignored. The page's contexts are released with the hooks as on unload.
// DetachFrame then drops any sends it had queued.
void RendererProcess::EvictFromCache(const std::string& frameId) {
  FrameModel* evicted = FindCached(frameId);
  if (!evicted) {
    return;
  }
  CefRefPtr<FrameModel> keep = evicted;
  auto& cached = evicted->browser->cached;
  cached.erase(std::remove(cached.begin(), cached.end(), keep), cached.end());
  evicted->inCache = false;
  ReleaseAllContexts(evicted);
  DetachFrame(evicted);
  Checkpoint();
}

bool RendererProcess::InCache(const std::string& frameId) const {
  return FindCached(frameId) != nullptr;
}

// Searches cached pages only; attached frames are found by FindFrame.
FrameModel* RendererProcess::FindCached(const std::string& frameId) const {
  for (const CefRefPtr<BrowserModel>& browser : browsers) {
    for (const CefRefPtr<FrameModel>& frame : browser->cached) {
      if (frame->id == frameId) {
        return frame.get();
      }
    }
  }
  return nullptr;
}

// Empty for an unknown frame or for a frame that replaced none.
std::string RendererProcess::SwappedOutFrame(const std::string& frameId) const {
  FrameModel* frame = FindFrame(frameId);
  return frame ? frame->swappedOut : std::string();
}

// World 0 is the main world, so isolated worlds need positive ids. Each call adds another context,
// even for a world id already used.
void RendererProcess::CreateIsolatedWorld(const std::string& frameId,
                                          int worldId) {
  FrameModel* frame = FindFrame(frameId);
  if (!frame || worldId <= 0) {
    Fatal("CreateIsolatedWorld needs an attached frame and a world > 0");
  }
  CreateContext(frame, worldId);
  Checkpoint();
}

// The window has no frame, no hook is called and no frame records it, so ReleaseAllContexts never
// releases this context.
CefRefPtr<CefV8Context> RendererProcess::NewStandaloneContext() {
  v8::Isolate* iso = isolate->isolate();
  v8::HandleScope scope(iso);
  WindowRecord* window = nullptr;
  v8::Local<v8::Context> context = isolate->NewContext(nullptr, 0, &window);
  window->standalone = true;
  window->mainWorld = false;
  InstallPageGlobals(context, window);
  return new V8ContextImpl(isolate.get(), context);
}

// Creates the main world on first use, running OnContextCreated. Gives nullptr for a detached
// frame.
WindowRecord* RendererProcess::EnsureMainWorld(FrameModel* frame) {
  if (!frame->attached) {
    return nullptr;
  }
  if (frame->mainWorld) {
    return frame->mainWorld;
  }
  return CreateContext(frame, 0);
}

WindowRecord* RendererProcess::CreateContext(FrameModel* frame, int worldId) {
  v8::Isolate* iso = isolate->isolate();
  v8::HandleScope scope(iso);
  WindowRecord* window = nullptr;
  v8::Local<v8::Context> context = isolate->NewContext(frame, worldId, &window);
  InstallPageGlobals(context, window);
  // Recorded before the hook runs, so hook code that reaches this frame's main world through
  // EnsureMainWorld finds this context instead of making another.
  if (worldId == 0) {
    frame->mainWorld = window;
  } else {
    frame->isolatedWorlds.push_back(window);
  }
  if (CefRefPtr<CefRenderProcessHandler> handler = Handler()) {
    // CEF enters the context and opens a microtask scope around the call.
    v8::Context::Scope contextScope(context);
    v8::MicrotasksScope microtasks(iso, v8::MicrotasksScope::kRunMicrotasks);
    handler->OnContextCreated(WrapBrowser(frame->browser.get()),
                              WrapFrame(frame),
                              new V8ContextImpl(isolate.get(), context));
  }
  return window;
}

// Runs OnContextReleased first, then invalidates the context and closes the window's audio
// streams. It ends by clearing the record. The WindowRecord itself remains with a null frame,
// which is what makes onMessage and ReportRejections skip it.
void RendererProcess::ReleaseContext(FrameModel* frame, WindowRecord* window) {
  v8::Isolate* iso = isolate->isolate();
  v8::HandleScope scope(iso);
  v8::Local<v8::Context> context = window->context.Get(iso);
  if (CefRefPtr<CefRenderProcessHandler> handler = Handler()) {
    // Blink has the context entered and forbids script meanwhile.
    v8::Context::Scope contextScope(context);
    isolate->ForbidScript();
    handler->OnContextReleased(WrapBrowser(frame->browser.get()),
                               WrapFrame(frame),
                               new V8ContextImpl(isolate.get(), context));
    isolate->AllowScript();
  }
  // Only after the hook returns: wrappers bound to it turn invalid now.
  isolate->ReleaseContext(context);
  // A document's AudioContexts stop with it.
  for (; window->audioStreams > 0; --window->audioStreams) {
    CloseAudioOutputStream(frame->id);
  }
  window->frame = nullptr;
  window->context.Reset();
  window->listeners.clear();
  window->elements.clear();
  window->body.Reset();
  window->location.Reset();
}

// Isolated worlds are released before the main world. Each is unlinked from the frame before its
// hook runs, so a nested ReleaseAllContexts on the same frame finds nothing left to release twice.
void RendererProcess::ReleaseAllContexts(FrameModel* frame) {
  std::vector<WindowRecord*> worlds;
  worlds.swap(frame->isolatedWorlds);
  for (WindowRecord* window : worlds) {
    ReleaseContext(frame, window);
  }
  if (WindowRecord* main = frame->mainWorld) {
    frame->mainWorld = nullptr;
    ReleaseContext(frame, main);
  }
}

// Releases no contexts, so callers release them first. The frame keeps its browser pointer but
// leaves the frame list, its parent's children and the focus.
void RendererProcess::DetachFrame(FrameModel* frame) {
  CefRefPtr<FrameModel> keep = frame;
  frame->attached = false;
  // What waited for the browser's acknowledgement is never sent.
  frame->queuedSends.clear();
  if (BrowserModel* browser = frame->browser.get()) {
    auto& frames = browser->frames;
    frames.erase(std::remove(frames.begin(), frames.end(), keep), frames.end());
    if (browser->focusedFrame == frame) {
      browser->focusedFrame = nullptr;
    }
  }
  if (FrameModel* parent = frame->parent.get()) {
    auto& siblings = parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), keep),
                   siblings.end());
  }
  frame->parent = nullptr;
  frame->children.clear();
}

// Finds only attached frames in the live frame lists, never cached ones.
FrameModel* RendererProcess::FindFrame(const std::string& frameId) const {
  for (const CefRefPtr<BrowserModel>& browser : browsers) {
    for (const CefRefPtr<FrameModel>& frame : browser->frames) {
      if (frame->id == frameId && frame->attached) {
        return frame.get();
      }
    }
  }
  return nullptr;
}

// An unknown frame gives ok false and a "cefsim:" exception text. FindFrame returns attached
// frames only, so EnsureMainWorld yields a window here, made with its hook if needed. A thrown
// exception fills exception and line. A result with no exception sets ok and value.
ScriptOutcome RendererProcess::RunScript(const std::string& frameId,
                                         const std::string& code,
                                         const std::string& url,
                                         int startLine) {
  ScriptOutcome outcome;
  FrameModel* frame = FindFrame(frameId);
  if (!frame) {
    outcome.exception = "cefsim: no attached frame " + frameId;
    return outcome;
  }
  WindowRecord* window = EnsureMainWorld(frame);
  v8::Isolate* iso = isolate->isolate();
  {
    v8::HandleScope scope(iso);
    v8::Local<v8::Context> context = window->context.Get(iso);
    v8::Context::Scope contextScope(context);
    // Top-level page errors are uncaught errors: reported to the console.
    v8::TryCatch tryCatch(iso);
    // Verbose, so the caught exception still reaches onMessage, and the page's error listeners and
    // console line run before HasCaught is checked.
    tryCatch.SetVerbose(true);
    v8::MaybeLocal<v8::Value> result = RunScriptLikeBlink(
        isolate.get(), context, CefString(code), CefString(url), startLine);
    if (tryCatch.HasCaught()) {
      v8::Local<v8::Message> message = tryCatch.Message();
      if (!message.IsEmpty()) {
        outcome.exception = FromV8String(iso, message->Get()).ToString();
        outcome.line = message->GetLineNumber(context).FromMaybe(0);
      }
    } else if (!result.IsEmpty()) {
      outcome.ok = true;
      outcome.value = V8ValueImpl::Wrap(isolate.get(), result.ToLocalChecked());
    }
  }
  // Runs after the scopes above close, so the checkpoint is not suppressed by an open scope.
  Checkpoint();
  return outcome;
}

void RendererProcess::PostTask(std::function<void()> task) {
  tasks.push_back(std::move(task));
}

// Due on the simulated clockMs, not wall time. A delay of 0 still waits behind every immediate
// task. The returned id is what CancelDelayedTask takes.
int RendererProcess::PostDelayedTask(std::function<void()> task,
                                     int64_t delayMs) {
  Timer timer;
  timer.id = nextTimerId++;
  timer.due = clockMs + delayMs;
  timer.task = std::move(task);
  timers.push_back(std::move(timer));
  return timers.back().id;
}

// An unknown or already run id changes nothing.
void RendererProcess::CancelDelayedTask(int timerId) {
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [timerId](const Timer& timer) {
                                return timer.id == timerId;
                              }),
               timers.end());
}

// Runs until HasPendingTasks is false, with no due-time limit. Timers due at +10 and +50 both run,
// in that order, with the clock ending at 50. Returns the number of tasks run. The 100001st task
// in one call is fatal.
int RendererProcess::RunPendingTasks() {
  int ran = 0;
  while (HasPendingTasks()) {
    if (++ran > kMaxTasksPerRun) {
      Fatal("page tasks keep posting tasks; giving up");
    }
    RunNextTask(std::numeric_limits<int64_t>::max());
  }
  return ran;
}

// Immediate tasks always come before timers, even overdue ones. A timer runs only if it is due at
// or before untilMs. False when nothing ran.
bool RendererProcess::RunNextTask(int64_t untilMs) {
  std::function<void()> task;
  if (!tasks.empty()) {
    task = std::move(tasks.front());
    tasks.pop_front();
  } else {
    // The earliest timer, first posted first among equals.
    auto next = std::min_element(
        timers.begin(), timers.end(), [](const Timer& a, const Timer& b) {
          return a.due != b.due ? a.due < b.due : a.id < b.id;
        });
    if (next == timers.end() || next->due > untilMs) {
      return false;
    }
    // max keeps the clock from going back for a timer that was due in the past.
    clockMs = std::max(clockMs, next->due);
    // Taken out and erased before running, so a task that posts or cancels timers cannot disturb
    // this iterator.
    task = std::move(next->task);
    timers.erase(next);
  }
  task();
  Checkpoint();
  return true;
}

// An unknown frame gets no hook and no checkpoint.
void RendererProcess::ChangeFocus(const std::string& frameId,
                                  FocusTarget target,
                                  const std::string& tagName) {
  FrameModel* frame = FindFrame(frameId);
  if (!frame) {
    return;
  }
  DispatchFocus(frame, target, tagName);
  Checkpoint();
}

// Unlike ChangeFocus, this skips a detached frame and runs no checkpoint of its own.
void RendererProcess::FocusFromScript(FrameModel* frame,
                                      FocusTarget target,
                                      const std::string& tagName) {
  if (frame->attached) {
    DispatchFocus(frame, target, tagName);
  }
}

// kNothing clears the browser's focus only if this frame held it; any other target focuses the
// frame. The node shares the documentAlive flag, so it is usable only during the hook.
void RendererProcess::DispatchFocus(FrameModel* frame,
                                    FocusTarget target,
                                    const std::string& tagName) {
  BrowserModel* browser = frame->browser.get();
  if (target == FocusTarget::kNothing) {
    if (browser->focusedFrame == frame) {
      browser->focusedFrame = nullptr;
    }
  } else {
    browser->focusedFrame = frame;
  }
  CefRefPtr<CefRenderProcessHandler> handler = Handler();
  if (!handler) {
    return;
  }
  auto documentAlive = std::make_shared<bool>(true);
  CefRefPtr<CefDOMNode> node;
  if (target != FocusTarget::kNothing) {
    node = NewFocusedNode(documentAlive, tagName);
  }
  handler->OnFocusedNodeChanged(WrapBrowser(browser), WrapFrame(frame), node);
  // CEF detaches the document and its nodes right after the call.
  *documentAlive = false;
}

// False when the frame is unknown or there is no handler; otherwise the hook's answer. Each
// delivery rebuilds the message from the wire form.
bool RendererProcess::DeliverMessage(const std::string& frameId,
                                     const WireMessage& wire) {
  FrameModel* frame = FindFrame(frameId);
  if (!frame) {
    return false;
  }
  CefRefPtr<CefRenderProcessHandler> handler = Handler();
  if (!handler) {
    return false;
  }
  // A mojo task: no context entered, no microtask scope open.
  const bool handled = handler->OnProcessMessageReceived(
      WrapBrowser(frame->browser.get()), WrapFrame(frame), PID_BROWSER,
      Receive(wire));
  Checkpoint();
  return handled;
}

// With no outbox installed, the message is dropped.
void RendererProcess::SendFromFrame(FrameModel* frame,
                                    const WireMessage& wire) {
  // CEF quirk: until the browser acknowledges the frame's connection,
  // CefFrameImpl queues what the frame sends.
  if (!frame->connectionAcknowledged) {
    frame->queuedSends.push_back(wire);
    return;
  }
  if (outbox) {
    outbox(frame->id, wire);
  }
}

// An unknown or already acknowledged frame changes nothing.
void RendererProcess::AcknowledgeConnection(const std::string& frameId) {
  FrameModel* frame = FindFrame(frameId);
  if (!frame || frame->connectionAcknowledged) {
    return;
  }
  frame->connectionAcknowledged = true;
  // Flushed in send order, before anything sent later.
  std::vector<WireMessage> queued;
  // The flag is already set, so SendFromFrame passes each queued message to the outbox and none
  // goes back into the queue.
  queued.swap(frame->queuedSends);
  for (const WireMessage& wire : queued) {
    SendFromFrame(frame, wire);
  }
}

// A handler added after the rejection removes the pending entry, so attaching one before the
// report task runs cancels the report. A rejection with no handler is filed only inside a context
// whose window still has a frame.
void RendererProcess::OnPromiseRejected(v8::PromiseRejectMessage& message) {
  v8::Isolate* iso = isolate->isolate();
  v8::HandleScope scope(iso);
  v8::Local<v8::Promise> promise = message.GetPromise();
  if (message.GetEvent() == v8::kPromiseHandlerAddedAfterReject) {
    unhandledRejections.erase(
        std::remove_if(unhandledRejections.begin(), unhandledRejections.end(),
                       [&](const std::shared_ptr<UnhandledRejection>& entry) {
                         return entry->promise == promise;
                       }),
        unhandledRejections.end());
    return;
  }
  if (message.GetEvent() != v8::kPromiseRejectWithNoHandler ||
      !iso->InContext()) {
    return;
  }
  // Blink files the rejection under the window current at that moment.
  WindowRecord* window = IsolateManager::WindowOf(iso->GetCurrentContext());
  if (!window || !window->frame) {
    return;
  }
  auto entry = std::make_shared<UnhandledRejection>();
  entry->window = window;
  entry->promise.Reset(iso, promise);
  entry->reason.Reset(iso, message.GetValue());
  unhandledRejections.push_back(std::move(entry));
}

void RendererProcess::ReportRejections(
    const std::vector<std::shared_ptr<UnhandledRejection>>& batch) {
  v8::Isolate* iso = isolate->isolate();
  for (const std::shared_ptr<UnhandledRejection>& entry : batch) {
    WindowRecord* window = entry->window;
    // The window may have been released since the rejection was filed; such entries are skipped
    // without a report.
    if (!window->frame || window->context.IsEmpty()) {
      continue;
    }
    v8::HandleScope scope(iso);
    DispatchUnhandledRejection(window->context.Get(iso),
                               entry->promise.Get(iso), entry->reason.Get(iso));
  }
}

CefRefPtr<CefBrowser> RendererProcess::Browser(int browserId) {
  for (const CefRefPtr<BrowserModel>& browser : browsers) {
    if (browser->id == browserId) {
      return WrapBrowser(browser.get());
    }
  }
  return nullptr;
}

CefRefPtr<CefFrame> RendererProcess::Frame(const std::string& frameId) {
  return WrapFrame(FindFrame(frameId));
}

// A copy of the frame's console lines; empty for an unknown frame.
std::vector<std::string> RendererProcess::Console(const std::string& frameId) {
  FrameModel* frame = FindFrame(frameId);
  return frame ? frame->console : std::vector<std::string>();
}

void RendererProcess::SetTitle(const std::string& frameId,
                               const std::string& title) {
  // An unknown frame is ignored.
  if (FrameModel* frame = FindFrame(frameId)) {
    frame->title = title;
  }
}

const std::vector<std::string>& RendererProcess::Log() const {
  return isolate->log();
}

RendererProcess::FetchOutcome RendererProcess::Fetch(const std::string& frameId,
                                                     const std::string& url) {
  // fetch() has no answer without a browser process, so a missing sink is fatal.
  if (!fetchSink) {
    Fatal("fetch() of " + url +
          " needs a browser process to answer it (cefsim's CefInitialize)");
  }
  return fetchSink(frameId, url);
}

void RendererProcess::OpenAudioOutputDevice(const std::string& frameId) {
  // Each audio host callback is optional; an absent one makes its call do nothing.
  if (audioHost.openOutputDevice) {
    audioHost.openOutputDevice(frameId);
  }
}

bool RendererProcess::AudioAutoplayAllowed() const {
  // False when no autoplay callback is installed.
  return audioHost.autoplayAllowed && audioHost.autoplayAllowed();
}

void RendererProcess::OpenAudioOutputStream(const std::string& frameId) {
  if (audioHost.openOutputStream) {
    audioHost.openOutputStream(frameId);
  }
}

void RendererProcess::CloseAudioOutputStream(const std::string& frameId) {
  if (audioHost.closeOutputStream) {
    audioHost.closeOutputStream(frameId);
  }
}

void RendererProcess::RequestChildFrame(FrameModel* parent,
                                        const std::string& url) {
  // A child frame can only be made by a browser process, so a missing sink is fatal.
  if (!childFrameSink) {
    Fatal("an iframe for " + url +
          " needs a browser process to make its frame (cefsim's "
          "CefInitialize)");
  }
  childFrameSink(parent->id, url);
}

void RendererProcess::SetParsedMarkup(const std::string& frameId,
                                      std::vector<MarkupElement> elements,
                                      bool bodyOpen) {
  FrameModel* frame = FindFrame(frameId);
  if (!frame) {
    return;
  }
  // The parsed elements replace the frame's markup wholesale. An unknown frame is ignored.
  frame->markup = std::move(elements);
  frame->bodyOpen = bodyOpen;
}

void RendererProcess::AddConsoleLine(FrameModel* frame,
                                     const std::string& line) {
  // Kept in the frame for Console() and passed on to consoleSink when one is set.
  frame->console.push_back(line);
  if (consoleSink) {
    consoleSink(frame->id, line);
  }
}

void RendererProcess::Checkpoint() {
  // Blink's end-of-task checkpoint; a no-op while any scope is still open.
  isolate->isolate()->PerformMicrotaskCheckpoint();
  // Called directly as well, so pending rejections are posted even if the completed callback did
  // not run. If it did run, the list is already empty and this returns at once.
  PostRejectionReport();
}

void RendererProcess::OnMicrotasksCompleted(v8::Isolate*, void* process) {
  // `process` is the RendererProcess registered with the callback in the constructor.
  static_cast<RendererProcess*>(process)->PostRejectionReport();
}

// Blink, at the end of every microtask checkpoint: promises rejected with no
// handler are reported in a task of their own, so `unhandledrejection`
// fires later, never inside the call that rejected.
void RendererProcess::PostRejectionReport() {
  // While any microtasks scope is open, the report waits for a later checkpoint.
  if (unhandledRejections.empty() ||
      v8::MicrotasksScope::GetCurrentDepth(isolate->isolate()) > 0) {
    return;
  }
  std::vector<std::shared_ptr<UnhandledRejection>> batch;
  // Swapping empties the list, so later rejections start a new batch. The task holds its batch's
  // entries until it runs.
  batch.swap(unhandledRejections);
  PostTask([this, batch] { ReportRejections(batch); });
}

}  // namespace cefsim
