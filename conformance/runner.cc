/*
 * Runs an ordered list of conformance steps against a page host and a game link, and records each
 * check's verdict in a CheckReport. Each step declares its checks with Expect, installs answer
 * handlers on the link, and opens pages whose scripts call back. Those callbacks settle checks
 * through Check or Skip, and once no check is open and nothing is held, EndStep posts the next
 * step. A generation counter, bumped at each step's start and end, is captured by every delayed
 * task and callback, so events that arrive after their step has ended are dropped. A weak token
 * stops posted tasks from running once the runner is destroyed. PrepareBeforeStart writes the
 * volume file that the audio step later checks, and Start begins the first step.
 */
#include "conformance/runner.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "conformance/page_scripts.h"
#include "conformance/scenario_cases.h"
#include "launcher/audio_files.h"
#include "peer/audio_files.h"
#include "peer/values.h"

namespace conformance {

using cef_launcher_peer::MakeList;
using cef_launcher_peer::Null;
using cef_launcher_peer::String;

namespace {

// A JavaScript string literal for ASCII text without quotes or backslashes
// (the tables' names).
std::string Quote(const std::string& text) {
  // No escaping is done, so the restriction in the comment above is what keeps the result a valid
  // JavaScript literal.
  return "\"" + text + "\"";
}

// Three decimals, for example 1.23456 becomes "1.235 ms".
std::string Ms(double milliseconds) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.3f ms", milliseconds);
  return text;
}

// Uses the steady clock, so wall-clock adjustments during a run do not distort the timings.
double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now() - start)
      .count();
}

// A null frame gives "", so two null frames compare as the same frame in the comparisons below.
std::string FrameId(const CefRefPtr<CefFrame>& frame) {
  return frame ? frame->GetIdentifier().ToString() : "";
}

// Arguments [STRING tag, ...] of a page's report call: the tag.
std::string FirstString(const PageCall& call) {
  // Returns "" when there is no first argument or it is not a string; handlers then match no case
  // by that name.
  if (call.arguments->GetSize() < 1 ||
      call.arguments->GetType(0) != VTYPE_STRING) {
    return "";
  }
  return call.arguments->GetString(0).ToString();
}

// A missing or non-string second argument becomes descriptive text holding the whole list, so a
// comparison against the expected string shows what actually came.
std::string SecondString(const PageCall& call) {
  if (call.arguments->GetSize() < 2 ||
      call.arguments->GetType(1) != VTYPE_STRING) {
    return "<not a string: " + WireText(call.arguments) + ">";
  }
  return call.arguments->GetString(1).ToString();
}

// 1048576 bytes; Figures uses it to size the large string it sends to the page.
constexpr int kMiB = 1024 * 1024;

// Names for CEF value types; an unknown value is shown by number, for example "type 12".
std::string TypeName(cef_value_type_t type) {
  switch (type) {
    case VTYPE_INVALID:
      return "INVALID";
    case VTYPE_NULL:
      return "NULL";
    case VTYPE_BOOL:
      return "BOOL";
    case VTYPE_INT:
      return "INT";
    case VTYPE_DOUBLE:
      return "DOUBLE";
    case VTYPE_STRING:
      return "STRING";
    case VTYPE_BINARY:
      return "BINARY";
    case VTYPE_DICTIONARY:
      return "DICTIONARY";
    case VTYPE_LIST:
      return "LIST";
    default:
      break;
  }
  return "type " + std::to_string(static_cast<int>(type));
}

// Six significant digits. CheckAudioLevels also compares levels in this form, so two floats that
// differ only past the sixth digit count as equal, for example 0.5 and 0.5000001 both give "0.5".
std::string Level(float level) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.6g", level);
  return text;
}

}  // namespace

// The steps table pairs each step's name, as used in reports and in onlySteps, with its member
// function; table order is run order.
Runner::Runner(PageHost& pageHost, CheckReport& checkReport, Options runOptions)
    : host(pageHost),
      report(checkReport),
      options(std::move(runOptions)),
      link() {
  // The size budget last: its 140 MiB page is the step most likely to
  // exhaust a 32-bit browser process, and every other verdict is in by then.
  steps = {
      {"page to game values", &Runner::PageValues},
      {"ids across frames", &Runner::IdsAcrossFrames},
      {"replies", &Runner::Replies},
      {"a reply after navigation", &Runner::StrandedReply},
      {"game to page calls", &Runner::GameCalls},
      {"malformed messages", &Runner::Malformed},
      {"focus", &Runner::Focus},
      {"custom schemes", &Runner::Schemes},
      {"audio service", &Runner::Audio},
      {"figures", &Runner::Figures},
      {"the size budget", &Runner::SizeBudget},
  };
  // Keeps only the listed steps, still in table order and not in the order of onlySteps; a listed
  // name that matches no step selects nothing.
  if (!options.onlySteps.empty()) {
    std::erase_if(steps, [this](const Step& step) {
      return std::find(options.onlySteps.begin(), options.onlySteps.end(),
                       step.name) == options.onlySteps.end();
    });
  }
}

// Once the token is released, the weak pointers held by tasks already posted through Post no
// longer lock, so those tasks do nothing.
Runner::~Runner() {
  token.reset();
}

// The task takes only a weak copy of the token, so posting never extends the runner's life, and
// the task runs only if the runner still exists when it fires.
void Runner::Post(std::function<void()> task, int64_t delayMs) {
  std::weak_ptr<char> alive = token;
  host.PostDelayed(
      [alive, task] {
        if (alive.lock()) {
          task();
        }
      },
      delayMs);
}

