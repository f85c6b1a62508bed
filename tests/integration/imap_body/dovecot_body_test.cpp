// Message bodies and saves against a real Dovecot: messages are APPENDed as exact bytes, then fetched, parsed and
// saved; \Seen must stay as it was, saved attachments must hold the decoded contents, a saved message the bytes
// that went in.
#include <gtest/gtest.h>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/base64.h"
#include "imap/ops/bodies.h"
#include "imap/ops/messages.h"
#include "imap_test_support.h"
#include "servers/coro.h"
#include "servers/dovecot/dovecot.h"

namespace pelory::imap {
namespace {

namespace fs = std::filesystem;
using pelory::test::Dovecot;
using pelory::test::run_coro;
using test::Client;

constexpr const char* kFolder = "Bodies";

// Puts a CR before each LF, so the input must have bare LF ends: text that already has CR LF would
// come out as CR CR LF.
std::string crlf(std::string_view lf_text) {
  std::string out;
  for (char c : lf_text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The counter is an int because a char could not reach 256 and the loop would not end.
std::string all_bytes() {
  std::string out;
  for (int i = 0; i < 256; ++i) out += static_cast<char>(i);
  return out;
}

// MIME limits encoded lines to 76 characters. 256 bytes become 344 characters, which makes four
// full lines and one of 40. The ends are bare LF because the result goes through crlf() with the
// text around it.
std::string base64_lines(std::string_view bytes) {
  const std::string b = core::base64::encode(bytes);
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 76) out += b.substr(i, 76) + "\n";
  return out;
}

// One message with many header forms: encoded words in two charsets, a named address group, three
// references, and a folded List-Unsubscribe whose second link holds a comma that must not split
// it. The text part is ISO-8859-1, so its =FC has to become two bytes of UTF-8.
const std::string kAlternative = crlf(
    "From: =?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <juergen@example.test>\n"
    "To: Team: Bob <bob@example.test>, carol@example.test;\n"
    "Subject: =?ISO-8859-1?Q?Gr=FC=DFe?=\n"
    "Date: Tue, 1 Jul 2025 10:05:03 +0200\n"
    "Message-ID: <alt-1@example.test>\n"
    "References: <a@example.test> <b@example.test> <c@example.test>\n"
    "List-Unsubscribe: <mailto:unsub@example.test?subject=stop>,\n <https://example.test/u?a=1,b=2>\n"
    "List-Unsubscribe-Post: list-unsubscribe=one-click\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/alternative; boundary=\"alt\"\n"
    "\n"
    "--alt\n"
    "Content-Type: text/plain; charset=ISO-8859-1\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Gr=FC=DFe aus M=FCnchen\n"
    "--alt\n"
    "Content-Type: text/html; charset=UTF-8\n"
    "\n"
    "<html><head><title>T</title></head><body><p>Gr&uuml;&szlig;e</p>aus M&#252;nchen</body></html>\n"
    "--alt--\n");

// Four image references against one part: two that match its Content-ID, one with the scheme in
// capitals, and one to an ID that no part has.
const std::string kInlineImage = crlf(
    "From: alice@example.test\n"
    "Subject: Inline image\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/related; boundary=\"rel\"\n"
    "\n"
    "--rel\n"
    "Content-Type: text/html; charset=utf-8\n"
    "\n"
    "<p><img src=\"cid:logo@example.test\"><img src=\"cid:logo@example.test\">"
    "<img src=\"CID:logo@example.test\"><img src=\"cid:none@example.test\"></p>\n"
    "--rel\n"
    "Content-Type: image/png\n"
    "Content-ID: <logo@example.test>\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "iVBORw0KGgo=\n"
    "--rel--\n");

// Defined before kAttachments because globals of one file are initialised in order, and that
// message is built from this one.
const std::string kInner = crlf("From: x@example.test\nSubject: Inner\n\nInner body.\n");
// The four attachments get their names in different ways: filename* winning over name, name alone
// beside a bare disposition, a plain filename, and name without any disposition. kInner is joined
// outside crlf(), as its line ends are converted already.
const std::string kAttachments = crlf(
    "From: alice@example.test\n"
    "Subject: Attachments\n"
    "MIME-Version: 1.0\n"
    "Content-Type: multipart/mixed; boundary=\"mix\"\n"
    "\n"
    "--mix\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "\n"
    "See the attachments.\n"
    "--mix\n"
    "Content-Type: application/pdf; name=\"fallback.pdf\"\n"
    "Content-Disposition: attachment; filename*=UTF-8''Rechnung%20M%C3%A4rz.pdf\n"
    "Content-Transfer-Encoding: base64\n"
    "\n" +
    base64_lines(all_bytes()) +
    "--mix\n"
    "Content-Type: text/plain; charset=ISO-8859-1; name=\"notiz.txt\"\n"
    "Content-Disposition: attachment\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "K=F6ln =E4=F6=FC\n"
    "--mix\n"
    "Content-Type: message/rfc822\n"
    "Content-Disposition: attachment; filename=\"forwarded.eml\"\n"
    "\n") +
    kInner +  // its last line end belongs to the boundary that follows
    crlf("--mix\n"
    "Content-Type: application/octet-stream; name=\"data.bin\"\n"
    "Content-Transfer-Encoding: base64\n"
    "\n"
    "AAEC/w==\n"
    "--mix--\n");

// The "<" and "&" show what happens to markup characters when HTML is made from plain text.
const std::string kPlain = crlf("From: alice@example.test\nSubject: Plain\n\na<b\nc&d\n");

// A multipart whose boundary never appears, and one whose last part is cut off in its Base64.
const std::string kBrokenBoundary = crlf(
    "From: alice@example.test\nSubject: Broken\nContent-Type: multipart/mixed; boundary=\"never\"\n\n"
    "Text without any boundary.\n");
// The text stops inside the attachment's Base64, with stray characters in it and no closing
// boundary.
const std::string kBrokenTail = crlf(
    "From: alice@example.test\nSubject: Cut\nContent-Type: multipart/mixed; boundary=\"b\"\n\n"
    "--b\nContent-Type: text/plain\n\nfirst\n--b\nContent-Type: application/zip; name=\"a.zip\"\n"
    "Content-Transfer-Encoding: base64\n\nUEsDBAo=AAA*!\nUEs");

// Bytes a rewriting store would disturb, for the raw save: a long line, 8-bit text, trailing blanks, no final line
// end. (Dovecot itself stores a bare LF as CR LF, so none is here.)
const std::string kRaw = "Subject: raw \xc3\xa9 \r\nX-Long: " + std::string(1500, 'x') +
                         "\r\n\r\nline one   \r\n\t\r\n\xe2\x82\xac end without line end";

// Binary mode keeps CR LF as it is. A file that cannot be opened reads as an empty string, so a
// comparison with expected bytes fails instead of throwing.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// APPEND of exact bytes (LITERAL+), answering the new UID from APPENDUID.
core::Task<core::Result<std::uint32_t>> append_exact(Session& s, std::string folder, std::string bytes) {
  // folder and bytes are taken by value, so the coroutine's frame holds them while the command
  // waits for its answer.
  const std::string tag = s.next_tag();
  auto cmd = codec::CommandBuilder(tag).word("APPEND").quoted(folder).literal(bytes, true).build();
  if (!cmd) co_return std::move(cmd).error();
  auto reply = co_await s.run(std::move(cmd).value());
  if (!reply) co_return std::move(reply).error();
  // A reply that arrived may still be a NO or BAD, so the refusal is checked apart from the
  // failure of the exchange itself.
  if (auto refused = reply->refusal()) co_return *refused;
  auto uid = codec::append_uid(reply->completion);
  // One message was appended, so exactly one UID must come back. The server has to offer UIDPLUS
  // for this.
  if (!uid || uid->uids.size() != 1) co_return core::AppError::imap("no APPENDUID");
  co_return uid->uids.front();
}

// Reads the flags without touching the body. A message the server gives no answer for also yields
// an empty list, so the caller has to know that the message exists.
core::Task<core::Result<std::vector<std::string>>> flags_of(Session& s, std::string folder, std::uint32_t uid) {
  auto sel = co_await select_folder(s, folder);
  if (!sel) co_return std::move(sel).error();
  const std::string tag = s.next_tag();
  auto cmd = codec::CommandBuilder(tag).word("UID").word("FETCH").number(uid).word("(FLAGS)").build();
  std::vector<std::string> flags;
  DataSink sink = [&flags, uid](codec::Decoded& d) {
    auto* f = std::get_if<codec::FetchItem>(&d);
    // A server may send FETCH data for other messages of its own accord; the UID check keeps their
    // flags out of the result.
    if (!f || f->uid != uid || !f->flags) return Take::not_mine;
    flags = *f->flags;
    return Take::taken;
  };
  auto reply = co_await s.run(std::move(cmd).value(), std::move(sink));
  if (!reply) co_return std::move(reply).error();
  co_return flags;
}

// Removes one message in two steps: STORE marks it \Deleted, then UID EXPUNGE removes it. A plain
// EXPUNGE would take each message so marked in the folder. Swapping the verbs would leave the
// message in place, marked but not removed.
core::Task<core::Status> expunge(Session& s, std::string folder, std::uint32_t uid) {
  auto sel = co_await select_folder(s, folder);
  if (!sel) co_return std::move(sel).error();
  for (std::string_view verb : {"STORE", "EXPUNGE"}) {
    codec::CommandBuilder b(s.next_tag());
    b.word("UID").word(verb).number(uid);
    // SILENT asks the server not to send the changed flags back, as nobody here reads them.
    if (verb == "STORE") b.word("+FLAGS.SILENT").word("(\\Deleted)");
    auto cmd = b.build();
    auto reply = co_await s.run(std::move(cmd).value());
    if (!reply) co_return std::move(reply).error();
    if (auto refused = reply->refusal()) co_return *refused;
  }
  co_return core::ok_status();
}

// The tests share one set of appended messages, found by name in uids_, and one folder for saved
// files. They read the messages without changing them, apart from "doomed", which is there to be
// expunged.
class DovecotBodies : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<Dovecot>();
    // APPEND does not create a missing folder, so it has to exist before the first message goes
    // in.
    server_->doveadm({"mailbox", "create", "-u", "alice@example.test", kFolder});
    const std::vector<std::pair<std::string, std::string>> messages = {
        {"alternative", kAlternative}, {"inline", kInlineImage}, {"attachments", kAttachments},
        {"plain", kPlain},             {"broken", kBrokenBoundary}, {"cut", kBrokenTail},
        {"raw", kRaw},                 {"doomed", kPlain}};
    run_coro([&]() -> asio::awaitable<void> {
      Client c(co_await asio::this_coro::executor);
      for (const auto& [name, bytes] : messages) {
        // This lambda is no coroutine itself: it hands a copy of the bytes to append_exact, whose
        // own frame then keeps them.
        SessionOperation<std::uint32_t> op = [bytes = bytes](Session& s) { return append_exact(s, kFolder, bytes); };
        auto uid = co_await c.pool.with_pooled_connection(ssl(), std::move(op));
        CO_ASSERT_MSG(uid.ok(), uid.error().display());
        uids_[name] = uid.value();
      }
    });
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "imap_body_saves_XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  static void TearDownTestSuite() {
    server_.reset();
    // With an error_code, remove_all reports a failure instead of throwing, so a leftover file
    // cannot upset the end of the suite.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static ImapConfig ssl() {
    return {Dovecot::host(), server_->imaps_port(), "alice@example.test", "alicepass", Security::Ssl};
  }

