// The built cef-launcher run on cefsim the way CEF starts it: the renderer
// role with page and peer scripts, the audio service with its files, and
// what the exit code says. Black box: only the process's output and files.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The test's own environment is handed to posix_spawn, so the launcher sees the same variables as
// the test process.
extern char** environ;

namespace {

using testing::HasSubstr;
using testing::Not;

// When the pipe cannot be made or the spawn fails, exitCode stays -1, a value no test row expects,
// so a launch that never happened cannot pass as a run that ended with a real code.
struct Outcome {
  int exitCode = -1;
  std::string output;  // stdout and stderr together
};

// Runs the launcher with `arguments` in `directory`; a signal shows as 128
// plus its number, as a shell would.
Outcome RunLauncher(const std::vector<std::string>& arguments,
                    const std::filesystem::path& directory) {
  // One pipe carries both streams, so output keeps the order in which the child wrote it, and a
  // test can match text that spans stdout and stderr lines.
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) {
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Both descriptors are duplicated onto the same write end, which makes `output` a single
  // interleaved record instead of two strings.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  // The child closes its copy of the read end; it only ever writes.
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  // posix_spawn_file_actions_addchdir_np is a glibc extension; the child starts in `directory`, so
  // relative switches such as --cefsim-page=page.js and the AudioService files resolve inside the
  // test's temporary directory.
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  // argv[0] is the executable path itself, followed by the caller's arguments in order.
  std::vector<std::string> argvText = {CEF_LAUNCHER_EXE};
  argvText.insert(argvText.end(), arguments.begin(), arguments.end());
  // The char pointers point into argvText's strings, so argvText must stay alive and unmodified
  // until posix_spawn has returned.
  std::vector<char*> argv;
  for (std::string& argument : argvText) {
    argv.push_back(argument.data());
  }
  // posix_spawn needs argv to end in a null pointer.
  argv.push_back(nullptr);
  pid_t child = 0;
  // posix_spawn takes a path here, not a name looked up on PATH, so CEF_LAUNCHER_EXE must be a
  // usable path from the test's working directory.
  const int spawned = posix_spawn(&child, CEF_LAUNCHER_EXE, &actions, nullptr,
                                  argv.data(), environ);
  // The file actions are only read during the spawn call, so they can be released straight after
  // it.
  posix_spawn_file_actions_destroy(&actions);
  // The parent must drop its write end, or read() would never see end of file: a writer would
  // still be open after the child exits.
  close(pipeEnds[1]);
  Outcome outcome;
  char buffer[4096];
  // The pipe is drained before waitpid: a child that writes more than the pipe buffer holds would
  // block on a full pipe while the parent blocked in waitpid, and neither would go on. The loop
  // ends on end of file (0) or an error (-1).
  for (ssize_t count;
       (count = read(pipeEnds[0], buffer, sizeof(buffer))) > 0;) {
    outcome.output.append(buffer, static_cast<size_t>(count));
  }
  close(pipeEnds[0]);
  // With a failed spawn there is no child to reap; reading still finished at once, because the
  // parent closed the only write end.
  if (spawned != 0) {
    return outcome;
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Without WUNTRACED a status that is not a normal exit is a signal death. Example: a child
  // killed by SIGKILL (9) reports 128 + 9 = 137, the same as a shell.
  outcome.exitCode =
      WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

// Each test gets a fresh temporary directory that is used as the launcher's working directory and
// deleted afterwards, so scripts and files from one test never reach another.
class DemoLauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array, not
    // a pointer to a string literal.
    char pattern[] = "/tmp/cef-launcher-demo-XXXXXX";
    // An ASSERT in SetUp stops the test before any launcher run if no directory could be made.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  // Deletes everything the test and the launcher left in the directory, including
  // AudioService.pid.
  void TearDown() override { std::filesystem::remove_all(directory); }

  void Write(const std::string& name, const std::string& text) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any later launcher run reads it; an existing file of the same name is
    // overwritten.
    std::ofstream(directory / name) << text;
  }

  // A renderer with page.js and peer.js written from the texts.
  Outcome Renderer(const std::string& page,
                   const std::string& peer,
                   std::vector<std::string> more = {}) {
    // Both files are always written, even when a text is empty, so the launcher is always given
    // two readable scripts.
    Write("page.js", page);
    Write("peer.js", peer);
    // The test-supplied switches in `more` go after these defaults. The 32 MiB trace test relies
    // on this: it passes --cefsim-timeout=600 after the default 30 s and still expects exit 0.
    std::vector<std::string> arguments = {
        "--type=renderer", "--cefsim-page=page.js", "--cefsim-peer=peer.js",
        "--cefsim-timeout=30"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunLauncher(arguments, directory);
  }

  // Set in SetUp and shared by every run in a test, so a later run sees files an earlier run left
  // behind.
  std::filesystem::path directory;
};

// The example scripts are read from the source tree by absolute path, while the working directory
// is still the temporary one. No timeout switch is passed here.
TEST_F(DemoLauncherTest, TheHudExamplePassesWithATraceOfBothDirections) {
  const std::filesystem::path examples =
      std::filesystem::path(CEF_LAUNCHER_SOURCE_DIR) / "examples" / "hud";
  const Outcome run = RunLauncher(
      {"--type=renderer", "--cefsim-page=" + (examples / "hud.js").string(),
       "--cefsim-peer=" + (examples / "peer.js").string()},
      directory);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // In every trace in this file, a call leaves as [INT 0, id, name, LIST args] and its answer
  // comes back as [INT 1, id, value] with the same id. Here id 0 asks for getPlayerName, and
  // "Alice" comes back under id 0.
  EXPECT_THAT(run.output, HasSubstr("page → browser  qrx [INT 0, INT 0, STRING "
                                    "\"getPlayerName\", LIST []]\n"));
  EXPECT_THAT(run.output, HasSubstr("browser → page  qrx [INT 1, INT 0, STRING "
                                    "\"Alice\"]\n"));
  EXPECT_THAT(run.output, HasSubstr("page log: HUD: Alice | 87 HP | survival"));
  // One substring spans three lines, so they must be adjacent: the browser's call with id 1, the
  // page's log from its handler, and the page's reply [INT 1, INT 1, INT 1]. The handler has to
  // run and answer before anything else is printed.
  EXPECT_THAT(run.output,
              HasSubstr("browser → page  qrx [INT 0, INT 1, STRING "
                        "\"ui.toast.show\", LIST [STRING "
                        "\"Checkpoint reached\"]]\n"
                        "page log: HUD: toast \"Checkpoint reached\"\n"
                        "page → browser  qrx [INT 1, INT 1, INT 1]\n"));
  // The leading newline makes the match start at the beginning of a line.
  EXPECT_THAT(run.output, HasSubstr("\ndemo: passed"));
  EXPECT_THAT(run.output, Not(HasSubstr("FAILED")));
}

// With no --type switch the launcher takes the browser role and exits with -1, which the wait
// status shows as its low byte: -1 & 0xFF = 255.
TEST_F(DemoLauncherTest, RolesComeFromTheSwitchesCefPuts) {
  // No role is the browser process: CEF's -1, and nothing runs.
  Outcome browser = RunLauncher({}, directory);
  EXPECT_EQ(browser.exitCode, 255);
  EXPECT_EQ(browser.output, "");
  Outcome gpu = RunLauncher({"--type=gpu-process"}, directory);
  EXPECT_EQ(gpu.exitCode, 0);
  EXPECT_EQ(gpu.output, "");
  // A renderer with neither script opens a blank page and ends.
  Outcome blank = RunLauncher({"--type=renderer"}, directory);
  EXPECT_EQ(blank.exitCode, 0) << blank.output;
  EXPECT_THAT(blank.output, HasSubstr("demo: passed: nothing was checked"));
}

// The page sends one argument of each JavaScript kind. In the expected trace, a plain object and a
// Map both become a DICTIONARY of parallel "keys" and "values" lists; the Map keeps its INT key;
// the ArrayBuffer becomes BINARY. squirrel.eval travels as a "compilestring" call with id 1.
TEST_F(DemoLauncherTest, PageCallsAreAnsweredAndPageValuesArriveAsMaps) {
  const Outcome run = Renderer(
      R"js(
        squirrel.call("echo", 1, 2.5, "s", [true, null], {a: 1},
                      new Map([[1, "x"]]), new Uint8Array([7, 8]).buffer)
          .then((v) => console.log("echoed", v.length));
        squirrel.eval("return 6 * 7;").then((v) => console.log("eval", v));
      )js",
      R"js(
        peer.answer("echo", (...args) => {
          peer.assertEqual(args.length, 7, "seven arguments");
          peer.assertEqual(args[4], new Map([["a", 1]]), "object as a Map");
          peer.assertEqual(args[5], new Map([[1, "x"]]), "Map keys keep types");
          peer.assertEqual(args[6], peer.binary([7, 8]), "bytes arrive");
          return args;
        });
        peer.answer("compilestring", (code) => code === "return 6 * 7;" ? 42
                                                : peer.error("no"));
      )js");
  // The peer echoes all seven arguments back, which is why the page logs "echoed 7"; an
  // assertEqual failing inside the handler would end the run with a nonzero code.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(
      run.output,
      HasSubstr("page → browser  qrx [INT 0, INT 0, STRING \"echo\", LIST "
                "[INT 1, DOUBLE 2.5, STRING \"s\", LIST [BOOL true, NULL], "
                "DICTIONARY {\"keys\": LIST [STRING \"a\"], \"values\": LIST "
                "[INT 1]}, DICTIONARY {\"keys\": LIST [INT 1], \"values\": "
                "LIST [STRING \"x\"]}, BINARY 2 bytes 07 08]]\n"));
  EXPECT_THAT(run.output,
              HasSubstr("page → browser  qrx [INT 0, INT 1, STRING "
                        "\"compilestring\", LIST [STRING \"return 6 * "
                        "7;\"]]\n"));
  EXPECT_THAT(run.output, HasSubstr("page log: echoed 7\n"));
  // The reply for id 1 and the page's "eval 42" log must be adjacent, so the eval promise settles
  // as soon as that reply is delivered.
  EXPECT_THAT(run.output, HasSubstr("browser → page  qrx [INT 1, INT 1, "
                                    "INT 42]\npage log: eval 42\n"));
}

