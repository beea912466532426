// The conformance runner on cefsim against launchers with one fault each:
// the checks that cover the fault fail, each after its time-out, and the
// run still ends and goes on to the other checks.

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/bridge_message.h"
#include "cefsim/browser_process.h"
#include "conformance/cef_run.h"
#include "conformance/check_report.h"
#include "conformance/runner.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "launcher/audio_files.h"
#include "launcher/cef_launcher_application.h"
#include "no_fetch_application.h"

namespace {

using testing::AllOf;
using testing::Contains;
using testing::HasSubstr;
using testing::StartsWith;

// A renderer that never reports focus.
class FocusDeafApplication : public CefLauncherApplication {
 public:
  // The empty body drops every focused-node change, so the renderer never tells the browser about
  // focus or blur.
  void OnFocusedNodeChanged(CefRefPtr<CefBrowser>,
                            CefRefPtr<CefFrame>,
                            CefRefPtr<CefDOMNode>) override {}
};

// A renderer without the bridge: pages get no squirrel object.
class NoBridgeApplication : public CefLauncherApplication {
 public:
  // The empty body skips the base class's context setup, so the bridge object that pages use is
  // never installed.
  void OnContextCreated(CefRefPtr<CefBrowser>,
                        CefRefPtr<CefFrame>,
                        CefRefPtr<CefV8Context>) override {}
};

// A renderer that reads a Call one entry too long as if it were well-formed.
class LenientApplication : public CefLauncherApplication {
 public:
  // Only one message shape is rewritten. Every other message reaches the base class's handler
  // unchanged.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override {
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    // The match requires all four tests: the name "qrx", exactly 5 entries, and an int 0 in the
    // first entry. A 4-entry message or one with a different first value falls through untouched.
    if (message->GetName() == "qrx" && arguments->GetSize() == 5 &&
        arguments->GetType(0) == VTYPE_INT && arguments->GetInt(0) == 0) {
      // The new message gets only entries 0 to 3. The fifth entry is dropped, so the base handler
      // sees a 4-entry message and answers it like any other.
      CefRefPtr<CefProcessMessage> trimmed = CefProcessMessage::Create("qrx");
      for (size_t i = 0; i < 4; ++i) {
        trimmed->GetArgumentList()->SetValue(i, arguments->GetValue(i));
      }
      // Reassigning the by-value parameter swaps in the trimmed message for the base call below.
      // The caller's message is left as it was.
      message = trimmed;
    }
    // Whether a message was trimmed or not, the base class decides what is handled and returns
    // that result.
    return CefLauncherApplication::OnProcessMessageReceived(
        browser, frame, sourceProcess, message);
  }
};

// A renderer that meets a Call one entry too long with a focus report, and
// answers nothing.
class FocusReportingApplication : public CefLauncherApplication {
 public:
  // For the same 5-entry shape that LenientApplication trims, this class sends something that is
  // not an answer, to show that the malformed-messages step ignores it.
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser,
                                CefRefPtr<CefFrame> frame,
                                CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override {
    CefRefPtr<CefListValue> arguments = message->GetArgumentList();
    if (message->GetName() == "qrx" && arguments->GetSize() == 5 &&
        arguments->GetType(0) == VTYPE_INT && arguments->GetInt(0) == 0) {
      // The focus change with false goes to the browser process through the frame that received
      // the message.
      frame->SendProcessMessage(PID_BROWSER,
                                FocusChangeMessage{false}.ToProcessMessage());
      // Returning true without calling the base class means the malformed message is consumed and
      // gets no reply.
      return true;
    }
    return CefLauncherApplication::OnProcessMessageReceived(
        browser, frame, sourceProcess, message);
  }
};

// Results gathered from one conformance run by RunOn.
struct RunOutcome {
  std::vector<std::string> lines;
  // This stays at -1 only if RunConformance never returns a value.
  int exitCode = -1;
  // The run reached its summary.
  bool ended = false;
  // True only when the exit code equals conformance::kExitPassed.
  bool allPassed = false;
};