// Does nothing without a user data directory. The result is kept in volumeFileWritten; the audio
// step fails at once when it is false.
void Runner::PrepareBeforeStart() {
  if (options.userDataDir.empty()) {
    return;
  }
  volumeFileWritten = cef_launcher_peer::WriteVolumeFile(options.userDataDir,
                                                         options.volumeLevel);
  if (volumeFileWritten) {
    report.Info("audio service: level " + Level(options.volumeLevel) +
                " written to " +
                cef_launcher_peer::AudioServiceVolumeFile(options.userDataDir));
  }
}

// The callback is stored and later moved out by RunStep after the last step.
void Runner::Start(std::function<void()> finished) {
  onFinished = std::move(finished);
  // Here, on the UI thread: before CefInitialize the link cannot post the
  // registration anywhere, and it would be lost.
  link.Answer("conformance.ready",
              [this](const PageCall& call, std::shared_ptr<CallAnswer> answer) {
                // The page's ready call is answered first, so the page's call settles whether or
                // not a waiter exists for it.
                answer->Result(Null());
                // Waiters are keyed by the tag the page passes; a tag with no waiter is ignored.
                auto waiter = readyWaiters.find(FirstString(call));
                if (waiter == readyWaiters.end()) {
                  return;
                }
                // The waiter is moved out and erased before it is called, because the callback may
                // register new waiters or start another step, which clears readyWaiters.
                auto ready = std::move(waiter->second);
                readyWaiters.erase(waiter);
                ready(call.frame);
              });
  report.Info("backend: " + host.Description());
  report.Info(
      "remote-allow-origins: not checkable from the browser (the switch "
      "changes only the subprocess's own command line; DevTools reads the "
      "browser's)");
  // Starts the first step.
  RunStep(0);
}

// Resets all per-step state. The generation bump makes any guarded callback left over from the
// previous step a no-op.
void Runner::RunStep(size_t index) {
  current = index;
  ++generation;
  open.clear();
  lastSeen.clear();
  holding.clear();
  readyWaiters.clear();
  // Past the last step, onFinished is moved out before it is called, so it runs at most once even
  // if it re-enters the runner.
  if (index >= steps.size()) {
    done = true;
    std::function<void()> finished = std::move(onFinished);
    if (finished) {
      finished();
    }
    return;
  }
  // The timeout task captures this step's generation; EndStep bumps the generation, so a step that
  // finishes in time turns this task into a no-op.
  const int stepGeneration = generation;
  Post(
      [this, stepGeneration] {
        if (stepGeneration != generation) {
          return;
        }
        // Holds the text passed to Hold, if any, so a timeout shows what the step was still
        // waiting for.
        const std::string waited =
            holding.empty() ? "" : " (waiting for " + holding + ")";
        // Each check still open fails, with the last progress noted for it where one was recorded.
        for (const std::string& check : open) {
          auto seen = lastSeen.find(check);
          report.Fail(
              check,
              "timed out after " + std::to_string(options.stepTimeoutMs) +
                  " ms" + waited +
                  (seen == lastSeen.end() ? ""
                                          : "; last seen: " + seen->second));
        }
        // A step that timed out while only held, with no open check, fails under the step's own
        // name.
        if (open.empty()) {
          report.Fail(steps[current].name,
                      "timed out after " +
                          std::to_string(options.stepTimeoutMs) + " ms" +
                          waited);
        }
        // Moves on after the timeout as if the step had ended normally.
        EndStep();
      },
      options.stepTimeoutMs);
  (this->*steps[index].start)();
  // A step that expects nothing, or settles everything before returning, ends here. The generation
  // test stops a second EndStep when the step already ended itself inside its start function.
  if (open.empty() && holding.empty() && stepGeneration == generation) {
    EndStep();
  }
}

// Bumping the generation here retires the step's timeout and its callbacks at once, before the
// next step starts.
void Runner::EndStep() {
  const size_t next = current + 1;
  ++generation;
  // From a fresh task: the step may end inside a message callback.
  Post([this, next] { RunStep(next); }, 0);
}

// Checks live in a vector, so a name expected twice needs two Check or Skip calls to clear.
void Runner::Expect(const std::string& check) {
  open.push_back(check);
}

// Settles one open check by name. A name that is not open, because it was never expected, is
// already settled or timed out, is ignored, so late or repeated reports count once.
void Runner::Check(const std::string& check,
                   const std::string& seen,
                   const std::string& expected,
                   const std::string& note) {
  auto found = std::find(open.begin(), open.end(), check);
  if (found == open.end()) {
    return;
  }
  open.erase(found);
  report.Compare(check, seen, expected, note);
  // Only the last settled check of a step, with nothing held, ends the step.
  if (open.empty() && holding.empty()) {
    EndStep();
  }
}

// Same bookkeeping as Check, but the check is reported as not run instead of compared.
void Runner::Skip(const std::string& check, const std::string& reason) {
  auto found = std::find(open.begin(), open.end(), check);
  if (found == open.end()) {
    return;
  }
  open.erase(found);
  report.NotRun(check, reason);
  if (open.empty() && holding.empty()) {
    EndStep();
  }
}

// Drops whatever Hold set. The step ends here if no check is open; otherwise it ends with the last
// Check.
void Runner::Release() {
  holding.clear();
  if (open.empty()) {
    EndStep();
  }
}

// There is one waiter per page name; registering again for the same name replaces the earlier
// waiter. The waiter runs only within the step that registered it.
void Runner::WhenReady(const std::string& pageName,
                       std::function<void(CefRefPtr<CefFrame>)> ready) {
  const int stepGeneration = generation;
  readyWaiters[pageName] = [this, stepGeneration,
                            ready](CefRefPtr<CefFrame> frame) {
    if (stepGeneration == generation) {
      ready(frame);
    }
  };
}