// What peer values become on the wire, and what the page makes of them.
TEST_F(DemoLauncherTest, PeerValuesMapToMessageValuesWithMarkers) {
  // The rows cover the numeric edges. 5 and -1 stay INT, 2 ** 31 = 2147483648 is one more than the
  // largest 32-bit int and becomes DOUBLE, and peer.double forces DOUBLE for a whole number. NaN,
  // undefined, functions and an empty binary all become NULL, and only peer.object adds the
  // "isObject" entry.
  const Outcome run = Renderer(
      R"js(
        window.kind = (v) => v instanceof Map ? "Map"
            : v instanceof ArrayBuffer ? "ArrayBuffer"
            : Array.isArray(v) ? "Array" : typeof v;
      )js",
      R"js(
        const rows = [
          [5, "INT 5"],
          [-1, "INT -1"],
          [2.5, "DOUBLE 2.5"],
          [2 ** 31, "DOUBLE 2147483648"],
          [peer.double(5), "DOUBLE 5"],
          [NaN, "NULL"],
          [undefined, "NULL"],
          ["", 'STRING ""'],
          [peer.binary([1, 2, 3]), "BINARY 3 bytes 01 02 03"],
          [peer.binary([]), "NULL"],
          [{a: 1}, 'DICTIONARY {"keys": LIST [STRING "a"], "values": LIST [INT 1]}'],
          [peer.object({a: 1}), 'DICTIONARY {"isObject": BOOL true, "keys": LIST [STRING "a"], "values": LIST [INT 1]}'],
          [[peer.double(1), {b: peer.object({})}],
           'LIST [DOUBLE 1, DICTIONARY {"keys": LIST [STRING "b"], "values": LIST [DICTIONARY {"isObject": BOOL true, "keys": LIST [], "values": LIST []}]}]'],
          [() => 1, "NULL"],
          // A throwing getter is no error of the peer script.
          [{ get x() { throw new Error("getter"); } }, "NULL"],
        ];
        for (const [value, text] of rows) {
          peer.assertEqual(peer.valueText(value), text, text);
        }
        (async () => {
          peer.assertEqual(await peer.call("kind", {a: 1}), "Map", "plain");
          peer.assertEqual(await peer.call("kind", peer.object({a: 1})),
                           "object", "marked");
          peer.assertEqual(await peer.call("kind", peer.binary([1])),
                           "ArrayBuffer", "binary");
          peer.assertEqual(await peer.call("kind", peer.double(3)), "number",
                           "double");
        })();
      )js");
  // Only the overall code and the absence of "FAILED" are checked here; each row's assertEqual has
  // reported its own result.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, Not(HasSubstr("FAILED")));
  // The peer's four "kind" calls take ids 0 to 3, so the fourth, the peer.double(3) call, is the
  // one expected as [INT 0, INT 3, ...] carrying DOUBLE 3.
  EXPECT_THAT(run.output,
              HasSubstr("browser → page  qrx [INT 0, INT 3, STRING \"kind\", "
                        "LIST [DOUBLE 3]]\n"));
}

