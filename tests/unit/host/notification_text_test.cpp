/*
 * Checks that notification text is escaped just for servers that read markup and is otherwise
 * passed through unchanged. Each case is run by one parameterised test.
 */
#include "host/notification_text.h"

#include <gtest/gtest.h>

namespace pelory::host {
namespace {

struct BodyCase {
  const char* body;
  // Whether the server reads markup. If so, &, < and > become entities while both kinds of quotes
  // stay as they are.
  bool markup;
  const char* shown;
};

class NotificationBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(NotificationBody, EscapesOnlyForServersThatReadMarkup) {
  EXPECT_EQ(notification_body_text(GetParam().body, GetParam().markup), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotificationBody,
    ::testing::Values(BodyCase{"Ann <ann@x.test>: <b>Q&A</b>", true, "Ann &lt;ann@x.test&gt;: &lt;b&gt;Q&amp;A&lt;/b&gt;"},
                      BodyCase{"Ann <ann@x.test>: <b>Q&A</b>", false, "Ann <ann@x.test>: <b>Q&A</b>"},
                      // Escaped once: text that already looks escaped is the sender's, shown as typed.
                      BodyCase{"Tom: &amp; &lt;", true, "Tom: &amp;amp; &amp;lt;"},
                      BodyCase{"", true, ""}, BodyCase{"plain \"quotes\" 'stay'", true, "plain \"quotes\" 'stay'"}));

}  // namespace
}  // namespace pelory::host