// The conformance client's own run (browser process, host, runner, report)
// on cefsim, with `application` as the launcher's renderer.
RunOutcome RunOn(CefRefPtr<CefApp> application,
                 std::vector<std::string> onlySteps = {}) {
  // Call ids are reset before the run and again after it, so each run numbers its calls from zero
  // whatever ran earlier in the process.
  nextCallId = 0;
  RunOutcome outcome;
  // The process id in the folder name keeps test binaries running side by side from sharing a run
  // folder.
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) /
      ("conformance-run-" + std::to_string(::getpid()));
  // Any leftovers from an earlier run with the same pid are cleared before the folder is created
  // afresh.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The lambda captures the one application, so every renderer cefsim creates in process gets that
  // same instance.
  cefsim::SetInProcessRenderer([application] { return application; });
  conformance::CefRunSetup setup;
  setup.description = "cefsim";
  setup.launcher = CEF_LAUNCHER_EXE;
  setup.runFolder = folder;
  // Each printed line is captured in order, which lets the tests below match exact lines and their
  // order.
  setup.print = [&](const std::string& line) { outcome.lines.push_back(line); };
  // The focus test looks for the line "round trip of 10 small" because of this setting.
  setup.runnerOptions.roundTrips = 10;
  setup.runnerOptions.onlySteps = std::move(onlySteps);
  // CefMainArgs takes a non-const char**. Static storage keeps the program name and the
  // null-terminated argv valid for the whole call.
  static char program[] = "cef-launcher-conformance";
  static char* argv[] = {program, nullptr};
  // The browser process, host, runner and report all run inside this one call, which returns the
  // run's exit code.
  outcome.exitCode = conformance::RunConformance(CefMainArgs(1, argv), setup);
  // Clearing the renderer factory keeps later tests from picking up this test's application.
  cefsim::SetInProcessRenderer(nullptr);
  std::filesystem::remove_all(folder);
  // The summary line searched for depends on the exit code. With 0 the run must have printed
  // "conformance: PASSED", and otherwise "conformance: FAILED", for ended to be true.
  outcome.ended = std::find(outcome.lines.begin(), outcome.lines.end(),
                            outcome.exitCode == 0
                                ? "conformance: PASSED"
                                : "conformance: FAILED") != outcome.lines.end();
  // ended and allPassed are worked out separately, so a run can end with failures, which is the
  // case the fault tests expect.
  outcome.allPassed = outcome.exitCode == conformance::kExitPassed;
  nextCallId = 0;
  return outcome;
}

// Collects the lines that start with "FAIL", in the order they were printed.
std::vector<std::string> Failures(const RunOutcome& outcome) {
  std::vector<std::string> failures;
  // rfind with position 0 can only match at the start, so this is a prefix test. A line that
  // merely contains "FAIL" later on is not counted.
  std::copy_if(
      outcome.lines.begin(), outcome.lines.end(), std::back_inserter(failures),
      [](const std::string& line) { return line.rfind("FAIL", 0) == 0; });
  return failures;
}

// The launcher itself passing every check is the conformance_cefsim test.

TEST(ConformanceRunnerTest, MissingFocusReportsFailOnlyTheFocusChecks) {
  // Without focus reports, only the focus step should fail.
  RunOutcome outcome = RunOn(new FocusDeafApplication());
  EXPECT_TRUE(outcome.ended);
  EXPECT_FALSE(outcome.allPassed);
  // ElementsAre demands exactly these two failures in this order. Any other failing check, or a
  // third line, fails the test.
  EXPECT_THAT(
      Failures(outcome),
      testing::ElementsAre(
          "FAIL  focus: focus() on an input reports true: timed out after "
          "30000 ms",
          "FAIL  focus: blur() reports false: timed out after 30000 ms"));
  // The steps after it still ran.
  EXPECT_THAT(outcome.lines,
              Contains(StartsWith("INFO  round trip of 10 small")));
  // An ended run with failures must exit with kExitFailed, not kExitNotStarted.
  EXPECT_EQ(outcome.exitCode, conformance::kExitFailed);
  EXPECT_THAT(outcome.lines, Contains("conformance: FAILED"));
}

TEST(ConformanceRunnerTest, WithoutTheBridgeEveryStepTimesOutAndTheRunEnds) {
  // Without the bridge, each step waits out its own time-out, and the run must still reach its
  // summary.
  RunOutcome outcome = RunOn(new NoBridgeApplication());
  EXPECT_TRUE(outcome.ended);
  EXPECT_FALSE(outcome.allPassed);
  const std::vector<std::string> failures = Failures(outcome);
  EXPECT_THAT(failures,
              Contains("FAIL  page to game: int32 max: timed out after "
                       "30000 ms"));
  EXPECT_THAT(failures, Contains("FAIL  game to page: plain value: timed out "
                                 "after 30000 ms"));
  EXPECT_THAT(failures, Contains("FAIL  figures: timed out after 30000 ms "
                                 "(waiting for the figures)"));
  // Streaming the line into the message names any line that unexpectedly passed.
  for (const std::string& line : outcome.lines) {
    EXPECT_THAT(line, testing::Not(StartsWith("PASS"))) << line;
  }
}

