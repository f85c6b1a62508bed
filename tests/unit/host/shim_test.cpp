/*
 * Tests the bridge between the host and the page: the JSON envelopes that answer calls, the
 * scripts that deliver events and channel messages, and the shim that gives the page its API. The
 * C++ side is compared as exact text, since that text is run as JavaScript. Where node is
 * available, the generated shim is also run there with a fake message handler, and its
 * observations come back as one JSON object. Both sides must agree on the name of the internal
 * object through which scripts reach the shim.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "host/events.h"
#include "host/shim.h"
#include "ipc/call.h"

namespace pelory::host {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(Envelope, OkAndErrorAsJsonText) {
  EXPECT_EQ(envelope_ok(json("pong")), R"({"ok":true,"value":"pong"})");
  EXPECT_EQ(envelope_ok(nullptr), R"({"ok":true,"value":null})");
  EXPECT_EQ(envelope_error(json("Command nope not found")), R"({"ok":false,"error":"Command nope not found"})");
  // The text goes into the envelope as it is. Parsing it into json and writing it again would sort
  // the members and put a before b.
  EXPECT_EQ(envelope_ok_text(R"([{"b":1,"a":2}])"), R"({"ok":true,"value":[{"b":1,"a":2}]})");
  // Invalid UTF-8 from a server is replaced, never thrown on.
  EXPECT_EQ(envelope_ok(json(std::string("a\xff" "b"))), "{\"ok\":true,\"value\":\"a\xef\xbf\xbd" "b\"}");
  // A sequence cut off at the end of the string has to be handled just like a bad byte in the
  // middle.
  EXPECT_NO_THROW(envelope_error(json(std::string("\xc3"))));
}

// What crosses to the page is ASCII; parsed back it is the same value.
TEST(Envelope, AsciiJsonEscapesEveryCharacterPastAscii) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"({"ok":true,"value":"plain"})", R"({"ok":true,"value":"plain"})"},
      {"[\"Gr\xc3\xbc\xc3\x9f\xe2\x82\xac\"]", R"(["Gr\u00fc\u00df\u20ac"])"},
      {"[\"\xe2\x80\xa8|\xe2\x80\xa9\"]", R"(["\u2028|\u2029"])"},
      {"[\"\xf0\x9f\x93\xa7\"]", R"(["\ud83d\udce7"])"},
      {"[\"a\xff" "b\xc3\"]", R"(["a\ufffdb\ufffd"])"},
      {"[\"\xe2\x82x\"]", R"(["\ufffdx"])"},
      // Characters past ASCII after and between long ASCII runs, and one in the last bytes.
      {"[\"0123456789abcdefghij\xe2\x82\xac" "0123456789abcdefghijklmn\xc3\xbc\"]",
       R"(["0123456789abcdefghij\u20ac0123456789abcdefghijklmn\u00fc"])"},
      {"[\"0123456789abcdefghijklmnopqrstuvwxyz0123456789\xff\"]",
       R"(["0123456789abcdefghijklmnopqrstuvwxyz0123456789\ufffd"])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ascii_json(c.in), c.out) << c.in;
    // The combined function must equal escaping first and wrapping afterwards.
    EXPECT_EQ(ascii_envelope_ok_text(c.in), envelope_ok_text(c.out)) << c.in;
    // Valid text reads back the same; invalid text reads as it would after the writer's U+FFFD repair.
    const json in = json::parse(c.in, nullptr, false);
    // Inputs with invalid UTF-8 are discarded by the parser, so this round trip runs for valid
    // text alone.
    if (!in.is_discarded()) EXPECT_EQ(json::parse(ascii_json(c.in)), in) << c.in;
  }
}

TEST(Scripts, EventNamesAndPayloadsCannotBreakOut) {
  // The event name tries to close its string and call, and the payload holds a closing script tag.
  // The name must come out with its quotes escaped, leaving it a single string literal.
  const std::string s = emit_script("__pelory_x", "a\");alert(1);(\"", ordered_json{{"t", "</script>"}});
  // The emit script evaluates to the number of listeners reached, or to -1 if the page has no
  // internal object yet. The channel scripts below return nothing and do nothing in that case.
  EXPECT_EQ(s, R"JS((function(){var h=window["__pelory_x"];return h?h.emit("a\");alert(1);(\"",{"t":"</script>"}):-1;})())JS");
  EXPECT_EQ(channel_message_script("__pelory_x", 7, ordered_json{{"phase", "downloading"}}),
            R"JS((function(){var h=window["__pelory_x"];if(h)h.message(7,{"phase":"downloading"});})())JS");
  EXPECT_EQ(channel_drop_script("__pelory_x", 7), R"JS((function(){var h=window["__pelory_x"];if(h)h.drop(7);})())JS");
}

// Turns the question whether a call compiles into a bool, so a rejected payload type can be
// asserted without breaking the build. The same approach serves channels below.
template <class P>
concept Emittable = requires(P p) { emit("ev", p); };
template <class P>
concept Sendable = requires(ipc::Channel& c, P p) { c.send(p); };

// An unordered payload would reach the page with its members sorted ({height, width}); only the ordered type
// can be sent, and its members go out as written.
TEST(Scripts, PayloadsKeepTheOrderTheyWereWrittenIn) {
  // Checked at compile time. The const reference form is included because a ban on the plain type
  // alone could miss it.
  static_assert(!Emittable<json> && !Emittable<const json&> && Emittable<ordered_json>);
  static_assert(!Sendable<json> && Sendable<ordered_json>);
  // Width comes before height as written; a sorted object would put height first.
  EXPECT_EQ(emit_script("__pelory_x", "window:resized", ordered_json{{"width", 800}, {"height", 600}}),
            R"JS((function(){var h=window["__pelory_x"];return h?h.emit("window:resized",{"width":800,"height":600}):-1;})())JS");
  EXPECT_EQ(channel_message_script("__pelory_x", 3, ordered_json{{"phase", "downloading"}, {"received", 1}, {"total", 2}}),
            R"JS((function(){var h=window["__pelory_x"];if(h)h.message(3,{"phase":"downloading","received":1,"total":2});})())JS");
}

TEST(Shim, TokenAndNamesAreEmbeddedAsLiterals) {
  // The quote in the token shows that values are written as JavaScript literals, not pasted
  // between quotes.
  const std::string s = shim_script("t0k\"en", "__pelory_abc");
  EXPECT_NE(s.find(R"(const TOKEN = "t0k\"en";)"), std::string::npos);
  EXPECT_NE(s.find(R"(Object.defineProperty(window, "__pelory_abc")"), std::string::npos);
  EXPECT_NE(s.find(R"(handlers["pelory"])"), std::string::npos);
  // This works because neither argument contains a percent sign of its own.
  EXPECT_EQ(s.find('%'), std::string::npos);  // every placeholder replaced
}

#ifdef PELORY_NODE
// Runs the real shim in node against a fake message handler that answers from a scripted queue.
constexpr const char* kHarness = R"JS(
const fs = require('fs');
const shim = fs.readFileSync(process.argv[2], 'utf8');
const emitScript = fs.readFileSync(process.argv[3], 'utf8');
const posted = [];
const replies = [];
globalThis.window = globalThis;
window.webkit = { messageHandlers: { pelory: { postMessage(m) { posted.push(m); return replies.shift()(m); } } } };
console.error = () => {};
(0, eval)(shim);
(async () => {
  const h = window.__PELORY_HOST__;
  const internal = window['__pelory_test'];
  const r = {};
  r.keys = Object.keys(h).sort();
  r.frozen = Object.isFrozen(h) && Object.isFrozen(h.Channel) && Object.isFrozen(h.Channel.prototype);
  r.enumerable = Object.keys(window).filter((k) => k.startsWith('__pelory') || k === '__PELORY_HOST__');

  replies.push((m) => Promise.resolve(JSON.stringify({ ok: true, value: { echo: JSON.parse(m) } })));
  r.ok = await h.invoke('cmd1', { a: 1 });
  replies.push(() => Promise.resolve(JSON.stringify({ ok: true })));
  r.noValue = await h.invoke('cmd2');
  replies.push(() => Promise.resolve(JSON.stringify({ ok: false, error: 'Command x not found' })));
  r.err = await h.invoke('x').then(() => 'resolved', (e) => [typeof e, e]);
  replies.push(() => Promise.reject(new Error('boom')));
  r.transport = await h.invoke('y').then(() => 'resolved', (e) => [typeof e, e]);
  replies.push(() => Promise.resolve('not json'));
  r.malformed = await h.invoke('z').then(() => 'resolved', (e) => e);
  r.unserialisable = await h.invoke('z', { b: 1n }).then(() => 'resolved', (e) => typeof e);

  const ch = new h.Channel();
  const ch2 = new h.Channel();
  r.channelJson = JSON.stringify({ progress: ch, other: ch2 });
  const got = [];
  ch.onmessage = (m) => got.push(m);
  internal.message(ch.id, { n: 1 });
  internal.message(ch.id, { n: 2 });
  internal.message(12345, { n: 3 });
  internal.drop(ch.id);
  internal.message(ch.id, { n: 4 });
  r.channelGot = got;

  const seen = [];
  const u1 = await h.listen('ev', (p) => seen.push(['a', p]));
  const u2 = await h.listen('ev', () => { throw new Error('a failing listener'); });
  const u3 = await h.listen('ev', (p) => seen.push(['c', p]));
  r.counts = [internal.emit('ev', { k: 1 })];
  u2(); u2();
  r.counts.push(internal.emit('ev', { k: 2 }));
  r.counts.push((0, eval)(emitScript));
  u1(); u3();
  r.counts.push(internal.emit('ev', { k: 4 }), internal.emit('other', {}));
  r.seen = seen;
  r.listenBad = await h.listen('ev', 5).then(() => 'resolved', (e) => e);

  try { window.__PELORY_HOST__ = null; } catch (e) {}
  try { h.invoke = null; } catch (e) {}
  (0, eval)(shim);
  r.kept = window.__PELORY_HOST__ === h && typeof h.invoke === 'function';
  r.posted = posted.map((m) => JSON.parse(m));
  process.stdout.write(JSON.stringify(r));
})().catch((e) => process.stdout.write(JSON.stringify({ fatal: String(e) })));
)JS";

// Writes the harness, the shim and one emit script into a temporary directory, runs node on them
// and parses what it prints. Failures are not thrown: a missing directory gives an object with a
// fatal member, as the harness does for its own errors, and output that isn't JSON gives a
// discarded value. The caller checks for both.
json run_in_node() {
  char tmpl[] = "/tmp/pelory-shim-XXXXXX";
  if (!::mkdtemp(tmpl)) return {{"fatal", "mkdtemp"}};
  const std::filesystem::path dir = tmpl;
  // Each temporary stream closes at the end of its statement, so all three files are complete
  // before node starts.
  std::ofstream(dir / "harness.js") << kHarness;
  std::ofstream(dir / "shim.js") << shim_script("secret-token", "__pelory_test");
  // The payload carries a line separator and a closing script tag, so the test shows that both
  // arrive intact after evaluation.
  std::ofstream(dir / "emit.js") << emit_script("__pelory_test", "ev", ordered_json{{"k", "3\u2028</script>"}});
  const std::string cmd = std::string(PELORY_NODE) + " " + (dir / "harness.js").string() + " " +
                          (dir / "shim.js").string() + " " + (dir / "emit.js").string();
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    // Reads until fread returns 0, so output longer than the buffer is collected in full. pclose
    // then waits for node to exit, which is why the files can be deleted afterwards.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
  }
  std::filesystem::remove_all(dir);
  // With exceptions off, empty or broken output becomes a discarded value instead of ending the
  // test by a throw.
  return json::parse(out, nullptr, false);
}

TEST(Shim, BehavesInAJavaScriptEngine) {
  const json r = run_in_node();
  // These two asserts come first because r is const: indexing it with a missing key is not allowed
  // and would not insert one.
  ASSERT_TRUE(r.is_object()) << r.dump();
  ASSERT_FALSE(r.contains("fatal")) << r.dump();

  // The harness sorts the keys by character code, which puts the capital C first.
  EXPECT_EQ(r["keys"], json({"Channel", "invoke", "listen"}));
  EXPECT_TRUE(r["frozen"].get<bool>());
  EXPECT_EQ(r["enumerable"], json::array());  // neither global shows up in enumeration

  // Every call carries the token, the name and the arguments ({} when none were given); arguments that
  // cannot be serialised never reach the host.
  ASSERT_EQ(r["posted"].size(), 5u);
  EXPECT_EQ(r["posted"][0], json({{"token", "secret-token"}, {"cmd", "cmd1"}, {"args", {{"a", 1}}}}));
  EXPECT_EQ(r["posted"][1]["args"], json::object());
  // The fake handler sends the whole posted message back as the value, so this follows the command
  // name there and back.
  EXPECT_EQ(r["ok"]["echo"]["cmd"], "cmd1");
  // The reply had no value member. The shim must resolve to null, as undefined would be dropped
  // when the harness writes its result.
  EXPECT_TRUE(r["noValue"].is_null());

  // Rejections are plain strings, never Error objects.
  EXPECT_EQ(r["err"], json({"string", "Command x not found"}));
  // The handler rejected with an Error, and the page receives just its message text.
  EXPECT_EQ(r["transport"], json({"string", "boom"}));
  EXPECT_EQ(r["malformed"], "malformed host reply");
  EXPECT_EQ(r["unserialisable"], "string");

  // A channel serialises to a marker object with its id. Ids count up from 1 in a freshly loaded
  // shim, so two channels in one argument object stay distinct.
  EXPECT_EQ(r["channelJson"], R"({"progress":{"__channel__":1},"other":{"__channel__":2}})");
  // Message 3 went to an unknown id and message 4 came after the drop, which leaves the first two.
  EXPECT_EQ(r["channelGot"], json::parse(R"([{"n":1},{"n":2}])"));  // unknown and dropped ids go nowhere

  // emit answers the number of listeners reached; a throwing listener does not stop the others.
  EXPECT_EQ(r["counts"], json({3, 2, 2, 0, 0}));
  // Listeners run in the order they were added, a before c in each round. The last pair comes from
  // the script built in C++, with its separator and tag unchanged.
  EXPECT_EQ(r["seen"], json::parse("[[\"a\",{\"k\":1}],[\"c\",{\"k\":1}],[\"a\",{\"k\":2}],[\"c\",{\"k\":2}],"
                                   "[\"a\",{\"k\":\"3\u2028</script>\"}],[\"c\",{\"k\":\"3\u2028</script>\"}]]"));
  EXPECT_EQ(r["listenBad"], "listen: the handler must be a function");
  // Assigning to the global or its methods and running the shim a second time must all leave the
  // first host object in place.
  EXPECT_TRUE(r["kept"].get<bool>());
}
#endif

}  // namespace
}  // namespace pelory::host