// The page sees rejected calls, the peer sees failed page calls, and a throw inside a page
// function shows up both as a failed call and as an uncaught page error.
TEST_F(DemoLauncherTest, ErrorsReachThePageAndThePeer) {
  const Outcome run = Renderer(
      R"js(
        squirrel.call("missing").catch((e) => console.log("1:", e.message));
        squirrel.call("blank").catch((e) => console.log("2:", e.message));
        window.boom = () => { throw new Error("inside"); };
      )js",
      R"js(
        peer.answer("missing", peer.error("the index 'missing' does not exist"));
        peer.answer("blank", () => peer.error(""));
        (async () => {
          for (const [path, text] of [
                 ["boom", "Function execution failed in path 'boom'."],
                 ["no.such.path", "Object 'such' is not valid in path 'no.such.path'."]]) {
            try {
              await peer.call(path);
              peer.expect(false, path + " fails");
            } catch (error) {
              peer.assertEqual(error.message, text, path);
            }
          }
          peer.assertEqual(peer.pageErrors, ["Uncaught Error: inside"],
                           "the throw is an uncaught page error");
        })();
      )js");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // An error answer leaves as [INT 2, id, text], and the page's catch handler logs the same text
  // right after it.
  EXPECT_THAT(run.output,
              HasSubstr("browser → page  qrx [INT 2, INT 0, STRING \"the "
                        "index 'missing' does not exist\"]\n"
                        "page log: 1: the index 'missing' does not exist\n"));
  // CEF cannot reject with an empty text.
  EXPECT_THAT(run.output, HasSubstr("page log: 2: Unknown error\n"));
  // "page.js:4" follows from the raw string: its first line is empty, so `window.boom` sits on the
  // fourth line of page.js.
  EXPECT_THAT(run.output, HasSubstr("page error: Uncaught Error: inside\n"
                                    "    at page.js:4:"));
}