TEST(ConformanceRunnerTest, AnsweringAMalformedCallFailsWithTheReplySeen) {
  // The trimmed message gets an answer, so the step that expects none should report what it saw.
  RunOutcome outcome = RunOn(new LenientApplication());
  EXPECT_TRUE(outcome.ended);
  EXPECT_THAT(Failures(outcome),
              testing::ElementsAre(
                  "FAIL  malformed messages: none answered: seen qrx [INT 1, "
                  "INT 900, INT 42] expected none"));
}

TEST(ConformanceRunnerTest, MalformedStepCountsOnlyResultsAndErrors) {
  struct Case {
    std::string name;
    CefRefPtr<CefApp> application;
    std::vector<std::string> failures;
  };
  // The expected failures set the expected pass count below. An empty list means both
  // malformed-message checks pass.
  const std::vector<Case> cases = {
      {"the launcher", new CefLauncherApplication(), {}},
      {"a focus report is no answer", new FocusReportingApplication(), {}},
      {"a Result is",
       new LenientApplication(),
       {"FAIL  malformed messages: none answered: seen qrx [INT 1, INT 900, "
        "INT 42] expected none"}},
  };
  for (const Case& run : cases) {
    SCOPED_TRACE(run.name);
    // Only the "malformed messages" step runs, so any failure comes from it alone.
    RunOutcome outcome = RunOn(run.application, {"malformed messages"});
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(Failures(outcome), run.failures);
    // The count is derived as 2 minus the failures: 2 passed with none, and 1 passed with the one
    // expected failure.
    EXPECT_THAT(outcome.lines,
                Contains(StartsWith(
                    "conformance: " + std::to_string(2 - run.failures.size()) +
                    " passed")));
  }
}

TEST(ConformanceRunnerTest, TheLateReplyAfterNavigationIsAccountedFor) {
  // Only the navigation step runs, with the unmodified launcher, which must pass.
  RunOutcome outcome =
      RunOn(new CefLauncherApplication(), {"a reply after navigation"});
  EXPECT_TRUE(outcome.allPassed);
  // cefsim keeps the frame across the navigation, so the reply reached the
  // renderer and the check tested the launcher.
  EXPECT_THAT(outcome.lines,
              Contains("INFO  a reply after navigation: the late reply was "
                       "sent to the new document (the navigation kept the "
                       "frame)"));
}

TEST(ConformanceRunnerTest, ASchemeRegisteredWithoutFetchFailsTheFetchCheck) {
  struct Case {
    std::string name;
    CefRefPtr<CefApp> application;
    std::vector<std::string> failures;
  };
  const std::vector<Case> cases = {
      {"the launcher", new CefLauncherApplication(), {}},
      {"without FETCH_ENABLED",
       new NoFetchApplication(),
       {"FAIL  custom schemes: fetch from vdfs:// in a cef:// page: seen "
        "failed: TypeError: Failed to fetch expected "
        "{\"served\":\"from vdfs\",\"n\":7}"}},
  };
  for (const Case& run : cases) {
    SCOPED_TRACE(run.name);
    // Only the "custom schemes" step runs in each case.
    RunOutcome outcome = RunOn(run.application, {"custom schemes"});
    EXPECT_TRUE(outcome.ended);
    EXPECT_EQ(Failures(outcome), run.failures);
    // The page itself still loads from cef://.
    EXPECT_THAT(outcome.lines,
                Contains("PASS  custom schemes: the page is served from "
                         "cef://"));
    // The console line is expected only in the failing case, where the fetch was refused.
    if (!run.failures.empty()) {
      // The page's console says why, naming the page.
      EXPECT_THAT(outcome.lines,
                  Contains(StartsWith("INFO  page schemes: console error: "
                                      "Fetch API cannot load "
                                      "vdfs://conformance-data/data.json.")));
    }
  }
}