// Uses the step timeout as the call's own timeout. The reply callback runs only while the calling
// step is still current.
void Runner::CallPage(CefRefPtr<CefFrame> frame,
                      const std::string& path,
                      CefRefPtr<CefListValue> arguments,
                      GameLink::ReplyCallback replied) {
  const int stepGeneration = generation;
  link.CallPage(frame, path, arguments, options.stepTimeoutMs,
                [this, stepGeneration, replied](const PageReply& reply) {
                  if (stepGeneration == generation) {
                    replied(reply);
                  }
                });
}

// Page → game: every kind of value, eval, and the arguments refused in page
// script; the ids of one page's calls follow each other.
void Runner::PageValues() {
  // Cleared because the member outlives each step.
  valueCallIds.clear();
  // Page helpers: send reports a value under its case name, and thrown reports the message of
  // whatever an attempt throws, or "nothing thrown".
  std::string script =
      "const send = (name, make) => squirrel.call(\"value\", name, make());\n"
      "const thrown = (name, attempt) => {\n"
      "  try { attempt(); squirrel.call(\"thrown\", name, \"nothing thrown\"); "
      "}\n"
      "  catch (e) { squirrel.call(\"thrown\", name,\n"
      "      e instanceof Error ? e.message : \"not an Error: \" + e); }\n"
      "};\n";
  // Each value case adds one expected check and one line of script; the names must suit Quote.
  for (const ValueCase& value : PageValueCases()) {
    Expect("page to game: " + value.name);
    script +=
        "send(" + Quote(value.name) + ", () => (" + value.expression + "));\n";
  }
  for (const ThrowCase& thrown : ThrowCases()) {
    Expect("thrown in page script: " + thrown.name);
    script +=
        "thrown(" + Quote(thrown.name) + ", () => " + thrown.attempt + ");\n";
  }
  Expect("squirrel.eval sends a compilestring Call");
  script += "squirrel.eval(\"return ::gameMode;\");\n";
  Expect("ids of one page's calls follow each other");
  // The ready call is the script's last call, so the waiter checks the ids of every call made
  // before it.
  script += "conformance.ready(\"values\");\n";

  // Records call ids in the order the handlers see the calls, for the consecutive-ids check.
  auto noteId = [this](const PageCall& call) {
    valueCallIds.push_back(call.id);
  };
  link.Answer("value", [this, noteId](const PageCall& call,
                                      std::shared_ptr<CallAnswer> answer) {
    noteId(call);
    answer->Result(Null());
    const std::string name = FirstString(call);
    // Finds the case by the tag in the first argument and compares the whole argument list in wire
    // form; an unknown tag settles nothing.
    for (const ValueCase& value : PageValueCases()) {
      if (value.name == name) {
        Check("page to game: " + name, WireText(call.arguments),
              "[STRING " + Quote(name) + ", " + value.expected + "]");
      }
    }
  });
  link.Answer("thrown", [this, noteId](const PageCall& call,
                                       std::shared_ptr<CallAnswer> answer) {
    noteId(call);
    answer->Result(Null());
    const std::string name = FirstString(call);
    for (const ThrowCase& thrown : ThrowCases()) {
      if (thrown.name == name) {
        Check("thrown in page script: " + name, SecondString(call),
              thrown.message);
      }
    }
  });
  link.Answer(
      "compilestring",
      [this, noteId](const PageCall& call, std::shared_ptr<CallAnswer> answer) {
        noteId(call);
        answer->Result(Null());
        Check("squirrel.eval sends a compilestring Call",
              "compilestring " + WireText(call.arguments),
              "compilestring [STRING \"return ::gameMode;\"]");
      });
  // Any gap fails the check, for example ids 7, 8, 10 give "id 10 after 8". With fewer than two
  // ids the result is "consecutive".
  WhenReady("values", [this](CefRefPtr<CefFrame>) {
    std::string seen = "consecutive";
    for (size_t i = 1; i < valueCallIds.size(); ++i) {
      if (valueCallIds[i] != valueCallIds[i - 1] + 1) {
        seen = "id " + std::to_string(valueCallIds[i]) + " after " +
               std::to_string(valueCallIds[i - 1]);
        break;
      }
    }
    Check("ids of one page's calls follow each other", seen, "consecutive");
  });
  host.OpenPage("values", script);
}

// A value past the budget arrives with the rest NULL; a name past it alone
// is refused in page script.
void Runner::SizeBudget() {
  // The two checks this step settles: the cut value, and the refused oversized name.
  Expect("page to game: a value past the size budget");
  Expect("thrown in page script: a function name past the size budget");
  link.Answer("value.big", [this](const PageCall& call,
                                  std::shared_ptr<CallAnswer> answer) {
    answer->Result(Null());
    // The value is too big to print; its shape shows where it was cut.
    // Only types are read: reading the 100 MiB string would make CEF build a
    // 200 MiB UTF-16 copy in the browser process, more than a 32-bit process
    // may find in one piece.
    std::string seen = "not a list of two";
    CefRefPtr<CefListValue> arguments = call.arguments;
    // Expects exactly one argument, a list of two elements; any other shape is reported as "not a
    // list of two".
    if (arguments->GetSize() == 1 && arguments->GetType(0) == VTYPE_LIST &&
        arguments->GetList(0)->GetSize() == 2) {
      CefRefPtr<CefListValue> parts = arguments->GetList(0);
      seen = "[LIST [" + TypeName(parts->GetType(0)) + ", " +
             TypeName(parts->GetType(1)) + "]]";
    }
    Check("page to game: a value past the size budget", seen,
          "[LIST [STRING, NULL]]");
  });
  link.Answer("thrown", [this](const PageCall& call,
                               std::shared_ptr<CallAnswer> answer) {
    answer->Result(Null());
    Check("thrown in page script: a function name past the size budget",
          SecondString(call), "Function name of call is too long");
  });
  // The first call sends 100 MiB and 40 MiB strings in one list. The second call uses a function
  // name of 128 MiB, which should throw in the page.
  host.OpenPage(
      "size-budget",
      // 140 MiB of strings, where the budget is 128 MiB less 5 KiB.
      "squirrel.call(\"value.big\", [\"x\".repeat(100 * 1048576),"
      " \"y\".repeat(40 * 1048576)]);\n"
      "try { squirrel.call(\"f\".repeat(128 * 1048576));"
      " squirrel.call(\"thrown\", \"big name\", \"nothing thrown\"); }\n"
      "catch (e) { squirrel.call(\"thrown\", \"big name\", e.message); }\n");
}