  static std::unique_ptr<Dovecot> server_;
  // Looking up an unknown name with [] would insert it with 0, which is no valid UID, so names
  // must match those given in SetUpTestSuite.
  static std::map<std::string, std::uint32_t> uids_;
  static fs::path dir_;
};
std::unique_ptr<Dovecot> DovecotBodies::server_;
std::map<std::string, std::uint32_t> DovecotBodies::uids_;
fs::path DovecotBodies::dir_;

TEST_F(DovecotBodies, AlternativeMessageAsTheReadingPaneGetsIt) {
  // A failed append ends the set-up early and leaves names out; this shows it directly instead of
  // as a puzzling fetch error. ASSERT_EQ is allowed here because the test body itself is no
  // coroutine.
  ASSERT_EQ(uids_.size(), 8u);
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    const std::uint32_t uid = uids_["alternative"];
    auto body = co_await fetch_message_body(c.pool, ssl(), kFolder, uid);
    CO_ASSERT_MSG(body.ok(), body.error().display());
    // One SELECT and one FETCH serve the whole body, and the tap hides the sign-in's arguments.
    EXPECT_EQ(c.tap->commands(), (std::vector<std::string>{"LOGIN ***", "SELECT \"Bodies\"",
                                                           fmt::format("UID FETCH {} BODY.PEEK[]", uid)}));
    const auto pair = [](const char* name, const char* value) { return nlohmann::ordered_json::array({name, value}); };
    // The ordered JSON type keeps keys in the order written, so their order is checked too. The
    // group name "Team" is gone from To, the Message-ID has lost its angle brackets, and of the
    // three references the last one is shown.
    const nlohmann::ordered_json want = {
        {"uid", uid},
        {"html", "<html><head><title>T</title></head><body><p>Gr&uuml;&szlig;e</p>aus M&#252;nchen</body></html>"},
        {"text", "Gr\xc3\xbc\xc3\x9f" "e aus M\xc3\xbcnchen"},
        {"headers", nlohmann::ordered_json::array({
                        pair("Subject", "Gr\xc3\xbc\xc3\x9f" "e"),
                        pair("From", "J\xc3\xbcrgen M\xc3\xbcller <juergen@example.test>"),
                        pair("To", "Bob <bob@example.test>, carol@example.test"),
                        pair("Date", "2025-07-01T10:05:03+02:00"),
                        pair("Message-ID", "alt-1@example.test"),
                        pair("References", "c@example.test"),
                    })},
        {"attachments", nlohmann::ordered_json::array()},
        {"unsubscribe",
         {{"mailto", "mailto:unsub@example.test?subject=stop"}, {"http", "https://example.test/u?a=1,b=2"},
          {"oneClick", true}}}};
    // Comparing the printed text makes a failure readable line by line.
    EXPECT_EQ(parser::message_body_json(body.value()).dump(2), want.dump(2));
  });
}

