// updater stage and its downloads against the local maker's host.
#include "integration/updater/release_fixture.h"

namespace pelory::updater::testing {
namespace {

// GoogleTest runs Release's SetUpTestSuite once before the first of these tests, so they share one
// server, one www folder and one pair of keys. SetUp makes a new app_ folder for each test, which
// is why they can reuse version 0.6.0 without meeting each other's staged files.
class Stage : public Release {};

TEST_F(Stage, VerifiedReleaseIsStagedWithProgressOnWholeSteps) {
  Updater u(settings());
  Recorder rec;
  // The program and its signature come from two host names on purpose: the test certificate covers
  // both localhost and 127.0.0.1.
  auto staged = u.stage("0.6.0", url("/files/Pelory"), url("/files/Pelory.minisig", "127.0.0.1"), rec.sink());
  ASSERT_TRUE(staged.ok()) << staged.error().display();
  EXPECT_EQ(*staged, app_->path() / "pelory-files" / "update" / "0.6.0-pelory");
  EXPECT_EQ(test::read_file(*staged), release_bytes_);
  // A step is 131072 bytes (128 KiB), so 300000 bytes pass two of them, at 131072 and 262144; the
  // third would be at 393216. The closing message at 300000 is sent because the declared length
  // makes the total known.
  const std::vector<nlohmann::json> expected = {
      msg("downloading", 0, 300000),      msg("downloading", 131072, 300000), msg("downloading", 262144, 300000),
      msg("downloading", 300000, 300000), msg("verifying", 300000, 300000),   msg("staging", 300000, 300000),
  };
  EXPECT_EQ(rec.seen, expected);
  // Only the staged file: the temp file it was written through is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(staged->parent_path()), fs::directory_iterator()), 1);

  // Staging the same version again replaces the file.
  Recorder again;
  ASSERT_TRUE(u.stage("0.6.0", url("/files/Pelory"), url("/files/Pelory.minisig"), again.sink()).ok());
  EXPECT_EQ(test::read_file(*staged), release_bytes_);
}

TEST_F(Stage, WithoutADeclaredLengthProgressCarriesNoTotal) {
  Updater u(settings());
  Recorder rec;
  auto staged = u.stage("0.6.0", url("/chunked/Pelory"), url("/chunked/Pelory.minisig"), rec.sink());
  ASSERT_TRUE(staged.ok()) << staged.error().display();
  // 300,000 is no whole step, so no closing "downloading" message.
  const std::vector<nlohmann::json> expected = {
      msg("downloading", 0, std::nullopt),      msg("downloading", 131072, std::nullopt),
      msg("downloading", 262144, std::nullopt), msg("verifying", 300000, 300000),
      msg("staging", 300000, 300000),
  };
  // Once the body is complete its size is known, so "verifying" and "staging" carry 300000 as
  // total although the download messages had none.
  EXPECT_EQ(rec.seen, expected);
}

TEST_F(Stage, RedirectsFollowOnlyToHttps) {
  Updater u(settings());
  Recorder rec;
  auto followed = u.stage("0.6.0", url("/redirect?to=" + url("/files/Pelory")), url("/files/Pelory.minisig"),
                          rec.sink());
  ASSERT_TRUE(followed.ok()) << followed.error().display();
  EXPECT_EQ(test::read_file(*followed), release_bytes_);

  // The target is the same server and the same file; only the scheme differs, so the refusal must
  // come from the scheme and not from a failed connection.
  const std::string http_target = "http://localhost:" + std::to_string(server_->port()) + "/files/Pelory";
  auto refused = u.stage("0.6.1", url("/redirect?to=" + http_target), url("/files/Pelory.minisig"), rec.sink());
  ASSERT_FALSE(refused.ok());
  // The request carried a "?to=" query, but the expected message names the URL without it.
  EXPECT_EQ(refused.error().display(),
            "http: request to " + url("/redirect") + " failed: refusing a redirect to a URL that is not https");
}

TEST_F(Stage, ErrorStatusesAreHttpErrors) {
  Updater u(settings());
  Recorder rec;
  struct Case {
    std::string exe, sig, text;
  } cases[] = {
      {url("/status/404"), url("/files/Pelory.minisig"),
       "http: HTTP status client error (404 Not Found) for url (" + url("/status/404") + ")"},
      {url("/status/500"), url("/files/Pelory.minisig"),
       "http: HTTP status server error (500 Internal Server Error) for url (" + url("/status/500") + ")"},
      {url("/files/Pelory"), url("/files/missing.minisig"),
       "http: HTTP status client error (404 Not Found) for url (" + url("/files/missing.minisig") + ")"},
  };
  // The first two cases fail on the program. The third downloads the program and fails on its
  // signature, so both downloads must map an error status the same way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = u.stage("0.6.0", c.exe, c.sig, rec.sink());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind(), core::ErrorKind::Http);
    EXPECT_EQ(r.error().display(), c.text);
  }
  // app_ began empty for this test, so a file here could only come from one of the three failed
  // calls.
  EXPECT_FALSE(fs::exists(app_->path() / "pelory-files" / "update" / "0.6.0-pelory"));
}

// 200 MiB is 200 * 1024 * 1024 = 209715200 bytes, so the paths ending in 209715201 ask for exactly
// one byte too many.
TEST_F(Stage, TwoHundredMebibyteLimitDeclaredAndStreamed) {
  Updater u(settings());
  Recorder rec;
  // Declared one byte over: refused on the head, before any body byte and before any progress message.
  auto declared = u.stage("0.6.0", url("/declare/209715201"), url("/files/Pelory.minisig"), rec.sink());
  ASSERT_FALSE(declared.ok());
  EXPECT_EQ(declared.error().display(), "config: " + url("/declare/209715201") + " is 209715201 bytes — refusing");
  // This has to be checked before the second call, which records into the same rec.
  EXPECT_TRUE(rec.seen.empty());

  // Undeclared and one byte over: refused as it streams, no progress past the limit.
  auto streamed = u.stage("0.6.0", url("/stream/209715201"), url("/files/Pelory.minisig"), rec.sink());
  ASSERT_FALSE(streamed.ok());
  EXPECT_EQ(streamed.error().display(), "config: download exceeded the size limit");
  ASSERT_FALSE(rec.seen.empty());
  EXPECT_EQ(rec.seen.front(), msg("downloading", 0, std::nullopt));
  EXPECT_EQ(rec.seen.back(), msg("downloading", 209715200, std::nullopt));  // 1600 whole steps, the last at the limit
}

// The limit is inclusive: 300000 bytes pass with a limit of 300000 and fail with 299999. Each
// limit is tried with a declared length and with a chunked body, because the two are refused at
// different points and with different texts. A null sink means that no progress is reported.
TEST_F(Stage, ALimitOfExactlyTheSizeIsAccepted) {
  Settings s = settings();
  s.max_download = kReleaseSize;
  EXPECT_TRUE(download_limited(url("/files/Pelory"), s, s.max_download, nullptr).ok());
  EXPECT_TRUE(download_limited(url("/chunked/Pelory"), s, s.max_download, nullptr).ok());
  s.max_download = kReleaseSize - 1;
  EXPECT_EQ(download_limited(url("/files/Pelory"), s, s.max_download, nullptr).error().display(),
            "config: " + url("/files/Pelory") + " is 300000 bytes — refusing");
  EXPECT_EQ(download_limited(url("/chunked/Pelory"), s, s.max_download, nullptr).error().display(),
            "config: download exceeded the size limit");
}

TEST_F(Stage, DownloadsNameTheProductAsUserAgent) {
  Settings s = settings();
  auto echo = download_limited(url("/echo"), s, 4096, nullptr);
  ASSERT_TRUE(echo.ok()) << echo.error().display();
  // The /echo reply is JSON holding the request headers as the server received them.
  EXPECT_EQ(nlohmann::json::parse(*echo)["headers"]["User-Agent"], "Pelory");
}

// Each case breaks one thing. Tampered differs from Pelory in one bit of the byte at 150000 and
// carries a copy of Pelory's signature, so key and algorithm fit and only the verification itself
// can fail. In huge.minisig, 5000 filler bytes alone exceed the 4096 allowed.
TEST_F(Stage, SignaturesThatMustNotPass) {
  Updater u(settings());
  struct Case {
    std::string exe, sig, text;
  } cases[] = {
      {"/files/Pelory", "/files/Pelory.other.minisig",
       "config: signature does not match: The signature was created with a different key than the one provided"},
      {"/files/Pelory", "/files/Pelory.legacy.minisig", "config: signature does not match: Unexpected signature algorithm"},
      {"/files/Tampered", "/files/Tampered.minisig", "config: signature does not match: The signature verification failed"},
      {"/files/Pelory", "/files/three-lines.minisig",
       "config: could not read the signature file: incomplete signature file: expected four lines"},
      // A signature file is read with a 4 KiB limit, declared or not.
      {"/files/Pelory", "/files/huge.minisig",
       "config: " + url("/files/huge.minisig") + " is " +
           std::to_string(fs::file_size(www_ / "huge.minisig")) + " bytes — refusing"},
      {"/files/Pelory", "/chunked/huge.minisig", "config: download exceeded the size limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    Recorder rec;
    auto r = u.stage("0.6.0", url(c.exe), url(c.sig), rec.sink());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), c.text);
    ASSERT_FALSE(rec.seen.empty());
    // The two huge.minisig cases fail while the signature is still being downloaded and must also
    // end here, so "verifying" has to be announced before the signature is fetched.
    EXPECT_EQ(rec.seen.back()["phase"], "verifying");  // never "staging"
  }
  EXPECT_FALSE(fs::exists(app_->path() / "pelory-files" / "update" / "0.6.0-pelory"));