// The peer holds the "slow" answer open, navigates, then releases it. The late reply is still sent
// (id 0, "late"), but the old page's promise never settles, and no "never answered" report is
// printed either.
TEST_F(DemoLauncherTest, ANavigationStrandsThePendingCall) {
  const Outcome run = Renderer(
      R"js(
        squirrel.call("slow").then((v) => console.log("old page got", v));
      )js",
      R"js(
        let release;
        peer.answer("slow", () => new Promise((resolve) => { release = resolve; }));
        (async () => {
          await peer.idle();
          await peer.navigate("https://game.ui/next",
                              "window.where = () => 'next';");
          release("late");
          await peer.idle();
          peer.assertEqual(await peer.call("where"), "next", "new page answers");
          peer.assertEqual(peer.console, [], "nothing settled on either page");
        })();
      )js");
  // peer.console is empty on the new page, and the output has no "old page got", so the stranded
  // call settled on neither page.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(
      run.output,
      HasSubstr("browser: navigate to https://game.ui/next\n"
                "browser → page  qrx [INT 1, INT 0, STRING \"late\"]\n"));
  EXPECT_THAT(run.output, Not(HasSubstr("old page got")));
  EXPECT_THAT(run.output, Not(HasSubstr("was never answered")));
}

// Two focus moves come from the peer and one from the page itself (typeHere), giving the three
// reports true, false, true in that order.
TEST_F(DemoLauncherTest, FocusChangesAreReported) {
  const Outcome run = Renderer(
      R"js(
        window.typeHere = () =>
            document.body.appendChild(document.createElement("input")).focus();
      )js",
      R"js(
        (async () => {
          peer.assertEqual(await peer.focus("element"), true, "element");
          peer.assertEqual(await peer.focus("none"), false, "nothing");
          await peer.call("typeHere");
          await peer.idle();
          peer.assertEqual(peer.focusReports, [true, false, true],
                           "every change, the page's own too");
        })();
      )js");
  // A focus report travels as [INT 3, BOOL value] right after the browser's line naming the
  // focused element's tag.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output,
              HasSubstr("browser: focus moves to an element <INPUT>\n"
                        "page → browser  qrx [INT 3, BOOL true]\n"));
}

// peer.idle runs pending work without advancing the clock, so only the first poll (at 0 ms) has
// happened. peer.wait(2500) then fires the timers due at 1000 and 2000 ms, giving poll arguments
// 1, 2 and 3. The 3000 ms timer is left over, hence "still pending".
TEST_F(DemoLauncherTest, PageTimersRunOnTheSimulatedClock) {
  const Outcome run = Renderer(
      R"js(
        let polls = 0;
        function poll() {
          squirrel.call("health", ++polls);
          setTimeout(poll, 1000);
        }
        poll();
        setTimeout(() => console.log("soon"), 0);
      )js",
      R"js(
        peer.answer("health", (poll) => 100 - poll);
        (async () => {
          await peer.idle();
          peer.assertEqual(peer.calls.length, 1, "idle lets no time pass");
          await peer.wait(2500);
          peer.assertEqual(peer.calls.map((call) => call.args[0]), [1, 2, 3],
                           "a poll a second");
        })();
      )js");
  // A page that polls for ever still ends with the peer.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // A zero-delay timer runs without any simulated time passing.
  EXPECT_THAT(run.output, HasSubstr("page log: soon\n"));
  EXPECT_THAT(run.output, HasSubstr("browser: the clock is at 2500 ms\n"));
  EXPECT_THAT(run.output, HasSubstr("browser: page timers are still pending"));
}

// peer.send resolves to whether the page handled the raw message. A DOUBLE in the first slot or a
// message name other than "qrx" is not taken as a call, so the awaited sends are falsy. The
// well-formed call with id 5 runs f(1) and gets the reply [INT 1, INT 5, INT 2].
TEST_F(DemoLauncherTest, RawMessagesAreDeliveredAsSent) {
  const Outcome run = Renderer("window.f = (x) => x + 1;",
                               R"js(
        (async () => {
          peer.expect(!(await peer.send([peer.double(0), 5, "f", [1]])),
                      "a DOUBLE kind is no bridge message");
          peer.expect(!(await peer.send([0, 5, "f", [1]], "other")),
                      "another name is no bridge message");
          peer.send([0, 5, "f", [1]]);
          peer.assertEqual(await peer.waitReply(5),
                           {id: 5, value: 2, text: "[INT 1, INT 5, INT 2]"},
                           "reply");
        })();
      )js");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output,
              HasSubstr("browser → page  qrx [DOUBLE 0, INT 5, STRING \"f\", "
                        "LIST [INT 1]]\nbrowser: the renderer did not "
                        "handle it\n"));
  EXPECT_THAT(run.output,
              HasSubstr("browser → page  other [INT 0, INT 5, STRING \"f\", "
                        "LIST [INT 1]]\n"));
  EXPECT_THAT(run.output,
              HasSubstr("page → browser  qrx [INT 1, INT 5, INT 2]"));
}