TEST_F(DovecotBodies, InlineImagePlainTextAndBrokenMime) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    auto inline_image = co_await fetch_message_body(c.pool, ssl(), kFolder, uids_["inline"]);
    CO_ASSERT_MSG(inline_image.ok(), inline_image.error().display());
    const std::string url = "data:image/png;base64,iVBORw0KGgo=";
    // Both "cid:" references to the known image become the data URL, even though the part occurs
    // once. The one in capitals and the one with an unknown ID stay as they were.
    EXPECT_EQ(inline_image->html, "<p><img src=\"" + url + "\"><img src=\"" + url +
                                      "\"><img src=\"CID:logo@example.test\"><img src=\"cid:none@example.test\"></p>");
    CO_ASSERT(inline_image->attachments.size() == 1u);
    // The image is listed as an attachment although it is shown inline. It has no name, and its
    // twelve Base64 characters with one pad stand for 8 bytes.
    EXPECT_EQ(inline_image->attachments[0], (parser::AttachmentInfo{0, std::nullopt, "image/png", 8}));

    auto plain = co_await fetch_message_body(c.pool, ssl(), kFolder, uids_["plain"]);
    CO_ASSERT_MSG(plain.ok(), plain.error().display());
    EXPECT_EQ(plain->text, "a<b\r\nc&d\r\n");
    // In the HTML made from the text, "<" is escaped while "&" passes as it stands, and each CR LF
    // becomes one <br/>.
    EXPECT_EQ(plain->html, "<html><body>a&lt;b<br/>c&d<br/></body></html>");
    EXPECT_EQ(plain->unsubscribe, std::nullopt);
    EXPECT_TRUE(plain->attachments.empty());

    // Broken MIME still answers a body: what can be read is shown, nothing fails.
    auto broken = co_await fetch_message_body(c.pool, ssl(), kFolder, uids_["broken"]);
    CO_ASSERT_MSG(broken.ok(), broken.error().display());
    // With the boundary nowhere to be found, the whole body is shown as text, its final line end
    // included.
    EXPECT_EQ(broken->text, "Text without any boundary.\r\n");
    auto cut = co_await fetch_message_body(c.pool, ssl(), kFolder, uids_["cut"]);
    CO_ASSERT_MSG(cut.ok(), cut.error().display());
    // No line end here: the CR LF before a boundary belongs to the boundary. The same holds for
    // the text parts of the other multipart messages.
    EXPECT_EQ(cut->text, "first");
    // The attachment is listed despite its damaged Base64. Its size is left unchecked.
    CO_ASSERT(cut->attachments.size() == 1u);
    EXPECT_EQ(cut->attachments[0].filename, "a.zip");
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
}