// The run's own lines before CEF starts: each reason it cannot start is
// said once and exits 2, and nothing of CEF is touched.
TEST(ConformanceRunTest, ARunThatCannotStartSaysWhy) {
  // Each case uses the same folder, cleared once before the cases and removed after them.
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) /
      ("conformance-start-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  struct Case {
    std::string name;
    std::function<void(conformance::CefRunSetup&)> change;
    std::string line;
  };
  // Each case changes one field of an otherwise working setup, and the expected line is the last
  // one printed.
  const std::vector<Case> cases = {
      {"no launcher",
       [&](conformance::CefRunSetup& setup) {
         setup.launcher = folder / "cef-launcher";
       },
       "CEF could not be started: no cef-launcher in " + folder.string()},
      {"the launcher is a folder",
       [&](conformance::CefRunSetup& setup) { setup.launcher = folder; },
       "CEF could not be started: no " + folder.filename().string() + " in " +
           folder.parent_path().string()},
      {"no run folder",
       [&](conformance::CefRunSetup& setup) {
         setup.runFolder = folder / "gone";
       },
       "CEF could not be started: cannot write " +
           (folder / "gone" / "report.txt").string() +
           ": No such file or directory"},
      {"the platform refuses",
       [](conformance::CefRunSetup& setup) {
         // The platform check reports its own reason through the report and returns false to stop
         // the start.
         setup.canStart = [](conformance::CheckReport& report) {
           report.Say("CEF could not be started: not this one");
           return false;
         };
       },
       "CEF could not be started: not this one"},
  };
  // Each case starts from a fresh setup, so one case's change does not carry into the next.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::vector<std::string> lines;
    conformance::CefRunSetup setup;
    setup.description = "cefsim";
    setup.launcher = CEF_LAUNCHER_EXE;
    setup.runFolder = folder;
    setup.print = [&](const std::string& line) { lines.push_back(line); };
    // The change is applied after the defaults, so it overrides just the field it sets.
    test.change(setup);
    static char program[] = "cef-launcher-conformance";
    static char* argv[] = {program, nullptr};
    // Each of these failures must exit with kExitNotStarted, not as a failed run.
    EXPECT_EQ(conformance::RunConformance(CefMainArgs(1, argv), setup),
              conformance::kExitNotStarted);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), test.line);
    // The reason must appear exactly once, even when a callback such as canStart says it itself.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.rfind("CEF could not be started",
                                                0) == 0;
                            }),
              1);
    // CefInitialize would have made the cache folder.
    EXPECT_FALSE(std::filesystem::exists(folder / "cache"));
  }
  // The folder is removed last because every case lambda refers to it.
  std::filesystem::remove_all(folder);
}

// A page host that only queues what is posted, for the runner's tasks.
class QueueingHost : public conformance::PageHost {
 public:
  // Page actions are ignored: this host only collects delayed tasks.
  void OpenPage(const std::string&, const std::string&) override {}
  void AddFrame(CefRefPtr<CefFrame>,
                const std::string&,
                const std::string&) override {}
  void Navigate(CefRefPtr<CefFrame>,
                const std::string&,
                const std::string&) override {}
  void Focus(CefRefPtr<CefFrame>, bool) override {}
  // The delay is dropped. Tasks are kept in order so the test can run them whenever it chooses.
  void PostDelayed(std::function<void()> task, int64_t) override {
    tasks.push_back(std::move(task));
  }
  // Both capability checks report success and leave the error string untouched.
  bool CanFetchCustomSchemes(std::string&) const override { return true; }
  bool CanCheckAudio(std::string&) const override { return true; }
  std::string Description() const override { return "a queue"; }

  std::vector<std::function<void()>> tasks;
};

TEST(ConformanceRunnerTest, TasksDueAfterTheRunnerWentDoNothing) {
  std::vector<std::string> lines;
  conformance::CheckReport report(
      [&](const std::string& line) { lines.push_back(line); });
  QueueingHost host;
  {
    // The runner lives only inside this block, so it is destroyed before any queued task runs.
    conformance::Runner runner(host, report, conformance::Runner::Options());
    runner.Start([] {});
  }
  // The first step's time-out, among others, is still queued.
  ASSERT_FALSE(host.tasks.empty());
  // Lines printed before the tasks run are the baseline. A task that still reached the report
  // would add to it.
  const size_t before = lines.size();
  for (std::function<void()>& task : host.tasks) {
    task();
  }
  // lines.back() is only evaluated when the check fails, and then lines has grown past before, so
  // it is not empty.
  EXPECT_EQ(lines.size(), before) << lines.back();
}

