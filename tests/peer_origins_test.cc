// Who is calling: the calling frame's URL and origin reach the handler, and a
// handler restricted to some origins is invisible to every other one.

#include <string>
#include <vector>

#include "peer/origins.h"
#include "peer/peer.h"
#include "peer/values.h"
#include "tests/peer_test_client.h"

namespace {

using namespace cef_launcher_peer;

TEST(PeerOriginsTest, OriginOfReadsSchemeHostAndPort) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const std::vector<Case> cases = {
      {"https://game.example/ui/index.html?x=1#top", "https://game.example"},
      {"HTTPS://Game.Example/", "https://game.example"},
      {"https://game.example:443/", "https://game.example"},
      {"https://game.example:8443/", "https://game.example:8443"},
      {"http://game.example:80/", "http://game.example"},
      {"http://game.example:0443/", "http://game.example:443"},
      {"ws://game.example:80", "ws://game.example"},
      {"http://user:secret@game.example/", "http://game.example"},
      {"http://evil.example\\@game.example/", "http://evil.example"},
      {"http://game.example@evil.example/", "http://evil.example"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"http://[::1]/", "http://[::1]"},
      {"cef://ui/index.html", "cef://ui"},
      {"vdfs://data/levels/1.json", "vdfs://data"},
      {"blob:https://game.example/5f0c", "https://game.example"},
      {"filesystem:https://game.example/temporary/a", "https://game.example"},
      // Opaque: no host, or a document whose origin the URL does not give.
      {"about:blank", "null"},
      {"about:srcdoc", "null"},
      {"data:text/html,<script>squirrel.eval('x')</script>", "null"},
      {"javascript:void(0)", "null"},
      {"file:///C:/game/ui.html", "null"},
      {"file://server/share/ui.html", "null"},
      {"https:///nohost", "null"},
      {"https://game.example:99999/", "null"},
      {"https://game.example:8x/", "null"},
      {"https://[::1/", "null"},
      {"", "null"},
      {"no url at all", "null"},
      {"1http://game.example/", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(OriginOf(c.url), c.origin);
  }
}

TEST(PeerOriginsTest, OnlyAllowsTheNamedOriginsAndNeverAnOpaqueOne) {
  const Origins only = Origins::Only(
      {"https://Game.Example:443/", "cef://ui", "null", "about:blank"});
  struct Case {
    const char* origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://game.example", true},
      {"cef://ui", true},
      {"http://game.example", false},
      {"https://game.example:8443", false},
      {"https://sub.game.example", false},
      {"cef://ui2", false},
      {"null", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    EXPECT_EQ(only.Allows(c.origin), c.allowed);
    EXPECT_TRUE(Origins::Any().Allows(c.origin));
  }
  EXPECT_FALSE(Origins::Only({}).Allows("https://game.example"));
}

// A game page with a frame of another site inside it.
class PeerOriginTest : public PeerLibraryTest {
 protected:
  void SetUp() override {
    StartRenderer();
    cefsim::FrameSpec game;
    game.url = "cef://ui/index.html";
    cefsim::FrameSpec ad;
    ad.url = "https://ads.example:8443/banner.html";
    ad.parent = 0;
    cefsim::BrowserInfo info = harness->OpenBrowser({game, ad});
    browserId = info.id;
    frameId = info.frameIds[0];
    adFrameId = info.frameIds[1];
    Page(kTrack);
    Page(kTrack, adFrameId);
  }

  static constexpr char kTrack[] = R"JS(
    window.settled = [];
    window.track = (tag, promise) => promise.then(
        v => settled.push(tag + ' ok ' + v),
        e => settled.push(tag + ' error ' + e.message));
  )JS";

  std::string adFrameId;
};

TEST_F(PeerOriginTest, HandlersSeeTheCallersUrlAndOriginAtTheTimeOfTheCall) {
  std::vector<std::string> seen;
  peer.Handle("who", [&](const PageCall& call, Reply reply) {
    seen.push_back(call.url + " " + call.origin);
    reply.Result(Null());
  });
  Page("squirrel.call('who')");
  Page("squirrel.call('who')", adFrameId);
  // A navigation that keeps the frame: the call carries the new document's.
  harness->Navigate(adFrameId, "data:text/html,hello");
  harness->RunUntilIdle();
  Page("squirrel.call('who')", adFrameId);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"cef://ui/index.html cef://ui",
                                      "https://ads.example:8443/banner.html "
                                      "https://ads.example:8443",
                                      "data:text/html,hello null"}));
}

// A frame of another origin gets from a restricted handler exactly what it
// gets for a name nobody handles, with or without a fallback.
TEST_F(PeerOriginTest, ARestrictedHandlerLooksUnknownToOtherOrigins) {
  std::vector<std::string> ran;
  auto answer = [&ran](const std::string& tag) {
    return [&ran, tag](const PageCall& call, Reply reply) {
      ran.push_back(tag + " " + call.function + " from " + call.origin);
      reply.Result(String(tag));
    };
  };
  peer.Handle("compilestring", answer("eval"), Origins::Only({"cef://ui"}));
  peer.Handle("open", answer("open"));
  const std::string calls = R"JS(
    track('eval', squirrel.eval('1'));
    track('secret', squirrel.call('compilestring', '1'));
    track('unknown', squirrel.call('nosuch'));
    track('open', squirrel.call('open'));
  )JS";
  struct Case {
    const char* what;
    bool fallback;
    bool fallbackForAds;
    const char* gameSees;
    const char* adSees;
  };
  const std::vector<Case> cases = {
      {"no fallback", false, false,
       "eval ok eval|secret ok eval|unknown error No handler for "
       "function 'nosuch'|open ok open",
       "eval error No handler for function 'compilestring'|secret error No "
       "handler for function 'compilestring'|unknown error No handler for "
       "function 'nosuch'|open ok open"},
      {"a fallback for every origin", true, true,
       "eval ok eval|secret ok eval|unknown ok fallback|open ok "
       "open",
       "eval ok fallback|secret ok fallback|unknown ok "
       "fallback|open ok open"},
      {"a fallback for the game only", true, false,
       "eval ok eval|secret ok eval|unknown ok fallback|open ok "
       "open",
       "eval error No handler for function 'compilestring'|secret error No "
       "handler for function 'compilestring'|unknown error No handler for "
       "function 'nosuch'|open ok open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fallback) {
      peer.SetFallback(answer("fallback"), c.fallbackForAds
                                               ? Origins::Any()
                                               : Origins::Only({"cef://ui"}));
    } else {
      peer.SetFallback(nullptr);
    }
    ran.clear();
    Page("settled = [];" + calls);
    Page("settled = [];" + calls, adFrameId);
    auto joined = [this](const std::string& inFrame) {
      return PageJson("settled.join('|')", inFrame);
    };
    EXPECT_EQ(joined(frameId), "\"" + std::string(c.gameSees) + "\"");
    EXPECT_EQ(joined(adFrameId), "\"" + std::string(c.adSees) + "\"");
    // The game's own eval ran; the other origin's never did.
    for (const std::string& line : ran) {
      EXPECT_FALSE(line.rfind("eval", 0) == 0 &&
                   line.find("ads.example") != std::string::npos)
          << line;
    }
  }
}

}  // namespace