// Ids are per renderer process: calls from a page and its iframe share one
// sequence, and each arrives on the frame that made it.
void Runner::IdsAcrossFrames() {
  // Members that persist across steps, so they are cleared for this run.
  orderedIds.clear();
  orderedFrames.clear();
  // Each frame's sendId reports its tag through its own squirrel.call and returns true for the
  // reply.
  const std::string sender =
      "window.sendId = (tag) => { squirrel.call(\"id.order\", tag); "
      "return true; };\n";
  Expect("ids: one sequence across a page and its iframe");
  Expect("ids: each Call arrives on the frame that made it");
  link.Answer("id.order",
              [this](const PageCall& call, std::shared_ptr<CallAnswer> answer) {
                answer->Result(Null());
                // Records the tag with its id, and the frame the call arrived on, in arrival
                // order.
                orderedIds.emplace_back(FirstString(call), call.id);
                orderedFrames.push_back(FrameId(call.frame));
              });
  // Held text names what a timeout was waiting for.
  Hold("both pages");
  // The child's waiter is registered before AddFrame, so the child's ready call cannot arrive
  // before it exists.
  WhenReady("ids-main", [this, sender](CefRefPtr<CefFrame> main) {
    WhenReady("ids-child", [this, main](CefRefPtr<CefFrame> child) {
      // The expected frame of each call: main, then child, then main. Only entries 0 and 1 are
      // used to name frames.
      auto frames =
          std::make_shared<std::vector<std::string>>(std::vector<std::string>{
              FrameId(main), FrameId(child), FrameId(main)});
      auto finish = [this, frames] {
        std::string seen, framesSeen;
        for (size_t i = 0; i < orderedIds.size(); ++i) {
          if (i > 0) {
            seen += ", ";
            framesSeen += ", ";
          }
          // Ids are shown relative to the first one, for example ids 12, 13 and 14 give "first n,
          // second n+1, third n+2".
          seen += orderedIds[i].first + " " +
                  (i == 0 ? "n"
                          : "n+" + std::to_string(orderedIds[i].second -
                                                  orderedIds[0].second));
          framesSeen += orderedIds[i].first + " on " +
                        (orderedFrames[i] == (*frames)[0]   ? "the page"
                         : orderedFrames[i] == (*frames)[1] ? "the iframe"
                                                            : "another frame");
        }
        Check("ids: one sequence across a page and its iframe", seen,
              "first n, second n+1, third n+2");
        Check("ids: each Call arrives on the frame that made it", framesSeen,
              "first on the page, second on the iframe, third on the page");
        // Release ends the step after the two checks above have settled.
        Release();
      };
      // Each call is made only after the previous reply, so the three calls happen in a fixed
      // order.
      CallPage(main, "sendId", MakeList({String("first")}),
               [this, main, child, finish](const PageReply&) {
                 CallPage(child, "sendId", MakeList({String("second")}),
                          [this, main, finish](const PageReply&) {
                            CallPage(main, "sendId",
                                     MakeList({String("third")}),
                                     [finish](const PageReply&) { finish(); });
                          });
               });
    });
    host.AddFrame(main, "ids-child",
                  sender + "conformance.ready(\"ids-child\");\n");
  });
  host.OpenPage("ids-main", sender + "conformance.ready(\"ids-main\");\n");
}

// Game → page replies: each arrives as the documented page value.
void Runner::Replies() {
  // A comma-separated list of quoted case names for the page's loop.
  std::string names;
  for (const ReplyCase& reply : ReplyCases()) {
    Expect("reply to the page: " + reply.name);
    names += (names.empty() ? "" : ", ") + Quote(reply.name);
  }
  // Answers each case with its value, or with an error when the case has no result maker. A tag
  // that matches no case gets no answer.
  link.Answer("reply.case",
              [](const PageCall& call, std::shared_ptr<CallAnswer> answer) {
                const std::string name = FirstString(call);
                for (const ReplyCase& reply : ReplyCases()) {
                  if (reply.name != name) {
                    continue;
                  }
                  if (reply.result) {
                    answer->Result(reply.result());
                  } else {
                    answer->Error(reply.errorText);
                  }
                }
              });
  // Compares the page's description of what it got with the case's expected text.
  link.Answer("reply.seen", [this](const PageCall& call,
                                   std::shared_ptr<CallAnswer> answer) {
    answer->Result(Null());
    const std::string name = FirstString(call);
    for (const ReplyCase& reply : ReplyCases()) {
      if (reply.name == name) {
        Check("reply to the page: " + name, SecondString(call), reply.pageSees);
      }
    }
  });
  host.OpenPage(
      "replies",
      "for (const name of [" + names +
          "]) {\n"
          "  squirrel.call(\"reply.case\", name).then(\n"
          "    (value) => squirrel.call(\"reply.seen\", name,"
          " conformance.describe(value)),\n"
          "    (error) => squirrel.call(\"reply.seen\", name, \"rejected \" +\n"
          "        (error instanceof Error ? \"Error \" +"
          " JSON.stringify(error.message) : String(error))));\n"
          "}\n");
}