// The value helpers are objects branded in C++: a look-alike is an
// ordinary object, wherever the helpers sit inside other values.
TEST_F(DemoLauncherTest, ValueHelpersCannotBeForged) {
  // Every way of copying a helper fails. Spreading or JSON copies nothing, because the helper is
  // frozen with no own keys. A null-prototype copy gives NULL. A key spelled like a marker stays
  // an ordinary key. Only the real helper object, even as a Map key or deep in a list, prints as
  // DOUBLE 5.
  const Outcome run = Renderer("", R"js(
        const five = peer.double(5);
        const rows = [
          [{...five}, 'DICTIONARY {"keys": LIST [], "values": LIST []}'],
          [Object.assign(Object.create(null), five), "NULL"],
          [{__cefsim_double__: 5},
           'DICTIONARY {"keys": LIST [STRING "__cefsim_double__"], "values": LIST [INT 5]}'],
          [JSON.parse(JSON.stringify([five])), 'LIST [DICTIONARY {"keys": LIST [], "values": LIST []}]'],
          [new Map([[five, [five]]]),
           'DICTIONARY {"keys": LIST [DOUBLE 5], "values": LIST [LIST [DOUBLE 5]]}'],
          [{a: {b: [1, five]}},
           'DICTIONARY {"keys": LIST [STRING "a"], "values": LIST [DICTIONARY {"keys": LIST [STRING "b"], "values": LIST [LIST [INT 1, DOUBLE 5]]}]}'],
        ];
        for (const [value, text] of rows) {
          peer.assertEqual(peer.valueText(value), text, text);
        }
        // A container holding a helper and itself: NULL where it recurs.
        const loop = [five];
        loop.push(loop);
        peer.assertEqual(peer.valueText(loop), "LIST [DOUBLE 5, NULL]", "cycle");
        peer.expect(Object.isFrozen(five) && Object.keys(five).length === 0,
                    "nothing to copy");
        peer.assertEqual(five, peer.double(5), "helpers compare by value");
      )js");
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, Not(HasSubstr("FAILED")));
}

// Raw values: any message value, past the program's own bounds.
TEST_F(DemoLauncherTest, RawValuesReachThePageExactly) {
  // peer.int, peer.list and peer.dictionary build message values directly: -2147483648, the
  // smallest 32-bit int, stays INT; a dictionary may hold any keys, even "isObject" and "keys".
  // Worked depth: the loop wraps 97 times, so `deep` is 97 lists around INT 1, and `whole` keeps
  // the 96-level value from before the last wrap.
  const Outcome run = Renderer(R"js(
        window.depth = (v) => { let n = 0; while (Array.isArray(v)) { v = v[0]; ++n; } return n; };
        window.kind = (v) => v instanceof Map ? "Map " + JSON.stringify([...v])
            : typeof v + " " + JSON.stringify(v);
      )js",
                               R"js(
        const rows = [
          [peer.int(7), "INT 7"],
          [peer.int(-2147483648), "INT -2147483648"],
          [peer.double(-0), "DOUBLE -0"],
          [peer.list(), "LIST []"],
          [peer.dictionary({}), "DICTIONARY {}"],
          [peer.dictionary([["isObject", true], ["keys", [1]], ["x y", null]]),
           'DICTIONARY {"isObject": BOOL true, "keys": LIST [INT 1], "x y": NULL}'],
          [peer.dictionary({isObject: peer.int(1), keys: [true, 2.5], values: ["a", "b"]}),
           'DICTIONARY {"isObject": INT 1, "keys": LIST [BOOL true, DOUBLE 2.5], "values": LIST [STRING "a", STRING "b"]}'],
          [peer.object({n: peer.list(peer.double(1))}),
           'DICTIONARY {"isObject": BOOL true, "keys": LIST [STRING "n"], "values": LIST [LIST [DOUBLE 1]]}'],
        ];
        for (const [value, text] of rows) {
          peer.assertEqual(peer.valueText(value), text, text);
        }
        // The program's conversion stops at 96 levels, the helper does not.
        let deep = 1;
        let plain = 1;
        let whole;
        for (let i = 0; i < 97; ++i) {
          whole = deep;
          deep = peer.list(deep);
          plain = [plain];
        }
        peer.assertEqual(peer.valueText(deep), "LIST [".repeat(97) + "INT 1" + "]".repeat(97),
                         "97 levels");
        peer.expect(!peer.valueText(plain).includes("INT 1"),
                    "the program's conversion cuts plain arrays");
        (async () => {
          peer.assertEqual(await peer.call("depth", whole), 96,
                           "96 levels arrive whole");
          peer.assertEqual(await peer.call("depth", deep).catch((e) => e.message),
                           "a value nested deeper than the 96 levels the page converts",
                           "the library refuses what the page would cut");
          peer.assertEqual(await peer.call("kind", peer.dictionary({keys: [1, true], values: ["a", "b"]})),
                           'Map [[1,"a"],[true,"b"]]', "keys of any type");
          peer.assertEqual(await peer.call("kind", peer.dictionary({isObject: true, keys: ["a"], values: [1]})),
                           'object {"a":1}', "isObject by hand");
        })();
      )js");
  // The page receives 96 levels whole, while the 97-level helper value is refused before sending,
  // with a message that names the 96-level bound.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, Not(HasSubstr("FAILED")));
}