TEST_F(DovecotBodies, AttachmentsAreListedAndSavedDecoded) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    const std::uint32_t uid = uids_["attachments"];
    auto body = co_await fetch_message_body(c.pool, ssl(), kFolder, uid);
    CO_ASSERT_MSG(body.ok(), body.error().display());
    EXPECT_EQ(body->text, "See the attachments.");
    // Sizes are those of the decoded contents. notiz.txt is 8 bytes in ISO-8859-1, but its text is
    // turned into UTF-8, where four letters take two bytes each: 4 + 4 * 2 = 12. data.bin has 8
    // Base64 characters with two pads, so 4 bytes.
    const std::vector<parser::AttachmentInfo> listed = {
        {0, "Rechnung M\xc3\xa4rz.pdf", "application/pdf", 256},
        {1, "notiz.txt", "text/plain", 12},
        {2, "forwarded.eml", "message/rfc822", kInner.size() - 2},
        {3, "data.bin", "application/octet-stream", 4}};
    EXPECT_EQ(body->attachments, listed) << parser::message_body_json(body.value())["attachments"].dump();

    // The attached message ends where its boundary's line end begins.
    const std::vector<std::string> contents = {all_bytes(), "K\xc3\xb6ln \xc3\xa4\xc3\xb6\xc3\xbc",
                                               kInner.substr(0, kInner.size() - 2),
                                               std::string("\x00\x01\x02\xff", 4)};
    // contents and listed run in step, and their position is also the index that save_attachment
    // takes.
    for (std::uint32_t i = 0; i < contents.size(); ++i) {
      SCOPED_TRACE(i);
      const fs::path dest = dir_ / listed[i].filename.value();
      { std::ofstream(dest, std::ios::binary) << "an older, longer file that is replaced entirely"; }
      // The block above has closed its stream, so the older text is on disk by now. It is longer
      // than the 12 and 4 bytes of two of the contents, so a save that did not cut the file would
      // leave a tail behind.
      auto st = co_await save_attachment(c.pool, ssl(), kFolder, uid, i, dest.string());
      CO_ASSERT_MSG(st.ok(), st.error().display());
      EXPECT_EQ(read_file(dest), contents[i]);
      EXPECT_EQ(fs::file_size(dest), listed[i].size);
    }
    // Indexes run from 0 to 3 here, so 4 is the first one outside. Both failing saves below name
    // this path, and neither may create it.
    const fs::path nowhere = dir_ / "out-of-range.bin";
    auto range = co_await save_attachment(c.pool, ssl(), kFolder, uid, 4, nowhere.string());
    CO_ASSERT(!range.ok());
    EXPECT_EQ(range.error().display(), "parse: attachment index 4 out of range");
    auto none = co_await save_attachment(c.pool, ssl(), kFolder, uids_["plain"], 0, nowhere.string());
    CO_ASSERT(!none.ok());
    EXPECT_EQ(none.error().display(), "parse: attachment index 0 out of range");
    EXPECT_FALSE(fs::exists(nowhere));
    // The target's parent folder does not exist, and the save must report that and not create it.
    auto no_folder = co_await save_attachment(c.pool, ssl(), kFolder, uid, 0, (dir_ / "missing" / "a.pdf").string());
    CO_ASSERT(!no_folder.ok());
    EXPECT_EQ(no_folder.error().display(), "io: No such file or directory");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
  });
}