// A call left pending when its page navigates away: its late reply settles
// nothing, and the new page's own call gets its own answer.
void Runner::StrandedReply() {
  // Leftover answers and counters from an earlier run are cleared.
  heldAnswer.reset();
  heldSecondAnswer.reset();
  strandedSettlements = 0;
  untestedLateReply.clear();
  Expect("a reply after navigation settles nothing");
  Expect("the new page's call settles with its own reply");
  // Keeps the answer without replying, so page a's call stays pending across the navigation.
  link.Answer("strand.hold",
              [this](const PageCall&, std::shared_ptr<CallAnswer> answer) {
                heldAnswer = answer;
              });
  // Held until the new page's round trip has completed.
  link.Answer("strand.b",
              [this](const PageCall&, std::shared_ptr<CallAnswer> answer) {
                heldSecondAnswer = answer;
              });
  // Page a's settlement only counts. Any other tag is taken as page b's call, and its arrival
  // settles both checks.
  link.Answer("strand.settled",
              [this](const PageCall& call, std::shared_ptr<CallAnswer> answer) {
                answer->Result(Null());
                if (FirstString(call) == "a") {
                  ++strandedSettlements;
                  return;
                }
                // A late reply the launcher never got tests nothing: no
                // PASS for it.
                if (!untestedLateReply.empty() && strandedSettlements == 0) {
                  Skip("a reply after navigation settles nothing",
                       "the late reply was " + untestedLateReply);
                } else {
                  // Chooses the observed outcome: a settled call from page a fails; an answer
                  // never received means the call never arrived.
                  Check("a reply after navigation settles nothing",
                        strandedSettlements > 0 ? "the old page's call settled"
                        : !heldAnswer ? "the old page's call never arrived"
                                      : "nothing settled",
                        "nothing settled");
                }
                Check("the new page's call settles with its own reply",
                      SecondString(call), "string \"own\"");
              });
  const std::string settle =
      ".then((value) => squirrel.call(\"strand.settled\", PAGE,"
      " conformance.describe(value)));\n";
  // Builds a page's script by putting the quoted page name into the settle text. For example,
  // script("a", "strand.hold") calls "strand.hold", reports its value through "strand.settled"
  // with tag "a", and then calls ready with "strand-a".
  auto script = [settle](const std::string& page, const std::string& call) {
    std::string text = settle;
    text.replace(text.find("PAGE"), 4, Quote(page));
    return "squirrel.call(" + Quote(call) + ")" + text +
           "conformance.ready(\"strand-" + page + "\");\n";
  };
  WhenReady("strand-a", [this, script](CefRefPtr<CefFrame> first) {
    const std::string firstFrame = FrameId(first);
    // The second waiter compares the new page's frame with the first, to tell whether the
    // navigation kept the frame.
    WhenReady("strand-b", [this, firstFrame](CefRefPtr<CefFrame> second) {
      // This line says what became of the late reply; the check above
      // counts only when the new document's launcher got it.
      std::string fate = "not sent: the old page's call never arrived";
      // The late reply is sent only now, after the new document has loaded.
      if (heldAnswer) {
        const cef_launcher_peer::SendStatus status =
            heldAnswer->Result(String("late"));
        if (status == cef_launcher_peer::SendStatus::kSent) {
          fate = FrameId(second) == firstFrame
                     ? "sent to the new document (the navigation kept the "
                       "frame)"
                     : "sent to the old frame; the new document is in "
                       "another and never saw it";
        } else if (status == cef_launcher_peer::SendStatus::kFrameGone) {
          fate =
              "not sent: the frame is gone (the navigation swapped it), so "
              "the launcher was not tested";
        } else {
          fate = std::string("not sent: ") +
                 cef_launcher_peer::SendStatusText(status);
        }
      }
      report.Info("a reply after navigation: the late reply was " + fate);
      // Any outcome except delivery to the new document marks the late reply as untested, so the
      // settled handler skips that check instead of passing it.
      if (heldAnswer && fate.rfind("sent to the new document", 0) != 0) {
        untestedLateReply = fate;
      }
      // A round trip on the new page: the late reply has been handled.
      CallPage(second, "api.none", nullptr, [this](const PageReply&) {
        if (heldSecondAnswer) {
          heldSecondAnswer->Result(String("own"));
        }
      });
    });
    // Navigates the same frame, so the pending call from page a is left without its page.
    host.Navigate(first, "strand-b", script("b", "strand.b"));
  });
  host.OpenPage("strand-a", script("a", "strand.hold"));
}

void Runner::GameCalls() {
  // One expected check per path case, all settled in order from a single chain of calls.
  for (const PathCase& path : PathCases()) {
    Expect("game to page: " + path.name);
  }
  WhenReady("calls", [this](CefRefPtr<CefFrame> frame) {
    // The shared function calls the next case after each reply. The lambda holds only a weak
    // pointer to itself to avoid a cycle, and the strong copy moves along with each call in
    // flight.
    auto next = std::make_shared<std::function<void(size_t)>>();
    // Weak: the call in flight keeps the chain alive, and nothing once it
    // ends.
    std::weak_ptr<std::function<void(size_t)>> weakNext = next;
    *next = [this, frame, weakNext](size_t index) {
      // The chain stops after the last case.
      if (index >= PathCases().size()) {
        return;
      }
      std::shared_ptr<std::function<void(size_t)>> chain = weakNext.lock();
      // The reply callback gets only the index and looks the case up again, so it does not keep a
      // reference into the table.
      const PathCase& path = PathCases()[index];
      CallPage(frame, path.path, path.arguments ? path.arguments() : nullptr,
               [this, index, chain](const PageReply& reply) {
                 const PathCase& answered = PathCases()[index];
                 // Held here: the last check may end the step, and this
                 // callback with it.
                 std::shared_ptr<std::function<void(size_t)>> follow = chain;
                 Check("game to page: " + answered.name, reply.Text(),
                       answered.reply);
                 (*follow)(index + 1);
               });
    };
    (*next)(0);
  });
  host.OpenPage("calls", GameCallsPageScript());
}