TEST(CheckReportTest, LinesSummaryAndFile) {
  std::vector<std::string> shown;
  conformance::CheckReport report(
      [&](const std::string& line) { shown.push_back(line); });
  EXPECT_FALSE(report.AllPassed());  // nothing checked is no pass
  // The tally below counts one PASS from here, one FAIL from the next Compare, one SKIP from
  // NotRun, and none from Info.
  report.Compare("same", "INT 1", "INT 1");
  report.Compare("differs", "DOUBLE 1", "INT 1");
  report.NotRun("elsewhere", "needs a real CEF");
  report.Info("a figure");
  report.Finish();
  // Finish appends the tally and the verdict, and one failure makes the verdict FAILED.
  EXPECT_THAT(
      shown,
      testing::ElementsAre(
          "PASS  same", "FAIL  differs: seen DOUBLE 1 expected INT 1",
          "SKIP  elsewhere: not run here: needs a real CEF", "INFO  a figure",
          "conformance: 1 passed, 1 failed, 1 not run here",
          "conformance: FAILED"));
  EXPECT_FALSE(report.AllPassed());

  // The report file must hold exactly the shown lines, each ended by "\n".
  const std::string path = testing::TempDir() + "conformance_report.txt";
  ASSERT_TRUE(report.WriteTo(path));
  // Reading in binary mode stops any newline translation from changing the compared text.
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  std::string expected;
  for (const std::string& line : shown) {
    expected += line + "\n";
  }
  EXPECT_EQ(text.str(), expected);
}

TEST(CheckReportTest, TheReportFileHoldsEachLineOnceItIsAdded) {
  // A folder name outside ASCII, as a user's games folder may have.
  const std::filesystem::path folder =
      std::filesystem::path(testing::TempDir()) / PathFromUtf8(
                                                      "Spiele \xC3\x9C"
                                                      "bersicht");
  // A fresh folder keeps earlier contents from mixing into the file checks.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path path = folder / "report.txt";
  auto contents = [&path] {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  };

  // ReportFile is exercised on its own here, apart from CheckReport.
  conformance::ReportFile file;
  std::string error;
  ASSERT_TRUE(file.Open(path, error)) << error;
  // The file is read back right after each Append while still open, so each line must already be
  // on disk.
  EXPECT_TRUE(file.Append("INFO  first"));
  // Read while the file is still open: a run that dies keeps this much.
  EXPECT_EQ(contents(), "INFO  first\n");
  EXPECT_TRUE(file.Append("CEF could not be started: \xC3\xBC"));
  EXPECT_EQ(contents(), "INFO  first\nCEF could not be started: \xC3\xBC\n");

  conformance::ReportFile missing;
  // A missing parent folder makes Open fail with the system's reason in error, and Append
  // afterwards returns false.
  EXPECT_FALSE(missing.Open(folder / "no such folder" / "report.txt", error));
  EXPECT_THAT(error, HasSubstr("No such file"));
  EXPECT_FALSE(missing.Append("nowhere"));
}

TEST(CheckReportTest, LongTextsAreShortenedOnACharacterBoundary) {
  // 'x' then two-byte characters, so the cut falls inside one.
  std::string text = "x";
  // 1 byte plus 1000 two-byte characters gives the 2001 bytes that the shortened text reports.
  for (int i = 0; i < 1000; ++i) {
    text += "\xC3\xBC";
  }
  // The cut text keeps a prefix and appends "... (N bytes in all)", where N is the original size.
  const std::string shown = conformance::CheckReport::Shorten(text);
  EXPECT_THAT(shown, AllOf(StartsWith("x\xC3\xBC"),
                           HasSubstr("... (2001 bytes in all)")));
  // Everything before "..." is what was kept of the original.
  const std::string kept = shown.substr(0, shown.find("..."));
  EXPECT_EQ(kept.size() % 2, 1u);  // 'x' and whole characters only
  // The kept prefix must fit within kMaxShownText after the cut is moved back to a character
  // boundary.
  EXPECT_LE(kept.size(), conformance::CheckReport::kMaxShownText);
  // A text within the limit comes back unchanged, with no marker.
  EXPECT_EQ(conformance::CheckReport::Shorten("short"), "short");
}

}  // namespace