  // A key that is not the release key refuses the genuine release.
  Settings s = settings();
  // settings() returns a new object, so this changes the trusted key for this Updater alone.
  s.public_key = other_.pub_line;
  Recorder rec;
  auto r = Updater(s).stage("0.6.0", url("/files/Pelory"), url("/files/Pelory.minisig"), rec.sink());
  EXPECT_EQ(r.error().display(),
            "config: signature does not match: The signature was created with a different key than the one provided");
}

TEST_F(Stage, AVersionThatIsNoPlainFileNameIsRefusedBeforeWriting) {
  Updater u(settings());
  // The version becomes the start of a file name, as in "0.6.0-pelory". The cases cover both kinds
  // of slash, a drive-style colon and the parent folder.
  for (const std::string version : {"0.6/0", "..\\x", "C:x", ".."}) {
    SCOPED_TRACE(version);
    Recorder rec;
    auto r = u.stage(version, url("/files/Pelory"), url("/files/Pelory.minisig"), rec.sink());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display(), "config: refusing version " + version + ": it must be a plain file-name part");
  }
  const fs::path update = app_->path() / "pelory-files" / "update";
  // is_empty throws when the folder is missing, so the update folder itself must exist even though
  // the version was refused.
  EXPECT_TRUE(fs::is_empty(update));
  // The one entry allowed is the update folder; a second would mean that something was written
  // beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(app_->path() / "pelory-files"), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace pelory::updater::testing