// Each frame runs its own script and answers for itself; `this.frame` inside an answer names the
// calling frame. The peer's call ids run on across frames: the chat frame answered the peer's call
// 0 and the main frame call 1.
TEST_F(DemoLauncherTest, SeveralFramesCallAndAreCalledEachOnItsOwn) {
  const Outcome run = Renderer(
      R"js(
        window.where = () => "main";
        squirrel.call("hello", "main");
      )js",
      R"js(
        peer.answer("hello", function (from) {
          peer.assertEqual(this.frame, from, "the call names its frame");
          return "hi " + from;
        });
        (async () => {
          const chat = await peer.openFrame("chat", {
            url: "https://game.ui/chat",
            script: `window.where = () => "chat";
                     squirrel.call("hello", "chat").then((v) => console.log(v));`,
          });
          await peer.idle();
          peer.assertEqual(peer.frames, ["main", "chat"], "two frames");
          peer.assertEqual(await chat.call("where"), "chat", "the child answers");
          peer.assertEqual(await peer.call("where"), "main", "the main answers");
          peer.assertEqual(chat.console, ["log: hi chat"], "the child's console");
          peer.assertEqual(await chat.focus("element", "TEXTAREA"), true, "focus");
          peer.assertEqual(peer.replies.map((r) => [r.frame, r.text]),
                           [["chat", '[INT 1, INT 0, STRING "chat"]'],
                            ["main", '[INT 1, INT 1, STRING "main"]']],
                           "replies by frame, with their text");
          await chat.remove();
          peer.expect(!(await chat.send([0, 9, "where", []])),
                      "a removed frame handles nothing");
        })();
      )js");
  // A removed frame handles no raw message, so the final send resolves falsy.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_THAT(run.output, Not(HasSubstr("FAILED")));
  EXPECT_THAT(run.output,
              HasSubstr("browser: frame chat opens https://game.ui/chat in "
                        "main\n"));
  // The chat frame's own "hello" call carries id 1, and its reply comes back to page[chat]
  // followed directly by the frame's log line.
  EXPECT_THAT(run.output,
              HasSubstr("page[chat] → browser  qrx [INT 0, INT 1, STRING "
                        "\"hello\", LIST [STRING \"chat\"]]\n"));
  EXPECT_THAT(run.output,
              HasSubstr("browser → page[chat]  qrx [INT 1, INT 1, STRING "
                        "\"hi chat\"]\n"
                        "page[chat] log: hi chat\n"));
  // Focus in a child frame is reported with the frame's name, and the report is sent from that
  // frame.
  EXPECT_THAT(run.output,
              HasSubstr("browser: focus moves to an element <TEXTAREA> in "
                        "frame chat\npage[chat] → browser  qrx [INT 3, BOOL "
                        "true]\n"));
}

// The peer library's rules, as the demo shows them: one answer per call,
// nothing sent to a frame that is gone, nothing the channel would refuse
// (the call stays open for an Error).
TEST_F(DemoLauncherTest, TheLibraryKeepsTheRules) {
  // "twice" answers with peer.reply and then returns a value; only "first" reaches the page, and
  // the second answer is refused with "nothing sent". "huge" first tries a 250-level reply, which
  // the channel refuses, so the call stays open for the later "too large" error.
  const Outcome run = Renderer(
      R"js(
        squirrel.call("twice").then((v) => console.log("twice:", v));
        squirrel.call("huge").catch((e) => console.log("huge:", e.message));
      )js",
      R"js(
        peer.answer("twice", function () {
          peer.reply(this.id, "first");
          return "second";
        });
        peer.answer("huge", function () {
          // Deeper than the channel validates.
          let deep = 1;
          for (let i = 0; i < 250; ++i) {
            deep = peer.list(deep);
          }
          peer.reply(this.id, deep);
          return peer.error("too large");
        });
        (async () => {
          await peer.idle();
          const chat = await peer.openFrame("chat", {script: "window.f = () => 1;"});
          peer.assertEqual(await chat.call("f"), 1, "the child answers");
          await chat.remove();
          try {
            await chat.call("f");
            peer.expect(false, "a removed frame fails the call");
          } catch (error) {
            peer.expect(/gone|no frame/.test(error.message),
                        "a removed frame fails the call: " + error.message);
          }
          peer.expect(!(await peer.reply(12345, 1)), "no such call");
        })();
      )js");
  // Only the first 8 KiB of output is printed on failure, since a failing run might print the
  // 250-level value.
  EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 8192);
  EXPECT_THAT(run.output, HasSubstr("page log: twice: first\n"));
  EXPECT_THAT(run.output,
              HasSubstr("browser: no call 0 of the page's is waiting for an "
                        "answer; nothing sent\n"));
  EXPECT_THAT(run.output, HasSubstr("exceeds the channel's limits"));
  EXPECT_THAT(run.output, HasSubstr("page log: huge: too large\n"));
  EXPECT_THAT(run.output, HasSubstr("browser: no call 12345 of the page's"));
  // The whole output staying under 64 KiB shows the refused deep value was never printed in full.
  EXPECT_LT(run.output.size(), 64u * 1024);
}