// Messages the renderer must drop: no reply, and the page still answers.
void Runner::Malformed() {
  Expect("malformed messages: none answered");
  Expect("malformed messages: the page still answers");
  WhenReady("malformed", [this](CefRefPtr<CefFrame> frame) {
    // Answers are collected only for this page's frame.
    frameAnswers.clear();
    watchedFrame = FrameId(frame);
    // Only Results and Errors answer a Call; a focus report or a Call the
    // page makes meanwhile is no answer.
    link.SetMessageObserver([this](CefRefPtr<CefFrame> from,
                                   CefRefPtr<CefProcessMessage> message) {
      // Ignores other frames and any message not named "qrx".
      if (FrameId(from) != watchedFrame || message->GetName() != "qrx") {
        return;
      }
      CefRefPtr<CefListValue> fields = message->GetArgumentList();
      if (fields && fields->GetSize() > 0 && fields->GetType(0) == VTYPE_INT &&
          (fields->GetInt(0) == 1 || fields->GetInt(0) == 2)) {
        frameAnswers.push_back(WireText(message));
      }
    });
    // Every malformed message is sent before the good call, so any answers they draw arrive before
    // the good call's reply.
    for (const MalformedCase& malformed : MalformedCases()) {
      link.SendRaw(frame, malformed.message());
    }
    // The observer is removed in the reply, so nothing after the good call is counted.
    CallPage(frame, "api.value", nullptr, [this](const PageReply& reply) {
      link.SetMessageObserver(nullptr);
      std::string seen = "none";
      // The last answer is the reply to the good call.
      for (size_t i = 0; i + 1 < frameAnswers.size(); ++i) {
        seen = (seen == "none" ? "" : seen + "; ") + frameAnswers[i];
      }
      Check("malformed messages: none answered", seen, "none");
      Check("malformed messages: the page still answers", reply.Text(),
            "Result INT 42");
    });
  });
  host.OpenPage(
      "malformed",
      "window.api = {value: 42};\nconformance.ready(\"malformed\");\n");
}

// Focus reports: a script focus() on an input, then blur.
void Runner::Focus() {
  Expect("focus: focus() on an input reports true");
  Expect("focus: blur() reports false");
  WhenReady("focus", [this](CefRefPtr<CefFrame> frame) {
    // The identifier is kept to filter focus reports from other frames.
    const std::string focusFrame = FrameId(frame);
    link.SetFocusObserver(
        [this, frame, focusFrame](CefRefPtr<CefFrame> from, bool focused) {
          // Other pages may report too; only this page's input counts.
          if (FrameId(from) != focusFrame) {
            return;
          }
          // A focus report passes the first check and then triggers the blur.
          if (focused) {
            Check("focus: focus() on an input reports true", "BOOL true",
                  "BOOL true");
            host.Focus(frame, false);
          } else {
            // A blur that arrives while the focus check is still open fails that check first, with
            // BOOL false, so the report order shows up.
            const bool first = std::find(open.begin(), open.end(),
                                         "focus: focus() on an input reports "
                                         "true") != open.end();
            if (first) {
              Check("focus: focus() on an input reports true", "BOOL false",
                    "BOOL true");
            }
            Check("focus: blur() reports false", "BOOL false", "BOOL false");
            link.SetFocusObserver(nullptr);
          }
        });
    // Focusing from the game side starts the sequence.
    host.Focus(frame, true);
  });
  host.OpenPage("focus", "conformance.ready(\"focus\");\n");
}

// The page comes from cef:// and fetches JSON from vdfs:// across origins.
void Runner::Schemes() {
  std::string whyNot;
  // When the host cannot serve custom schemes, both checks are reported as not run and nothing is
  // opened.
  if (!host.CanFetchCustomSchemes(whyNot)) {
    report.NotRun("custom schemes: the page is served from cef://", whyNot);
    report.NotRun("custom schemes: fetch from vdfs:// in a cef:// page",
                  whyNot);
    return;
  }
  Expect("custom schemes: the page is served from cef://");
  Expect("custom schemes: fetch from vdfs:// in a cef:// page");
  link.Answer("scheme.report", [this](const PageCall& call,
                                      std::shared_ptr<CallAnswer> answer) {
    answer->Result(Null());
    // The first argument picks the check: "href" for the page URL; anything else is taken as the
    // fetch result.
    if (FirstString(call) == "href") {
      Check("custom schemes: the page is served from cef://",
            SecondString(call), PageHost::PageUrl("schemes"));
    } else {
      Check("custom schemes: fetch from vdfs:// in a cef:// page",
            SecondString(call), "{\"served\":\"from vdfs\",\"n\":7}");
    }
  });
  host.OpenPage("schemes",
                "squirrel.call(\"scheme.report\", \"href\", location.href);\n"
                "fetch(" +
                    Quote(PageScripts::kDataUrl) +
                    ").then((response) => response.json()).then(\n"
                    "  (data) => squirrel.call(\"scheme.report\", \"fetch\","
                    " JSON.stringify(data)),\n"
                    "  (error) => squirrel.call(\"scheme.report\", \"fetch\","
                    " \"failed: \" + error));\n");
}