TEST_F(DovecotBodies, RawSaveIsByteForByteWhatWasAppended) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    // "cut" is in the list because broken MIME must make no difference to a raw save, and
    // "attachments" because its parts must stay encoded.
    for (const char* name : {"raw", "attachments", "cut"}) {
      SCOPED_TRACE(name);
      const fs::path dest = dir_ / (std::string(name) + ".eml");
      auto st = co_await save_raw_message(c.pool, ssl(), kFolder, uids_[name], dest.string());
      CO_ASSERT_MSG(st.ok(), st.error().display());
      // All three choices are named strings, so the reference is bound to the constant itself and
      // nothing is copied.
      const std::string& appended =
          std::string(name) == "raw" ? kRaw : std::string(name) == "cut" ? kBrokenTail : kAttachments;
      EXPECT_EQ(read_file(dest), appended);
    }
  });
}

TEST_F(DovecotBodies, MissingAndExpungedMessagesAndFolders) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    // "doomed" has the same bytes as "plain" but its own UID, so removing it leaves the other
    // tests' message alone.
    const std::uint32_t doomed = uids_["doomed"];
    SessionOperation<core::Unit> gone = [doomed](Session& s) { return expunge(s, kFolder, doomed); };
    auto removed = co_await c.pool.with_pooled_connection(ssl(), std::move(gone));
    CO_ASSERT_MSG(removed.ok(), removed.error().display());
    // One UID that was used and removed, and one far above those given out. The server completes
    // both fetches without data, so the error has to come from the missing body, and it is the
    // same for both.
    for (std::uint32_t uid : {doomed, 999'999u}) {
      auto body = co_await fetch_message_body(c.pool, ssl(), kFolder, uid);
      CO_ASSERT(!body.ok());
      EXPECT_EQ(body.error().display(), fmt::format("imap: no body for UID {}", uid));
      const fs::path dest = dir_ / fmt::format("gone-{}.eml", uid);
      auto st = co_await save_raw_message(c.pool, ssl(), kFolder, uid, dest.string());
      CO_ASSERT(!st.ok());
      EXPECT_EQ(st.error().display(), fmt::format("imap: no body for UID {}", uid));
      // A failed save must leave no empty or partial file under the name asked for.
      EXPECT_FALSE(fs::exists(dest));
    }
    auto folder = co_await fetch_message_body(c.pool, ssl(), "Nope", 1);
    CO_ASSERT(!folder.ok());
    EXPECT_EQ(folder.error().display().rfind("imap: select Nope: no response: Mailbox doesn't exist: Nope", 0), 0u)
        << folder.error().display();
    // Errors about messages and folders leave the session usable, so the pool keeps handing out
    // the same connection.
    EXPECT_EQ(c.pool.sign_ins(), 1u);
  });
}

