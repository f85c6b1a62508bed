/*
 * Pins the texts by which errors are shown: most kinds put their name before the message, cloud
 * and sign-in show the message alone, and io adds the system's own text for an error code. That
 * same display text is what crosses into JSON as a string value, and a Result carries either such
 * an error or a plain value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/app_error.h"
#include "core/result.h"

using pelory::core::AppError;
using pelory::core::ErrorKind;

TEST(AppError, DisplayTextsPerKind) {
  struct Case {
    AppError error;
    const char* shown;
  } cases[] = {
      {AppError::imap("select INBOX: no such folder"), "imap: select INBOX: no such folder"},
      {AppError::tls("handshake"), "tls: handshake"},
      {AppError::smtp("x"), "smtp: x"},
      {AppError::resend("x"), "resend: x"},
      {AppError::parse("x"), "parse: x"},
      {AppError::config("keyring get: locked"), "config: keyring get: locked"},
      {AppError::http("timeout"), "http: timeout"},
      {AppError::json("eof"), "json: eof"},
      {AppError::cloud("offline"), "offline"},
      {AppError::sign_in("cancelled"), "cancelled"},
      {AppError::io(std::make_error_code(std::errc::no_such_file_or_directory)), "io: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.shown);
}

TEST(AppError, TextValueSurvivesJsonRoundTrip) {
  AppError e = AppError::imap("quote \" backslash \\ line\nbreak");
  // Quote, backslash and line break must all be escaped in JSON; pasted in raw, they would make
  // the parse fail or return other text.
  auto text = pelory::core::error_text_value(e).dump();
  EXPECT_EQ(nlohmann::json::parse(text).get<std::string>(), "imap: quote \" backslash \\ line\nbreak");
}

TEST(Result, HoldsValueOrError) {
  pelory::core::Result<int> ok = 3;
  pelory::core::Result<int> bad = AppError::parse("x");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok, 3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind(), ErrorKind::Parse);
}