namespace {

// These strings are both the report names and the keys looked up in open.
constexpr char kAudioPidCheck[] =
    "audio service: AudioService.pid names a running process";
constexpr char kAudioRoleCheck[] =
    "audio service: that process is the launcher in the audio role";
constexpr char kAudioFileCheck[] =
    "audio service: the volume file was read and removed";
constexpr char kAudioLevelCheck[] =
    "audio service: every audio session of that process has the level "
    "written";
// Interval between polls.
constexpr int64_t kAudioPollMs = 250;
// Sessions unchanged over this many polls (a second) count as stable.
constexpr int kAudioStablePolls = 5;

// Singular for one, for example 1 gives "1 session" and 3 gives "3 sessions".
std::string Sessions(size_t count) {
  return std::to_string(count) + (count == 1 ? " session" : " sessions");
}

}  // namespace

// A page plays silence; the audio service CEF starts for it must be the
// launcher, consume the volume file and give its sessions that level.
// Everything is polled until it holds: the launcher writes its pid before it
// reads the file and sets the level, and sessions come and go while the
// stream starts.
void Runner::Audio() {
  std::string whyNot;
  // All four audio checks are reported as not run when the host cannot check audio.
  if (!host.CanCheckAudio(whyNot)) {
    for (const char* check :
         {kAudioPidCheck, kAudioRoleCheck, kAudioFileCheck, kAudioLevelCheck}) {
      report.NotRun(check, whyNot);
    }
    return;
  }
  // Without the file written by PrepareBeforeStart, the later checks would test nothing, so the
  // step fails at once.
  if (!volumeFileWritten) {
    report.Fail("audio service: the volume file is written before CEF starts",
                "could not write " + cef_launcher_peer::AudioServiceVolumeFile(
                                         options.userDataDir));
    return;
  }
  for (const char* check :
       {kAudioPidCheck, kAudioRoleCheck, kAudioFileCheck, kAudioLevelCheck}) {
    Expect(check);
  }
  // Poll state is reset for this run.
  audioPageState.clear();
  audioProcessId.reset();
  audioVolumes.clear();
  audioStablePolls = 0;
  // Keeps only the page's latest AudioContext state, which CheckAudioLevels waits on.
  link.Answer("audio.state",
              [this](const PageCall& call, std::shared_ptr<CallAnswer> answer) {
                answer->Result(Null());
                audioPageState = FirstString(call);
              });
  host.OpenPage("audio",
                "const context = new AudioContext();\n"
                "const silence = context.createConstantSource();\n"
                "silence.offset.value = 0;\n"
                "silence.connect(context.destination);\n"
                "silence.start();\n"
                "const tell = () => squirrel.call(\"audio.state\", "
                "context.state);\n"
                "context.onstatechange = tell;\n"
                "context.resume().then(tell, (e) =>\n"
                "  squirrel.call(\"audio.state\", \"resume failed: \" + e));\n"
                "tell();\n"
                "conformance.ready(\"audio\");\n");
  // Polling starts at once, without waiting for the page's ready call.
  PollAudioService();
}

void Runner::PollAudioService() {
  // The pid file is read on each poll until it yields an id; the process is then checked once.
  if (!audioProcessId) {
    audioProcessId =
        cef_launcher_peer::ReadAudioServicePid(options.userDataDir);
    if (audioProcessId) {
      CheckAudioProcess(*audioProcessId);
    } else {
      Note(kAudioPidCheck,
           "no process id in " +
               cef_launcher_peer::AudioServicePidFile(options.userDataDir));
    }
  }
  CheckVolumeFileGone();
  if (audioProcessId) {
    CheckAudioLevels(*audioProcessId);
  }
  // Polling continues while the file check or the level check is open; the pid and role checks
  // settle in CheckAudioProcess.
  if (std::find(open.begin(), open.end(), kAudioFileCheck) == open.end() &&
      std::find(open.begin(), open.end(), kAudioLevelCheck) == open.end()) {
    return;
  }
  // The next poll is guarded by generation, so polling stops when the step ends or times out.
  const int stepGeneration = generation;
  Post(
      [this, stepGeneration] {
        if (stepGeneration == generation) {
          PollAudioService();
        }
      },
      kAudioPollMs);
}

void Runner::CheckAudioProcess(uint32_t processId) {
  std::string image;
  // The pid check settles on this single look; a process not running is reported with its id.
  const bool running = host.RunningProcessImage(processId, image);
  Check(kAudioPidCheck,
        running ? "a running process"
                : "process " + std::to_string(processId) + ", not running",
        "a running process");

  const std::string commandLine =
      options.audioCommandLine ? options.audioCommandLine() : "";
  // Both switches must appear in the command line provided by options; without that callback the
  // line is empty and the role fails.
  const bool audioRole =
      commandLine.find("--type=utility") != std::string::npos &&
      commandLine.find("--utility-sub-type=audio.mojom.AudioService") !=
          std::string::npos;
  // The same file, however the two paths are spelled (case, short names,
  // links).
  std::string program;
  if (!running) {
    program = "no running program";
  } else {
    std::error_code error;
    // equivalent compares the files themselves. An error is reported as not comparable instead of
    // as a different program.
    const bool same = std::filesystem::equivalent(
        PathFromUtf8(image), PathFromUtf8(options.launcherPath), error);
    program = error ? "program " + image + " (not comparable with " +
                          options.launcherPath + ": " + error.message() + ")"
              : same ? "the launcher"
                     : "program " + image;
  }
  Check(kAudioRoleCheck,
        program + ", " +
            (audioRole ? std::string("audio role")
                       : "command line " + commandLine),
        "the launcher, audio role");
}

void Runner::CheckVolumeFileGone() {
  // Once the file check has settled, the file is not looked at again.
  if (std::find(open.begin(), open.end(), kAudioFileCheck) == open.end()) {
    return;
  }
  const std::string path =
      cef_launcher_peer::AudioServiceVolumeFile(options.userDataDir);
  std::error_code error;
  const bool there = std::filesystem::exists(PathFromUtf8(path), error);
  // An error from exists settles the check with "cannot tell", which differs from the expected
  // "gone".
  if (error) {
    Check(kAudioFileCheck,
          "cannot tell: " + error.message() + " (" + path + ")", "gone");
  } else if (!there) {
    Check(kAudioFileCheck, "gone", "gone");
  } else {
    // A file still present leaves the check open for the next poll.
    Note(kAudioFileCheck, "still there");
  }
}

