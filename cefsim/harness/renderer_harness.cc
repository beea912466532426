/*
 * Couples a simulated renderer process with its browser side and a browser peer, so one thread
 * drives both ends of every frame's channel. The renderer's outbox keeps a browser-side copy of
 * each sent message and passes the wire to the browser side. Frame and navigation changes act on
 * the renderer first, then SyncFrames updates the browser side. A Pump first lets earlier messages
 * arrive ahead of the change. RunUntilIdle and AdvanceTime repeat peer, browser-side and page-task
 * rounds until a full round does nothing.
 */
#include "cefsim/renderer_harness.h"

#include <algorithm>
#include <optional>

#include "bridge/bridge_message.h"
#include "cefsim/browser_side.h"
#include "cefsim/peer.h"
#include "cefsim/process_roles.h"
#include "cefsim/transit.h"
#include "cefsim/value_text.h"

namespace cefsim {

RendererHarness::RendererHarness(CefRefPtr<CefApp> application)
    : process(std::make_unique<RendererProcess>(std::move(application))) {
  // A new renderer process starts with the program's process-wide state
  // fresh: its call ids count from 0 again.
  nextCallId = 0;
  hostSide = std::make_unique<BrowserSide>(*process);
  // The lambda holds this and calls hostSide, so hostSide must outlive process; the destructor
  // resets them in that order.
  process->SetOutbox(
      [this](const std::string& frameId, const WireMessage& wire) {
        // The browser process sees a fresh read-only message per receipt.
        sent.push_back(SentMessage{frameId, Receive(wire)});
        // Recorded before it is queued, so sent keeps pure send order whatever the client later
        // does.
        hostSide->FromRenderer(frameId, wire);
      });
  // Made last because the peer takes the whole harness.
  peer = std::make_unique<BrowserPeer>(*this);
}

RendererHarness::~RendererHarness() {
  // Contexts are released while the browser side can still record.
  process.reset();
  // Only after process, whose browser closing can still send through the outbox into hostSide.
  hostSide.reset();
}

BrowserInfo RendererHarness::OpenBrowser(
    const std::vector<FrameSpec>& frames,
    CefRefPtr<CefDictionaryValue> extraInfo) {
  BrowserInfo info = process->OpenBrowser(frames, extraInfo);
  // Renderer first: the browser side creates its objects from the browser the renderer now holds.
  hostSide->BrowserOpened(info.id);
  return info;
}

void RendererHarness::CloseBrowser(int browserId) {
  // What the renderer sent before reaches the browser before the close.
  hostSide->Pump();
  process->CloseBrowser(browserId);
  // After the renderer change, so the detach notifications describe the frames that are really
  // gone.
  hostSide->SyncFrames();
}

std::string RendererHarness::AddFrame(const std::string& parentId,
                                      const FrameSpec& frameSpec) {
  std::string frameId = process->AddFrame(parentId, frameSpec);
  hostSide->SyncFrames();
  return frameId;
}

void RendererHarness::RemoveFrame(const std::string& frameId) {
  hostSide->Pump();
  process->RemoveFrame(frameId);
  hostSide->SyncFrames();
}

void RendererHarness::Navigate(const std::string& frameId,
                               const std::string& url) {
  process->Navigate(frameId, url);
  // No Pump here: the frame stays, and DocumentCommitted queues OnLoadStart behind what was
  // already queued.
  hostSide->DocumentCommitted(frameId);
}

std::string RendererHarness::NavigateWithSwap(const std::string& frameId,
                                              const std::string& url) {
  hostSide->Pump();
  std::string newFrameId = process->NavigateWithSwap(frameId, url);
  hostSide->SyncFrames();
  return newFrameId;
}

std::string RendererHarness::NavigateIntoCache(const std::string& frameId,
                                               const std::string& url) {
  hostSide->Pump();
  std::string newFrameId = process->NavigateIntoCache(frameId, url);
  hostSide->SyncFrames();
  return newFrameId;
}

void RendererHarness::RestoreFromCache(const std::string& frameId) {
  hostSide->Pump();
  process->RestoreFromCache(frameId);
  hostSide->SyncFrames();
}

void RendererHarness::EvictFromCache(const std::string& frameId) {
  hostSide->Pump();
  process->EvictFromCache(frameId);
  hostSide->SyncFrames();
}

void RendererHarness::SetClient(CefRefPtr<CefClient> client) {
  hostSide->SetClient(std::move(client));
}

CefRefPtr<CefBrowser> RendererHarness::HostBrowser(int browserId) {
  return hostSide->Browser(browserId);
}

CefRefPtr<CefFrame> RendererHarness::HostFrame(const std::string& frameId) {
  return hostSide->Frame(frameId);
}

void RendererHarness::TerminateRenderer(cef_termination_status_t status) {
  hostSide->TerminateRenderer(status);
}

void RendererHarness::AdvanceTime(int64_t timeMs) {
  // Negative spans count as zero; with Now() at 1000 and timeMs 250, until is 1250.
  const int64_t until = process->Now() + std::max<int64_t>(timeMs, 0);
  // Like RunUntilIdle, but page timers run only once they are due.
  auto settle = [this] {
    for (;;) {
      // Each round pumps both sides and runs at most one page task already due, ending after a
      // round where nothing happened.
      int handled = peer->Pump() + hostSide->Pump();
      if (!hostSide->RendererTerminated() &&
          process->RunNextTask(process->Now())) {
        ++handled;
      }
      if (handled == 0) {
        return;
      }
    }
  };
  settle();
  for (;;) {
    // Page timers and UI tasks in the order they fall due.
    const std::optional<int64_t> uiDue = hostSide->NextTaskDue();
    // With until 1250 and a UI task due at 1100, only page timers due by 1100 run. The clock then
    // moves to 1100 and settle runs the UI task.
    const int64_t limit = uiDue && *uiDue < until ? *uiDue : until;
    if (!hostSide->RendererTerminated() && process->RunNextTask(limit)) {
      settle();
      continue;
    }
    // A UI task due exactly at until still runs inside the span.
    if (uiDue && *uiDue <= until) {
      process->AdvanceClock(*uiDue);
      settle();
      continue;
    }
    break;
  }
  // Leaves Now() at until even when nothing fell due.
  process->AdvanceClock(until);
  settle();
}

bool RendererHarness::DeliverMessage(const std::string& frameId,
                                     CefRefPtr<CefProcessMessage> message) {
  if (!message) {
    return false;
  }
  std::optional<WireMessage> wire = TakeForSending(message);
  // Nothing reaches the renderer when the message gives no wire.
  if (!wire) {
    return false;
  }
  return process->DeliverMessage(frameId, *wire);
}

std::vector<CefRefPtr<CefProcessMessage>> RendererHarness::SentMessages(
    const std::string& frameId) const {
  std::vector<CefRefPtr<CefProcessMessage>> result;
  // A linear scan over every message sent, filtered by frame.
  for (const SentMessage& entry : sent) {
    if (entry.frameId == frameId) {
      result.push_back(entry.message);
    }
  }
  return result;
}

std::vector<std::string> RendererHarness::SentMessageTexts(
    const std::string& frameId) const {
  std::vector<std::string> result;
  for (const SentMessage& entry : sent) {
    if (entry.frameId == frameId) {
      result.push_back(MessageText(entry.message));
    }
  }
  return result;
}

int RendererHarness::RunUntilIdle() {
  int steps = 0;
  for (;;) {
    int handled = peer->Pump() + hostSide->Pump();
    // A dead renderer runs nothing more.
    if (!hostSide->RendererTerminated()) {
      // Unlike settle in AdvanceTime, this runs every queued page task, timers included.
      handled += process->RunPendingTasks();
    }
    if (handled == 0) {
      return steps;
    }
    steps += handled;
  }
}

void InstallRendererHarnessRole(std::function<int(RendererHarness&)> session) {
  SetRendererRole([session](CefRefPtr<CefApp> application) {
    RendererHarness harness(application);
    // An empty session exits with 0; the harness is destroyed after the session's result is taken.
    return session ? session(harness) : 0;
  });
}

}  // namespace cefsim