// Long strings and binaries show their start and size; a value of tens of
// MiB prints a short line unless the whole trace is asked for.
TEST_F(DemoLauncherTest, TraceCutsLongValuesUnlessFull) {
  // 32 MiB each way, with a 600 s timeout. The page string is 255 x's, then "é" (2 bytes in
  // UTF-8), then kSize x's: kSize + 257 bytes.
  constexpr int kSize = 32 * 1024 * 1024;
  const std::string peer =
      "peer.answer('big', () => peer.binary(" + std::to_string(kSize) + "));";
  const Outcome run =
      Renderer("squirrel.call('big', 'x'.repeat(255) + 'é' + 'x'.repeat(" +
                   std::to_string(kSize) + "));",
               peer, {"--cefsim-timeout=600"});
  EXPECT_EQ(run.exitCode, 0) << run.output.substr(0, 4096);
  // Both 32 MiB values must print as short lines, so the whole output stays below 4 KiB.
  EXPECT_LT(run.output.size(), 4096u) << run.output.substr(0, 4096);
  // The cut falls between characters: "é" is two bytes, and the 256th.
  EXPECT_THAT(run.output,
              HasSubstr("page → browser  qrx [INT 0, INT 0, STRING \"big\", "
                        "LIST [STRING \"" +
                        std::string(255, 'x') + "\"... (" +
                        std::to_string(kSize + 257) + " bytes)]]\n"));
  // Builds the hex text of `count` zero bytes, " 00" each, the way BINARY values are printed.
  auto zeros = [](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
      text += " 00";
    }
    return text;
  };
  // peer.binary(kSize) arrives as kSize zero bytes; the trace shows the first 64 of them and then
  // "...".
  EXPECT_THAT(
      run.output,
      HasSubstr("browser → page  qrx [INT 1, INT 0, BINARY " +
                std::to_string(kSize) + " bytes" + zeros(64) + " ...]\n"));

  // With --cefsim-trace=full the 300-character string and all 100 bytes are printed without
  // cutting.
  const Outcome full = Renderer(
      R"js(squirrel.call("echo", "y".repeat(300), new Uint8Array(100).buffer);)js",
      "peer.answer('echo', (...args) => args);", {"--cefsim-trace=full"});
  EXPECT_EQ(full.exitCode, 0) << full.output;
  EXPECT_THAT(full.output,
              HasSubstr("LIST [STRING \"" + std::string(300, 'y') +
                        "\", BINARY 100 bytes" + zeros(100) + "]]\n"));
  // An unknown trace mode is a usage error with exit code 2, and the message lists the accepted
  // values.
  const Outcome wrong = Renderer("", "", {"--cefsim-trace=long"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_THAT(wrong.output, HasSubstr("--cefsim-trace is \"full\" or"));
}

// How a run ends: each row's exit code and the lines that say why.
struct EndingCase {
  // Becomes the suffix of the test name through the name generator at the end of
  // INSTANTIATE_TEST_SUITE_P, so it must be unique and made of letters, digits and underscores
  // only.
  const char* name;
  std::string page;
  std::string peer;
  // Extra launcher switches, appended after the defaults that Renderer passes.
  std::vector<std::string> more;
  int exitCode;
  // Each entry must appear somewhere in the output; their order is not checked.
  std::vector<std::string> lines;
};

// Reuses the temporary directory and Renderer from DemoLauncherTest, with one EndingCase per
// instantiation.
class DemoEndingTest : public DemoLauncherTest,
                       public testing::WithParamInterface<EndingCase> {};

TEST_P(DemoEndingTest, ExitCodeAndReason) {
  const EndingCase& row = GetParam();
  const Outcome run = Renderer(row.page, row.peer, row.more);
  EXPECT_EQ(run.exitCode, row.exitCode) << run.output;
  for (const std::string& line : row.lines) {
    EXPECT_THAT(run.output, HasSubstr(line));
  }
  // No row may end with a "FATAL" line, whatever its exit code.
  EXPECT_THAT(run.output, Not(HasSubstr("FATAL")));
}

// The rows' codes are 1 for failed expectations (EndBeforeAFailureKeepsTheCode shows peer.end(0)
// does not clear an earlier failure), the peer's own code from peer.end, 2 for script errors,
// usage errors, unread files and peer errors, and 124 when a script outlives --cefsim-timeout.
INSTANTIATE_TEST_SUITE_P(
    Endings,
    DemoEndingTest,
    testing::Values(
        EndingCase{"FailedExpectation",
                   "",
                   "peer.expect(true, 'fine');\npeer.assertEqual(1, 2, 'one');",
                   {},
                   1,
                   {"peer ok: fine\n", "peer FAILED: one\n",
                    "    at peer.js:2: expected 2, got 1\n",
                    "demo: FAILED: 1 of 2 expectations failed\n"}},
        EndingCase{"EndWithCode",
                   "",
                   "peer.end(3);\npeer.expect(false);",
                   {},
                   3,
                   {"demo: the peer ended the run with code 3"}},
        EndingCase{"EndBeforeAFailureKeepsTheCode",
                   "",
                   "peer.expect(false, 'x');\npeer.end(0);",
                   {},
                   1,
                   {"demo: FAILED: 1 of 1 expectation failed"}},
        EndingCase{"PeerSyntaxError",
                   "",
                   "peer.answer('a', 1);\n}}",
                   {},
                   2,
                   {"peer error: Uncaught SyntaxError: Unexpected token '}'\n"
                    "    at peer.js:2: }}\n",
                    "demo: FAILED: the peer script has an error"}},
        EndingCase{"PageSyntaxError",
                   "let a = 1;\nsquirrel.call('x' 2);",
                   "peer.expect(false, 'never runs');",
                   {},
                   2,
                   {"page error: Uncaught SyntaxError:",
                    "    at page.js:2: squirrel.call('x' 2);\n",
                    "demo: FAILED: the page script page.js (line 2) has an "
                    "error"}},
        EndingCase{"PageThrowsAtTopLevel",
                   "\n\nnull.x;",
                   "",
                   {},
                   2,
                   {"page error: Uncaught TypeError:", "    at page.js:3:"}},
        EndingCase{"HandlerThrows",
                   "squirrel.call('f');",
                   "peer.answer('f', () => {\n  throw new Error('bad');\n});",
                   {},
                   2,
                   {"peer error: Uncaught Error: bad\n    at peer.js:2:",
                    "browser: the page's call 0 (\"f\") was never answered"}},
        EndingCase{"AsyncPeerRejects",
                   "",
                   "(async () => {\n  await peer.idle();\n"
                   "  await peer.call('no.such');\n})();",
                   {},
                   2,
                   {"peer error: Uncaught (in promise) Error: Object 'such' is "
                    "not valid in path 'no.such'.\n    at peer.js:3\n"}},
        EndingCase{"MisusedApi",
                   "",
                   "\npeer.focus('other');",
                   {},
                   2,
                   {"peer error: peer.focus(target, tagName): target is",
                    "    at peer.js:2\n"}},
        EndingCase{"AwaitedReplyNeverComes",
                   "window.f = () => 1;",
                   "peer.send([0, 9, 'f']);\n"
                   "peer.waitReply(9).then(() => peer.expect(true));",
                   {},
                   1,
                   {"peer FAILED: no reply came for peer.waitReply(9)\n"}},
        EndingCase{"UnknownSwitch",
                   "",
                   "",
                   {"--cefsim-pgae=x"},
                   2,
                   {"demo: FAILED: unknown switch --cefsim-pgae"}},
        EndingCase{"MissingScript",
                   "",
                   "",
                   {"--cefsim-peer=absent.js"},
                   2,
                   {"demo: FAILED: cannot read absent.js"}},
        EndingCase{"ScriptThatNeverEnds",
                   "while (true) {}",
                   "",
                   {"--cefsim-timeout=1"},
                   124,
                   {"demo: FAILED: still running after 1 s"}}),
    [](const testing::TestParamInfo<EndingCase>& info) {
      // The row's name field becomes the test name, for example
      // Endings/DemoEndingTest.ExitCodeAndReason/MissingScript.
      return std::string(info.param.name);
    });

TEST_F(DemoLauncherTest, AudioServiceTakesTheLevelFromTheVolumeFile) {
  // The profile directory passed as --user-data-dir is made empty, while the volume file is
  // written to the working directory.
  std::filesystem::create_directory(directory / "profile");
  // The file holds a level of 0.25.
  Write("AudioService.vol", "0.25\n");
  const std::vector<std::string> arguments = {
      "--type=utility", "--utility-sub-type=audio.mojom.AudioService",
      "--user-data-dir=" + (directory / "profile").string()};
  const Outcome run = RunLauncher(arguments, directory);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  // After the run the volume file is gone from the working directory, and the service prints "not
  // there" for it.
  EXPECT_FALSE(std::filesystem::exists(directory / "AudioService.vol"));
  std::string pid;
  // The pid is read from the file the service wrote into the working directory; the output must
  // show the same number three times.
  std::getline(std::ifstream(directory / "AudioService.pid"), pid);
  EXPECT_THAT(run.output, HasSubstr("audio service: process " + pid + "\n"));
  EXPECT_THAT(run.output,
              HasSubstr("AudioService.pid: written, holds \"" + pid + "\"\n"));
  EXPECT_THAT(run.output, HasSubstr("AudioService.vol: not there"));
  EXPECT_THAT(run.output, HasSubstr("session 0: process " + pid +
                                    " (default session), 1 stream(s) "
                                    "running, volume 0.25"));

  // Without a volume file the level is 1; another utility shows nothing.
  const Outcome again = RunLauncher(arguments, directory);
  // The first run removed AudioService.vol, so this second run with the same switches falls back
  // to volume 1.
  EXPECT_THAT(again.output, HasSubstr("running, volume 1, not persisted"));
  const Outcome network = RunLauncher(
      {"--type=utility", "--utility-sub-type=network.mojom.NetworkService",
       "--user-data-dir=" + (directory / "profile").string()},
      directory);
  EXPECT_EQ(network.exitCode, 0);
  // A utility process of any other sub-type exits 0 and prints nothing.
  EXPECT_EQ(network.output, "");
}

}  // namespace