void Runner::CheckAudioLevels(uint32_t processId) {
  // Once the level check has settled, sessions are not read again.
  if (std::find(open.begin(), open.end(), kAudioLevelCheck) == open.end()) {
    return;
  }
  // Until the page's stream runs, only the launcher's own keep-alive session
  // may exist, and the check would test nothing of what CEF plays.
  if (audioPageState != "running") {
    Note(kAudioLevelCheck,
         audioPageState.empty()
             ? "the page has not reported its AudioContext's state"
             : "the page's AudioContext is " + audioPageState);
    // The stability count restarts whenever the page is not running.
    audioStablePolls = 0;
    return;
  }
  std::vector<float> volumes;
  std::string error;
  // When the host cannot read session volumes, the check is reported as not run instead of
  // failing.
  if (!host.AudioSessionVolumes(processId, volumes, error)) {
    Skip(kAudioLevelCheck, error);
    return;
  }
  std::string seen;
  // No sessions counts as not at the level.
  bool allAtLevel = !volumes.empty();
  for (float volume : volumes) {
    seen += (seen.empty() ? "" : ", ") + Level(volume);
    // Levels are compared in their printed form.
    allAtLevel = allAtLevel && Level(volume) == Level(options.volumeLevel);
  }
  Note(kAudioLevelCheck,
       Sessions(volumes.size()) + (seen.empty() ? "" : ": " + seen));
  // Stable: the same sessions, all at the level, for kAudioStablePolls
  // polls in a row.
  if (!allAtLevel || volumes.size() != audioVolumes.size()) {
    audioStablePolls = 0;
  }
  audioVolumes = volumes;
  // The check passes on the fifth matching poll in a row. The note reports (5 - 1) × 250 = 1000
  // ms, the time between the first and last of those polls.
  if (!allAtLevel || ++audioStablePolls < kAudioStablePolls) {
    return;
  }
  Check(kAudioLevelCheck, "all at " + Level(options.volumeLevel),
        "all at " + Level(options.volumeLevel),
        Sessions(volumes.size()) + " seen, stable for " +
            std::to_string((kAudioStablePolls - 1) * kAudioPollMs) + " ms");
}

// Figures, not checks: round trips of small calls and 1 MiB each way.
void Runner::Figures() {
  // The step has no checks; the hold alone keeps it open until Release.
  Hold("the figures");
  auto times = std::make_shared<std::vector<double>>();
  WhenReady("calls", [this, times](CefRefPtr<CefFrame> frame) {
    auto bigArrived = std::make_shared<std::chrono::steady_clock::time_point>();
    // Registers the arrival handler before asking the page to send, then times from the game's
    // call until the page's call arrives. The reported byte count is the string's length when
    // exactly one argument came, else 0.
    auto sendBig = [this, frame, bigArrived] {
      const auto start = std::chrono::steady_clock::now();
      link.Answer(
          "big.arrived", [this, start](const PageCall& call,
                                       std::shared_ptr<CallAnswer> answer) {
            answer->Result(Null());
            report.Info("1 MiB string page to game: " + Ms(MsSince(start)) +
                        " from the game's call to the page's Call arriving (" +
                        std::to_string(
                            call.arguments->GetSize() == 1
                                ? call.arguments->GetString(0).ToString().size()
                                : 0) +
                        " bytes)");
            // The step ends after this last figure.
            Release();
          });
      CallPage(frame, "api.sendBig", nullptr, [](const PageReply&) {});
    };
    // Sends 1 MiB of 'x' and times the round trip; the large transfer from the page follows its
    // reply.
    auto takeBig = [this, frame, sendBig] {
      const auto start = std::chrono::steady_clock::now();
      CallPage(
          frame, "api.takeBig", MakeList({String(std::string(kMiB, 'x'))}),
          [this, start, sendBig](const PageReply& reply) {
            report.Info("1 MiB string game to page: " + Ms(MsSince(start)) +
                        " round trip, page saw " + reply.Text());
            sendBig();
          });
    };
    auto next = std::make_shared<std::function<void()>>();
    // Weak: the call in flight keeps the chain alive, and nothing once it
    // ends.
    std::weak_ptr<std::function<void()>> weakNext = next;
    *next = [this, frame, times, weakNext, takeBig] {
      if (static_cast<int>(times->size()) >= options.roundTrips) {
        std::vector<double> sorted = *times;
        std::sort(sorted.begin(), sorted.end());
        // Nearest-rank index, for example 200 samples give (19800 + 99) / 100 - 1 = 197, the 198th
        // value. The median is sorted[size / 2], the upper middle value when the count is even.
        const size_t p99 = (sorted.size() * 99 + 99) / 100 - 1;
        report.Info("round trip of " + std::to_string(sorted.size()) +
                    " small game-to-page calls: median " +
                    Ms(sorted[sorted.size() / 2]) + ", 99th percentile " +
                    Ms(sorted[std::min(p99, sorted.size() - 1)]));
        takeBig();
        return;
      }
      // Each ping is timed from just before its own call.
      const auto start = std::chrono::steady_clock::now();
      std::shared_ptr<std::function<void()>> chain = weakNext.lock();
      CallPage(frame, "api.ping", nullptr,
               [times, start, chain](const PageReply&) {
                 times->push_back(MsSince(start));
                 std::shared_ptr<std::function<void()>> follow = chain;
                 (*follow)();
               });
    };
    (*next)();
  });
  host.OpenPage("calls", GameCallsPageScript());
}

}  // namespace conformance