// Last: every message above has been fetched and saved by now; none may have become \Seen.
TEST_F(DovecotBodies, ZzFetchingNeverMarksSeen) {
  run_coro([&]() -> asio::awaitable<void> {
    Client c(co_await asio::this_coro::executor);
    for (const auto& [name, uid] : uids_) {
      // The test before this one has expunged it, so there is nothing left to fetch.
      if (name == "doomed") continue;
      SCOPED_TRACE(name);
      // Fetching here makes the check hold even when this test runs alone. It also proves the
      // message is there, since flags_of gives an empty list for a missing one and the check below
      // would then pass.
      auto before = co_await fetch_raw(c.pool, ssl(), kFolder, uid);
      CO_ASSERT_MSG(before.ok(), before.error().display());
      // The UID is copied into the lambda, as the loop's own name for it refers to the map entry.
      SessionOperation<std::vector<std::string>> op = [uid = uid](Session& s) { return flags_of(s, kFolder, uid); };
      auto flags = co_await c.pool.with_pooled_connection(ssl(), std::move(op));
      CO_ASSERT_MSG(flags.ok(), flags.error().display());
      EXPECT_EQ(std::find(flags->begin(), flags->end(), "\\Seen"), flags->end());
    }
  });
}

}  // namespace
}  // namespace pelory::imap
