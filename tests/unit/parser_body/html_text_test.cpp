// The plain-text rendering of HTML used for the text view and the search index.
#include "parser/html_text.h"

#include <gtest/gtest.h>

namespace pelory::parser {
namespace {

// The name becomes the last part of the test's full name, so it must be unique in the table and
// use only letters, digits and underscores, as GoogleTest requires.
struct HtmlCase {
  const char* name;
  std::string html;
  std::string text;
};

class HtmlToText : public testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlToText, Renders) { EXPECT_EQ(html_to_text(GetParam().html), GetParam().text); }

// Each case compares the complete output, so a stray blank or line end fails it. Closing blocks
// share one line break: the two closing divs after "b" give a single "\n", while two br tags in a
// row give "\n\n" and so an empty line. Outside pre, runs of white space shrink to one blank, and
// a break at the very end is dropped, as in "a b\nc" for the table.
INSTANTIATE_TEST_SUITE_P(
    Cases, HtmlToText,
    testing::Values(
        HtmlCase{"plain_words", "hello   world\n\t again", "hello world again"},
        HtmlCase{"markup_removed", "<b>bold</b> and <a href=\"x>y\">link</a>", "bold and link"},
        HtmlCase{"head_dropped", "<html><head><title>T</title><style>p{}</style></head><body>Body</body></html>",
                 "Body"},
        HtmlCase{"unclosed_head_ends_at_body", "<HEAD><meta x=1><BODY>text", "text"},
        HtmlCase{"script_and_style_dropped",
                 "a<script type=\"text/javascript\">if (a < b) { x = \"</p>\"; }</SCRIPT>b<style>.c{}</style>c",
                 "abc"},
        HtmlCase{"comments_dropped", "a<!-- <p>hidden</p> -->b<!doctype html>c", "abc"},
        HtmlCase{"br_in_any_case", "one<br>two<BR/>three<br /><br>four", "one\ntwo\nthree\n\nfour"},
        HtmlCase{"closing_p", "<p>first</p><P>second</P>third", "first\nsecond\nthird"},
        HtmlCase{"blocks_break_lines", "<div>a</div><div><div>b</div></div><ul><li>c</li><li>d</li></ul>e",
                 "a\nb\nc\nd\ne"},
        HtmlCase{"table_cells_blank_separated", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
                 "a b\nc"},
        HtmlCase{"named_references", "&lt;tag&gt; &amp; &quot;q&quot; &copy; &euro; &auml;&szlig; &hellip;",
                 "<tag> & \"q\" © € äß …"},
        HtmlCase{"numeric_references", "&#65;&#x42;&#X43;&#8364; &#128512;", "ABC€ 😀"},
        HtmlCase{"invalid_code_points", "&#0;|&#xD800;|&#x110000;|&#99999999999;", "\uFFFD|\uFFFD|\uFFFD|\uFFFD"},
        HtmlCase{"unknown_and_bare_ampersand", "AT&T &bogus; &amp", "AT&T &bogus; &"},
        HtmlCase{"nbsp_is_a_blank", "a&nbsp;&nbsp;b\xC2\xA0" "c", "a b c"},
        HtmlCase{"pre_keeps_spacing", "<pre>a  b\n  c</pre>d  e", "a  b\n  c\nd e"},
        HtmlCase{"bare_less_than", "1 < 2 and 3 <4", "1 < 2 and 3 <4"},
        HtmlCase{"unclosed_tag_runs_to_end", "text <a href=\"never closed", "text"},
        HtmlCase{"unclosed_comment_runs_to_end", "text <!-- never closed", "text"},
        HtmlCase{"invalid_utf8_repaired", "caf\xe9 <b>ok</b>", "caf\uFFFD ok"},
        HtmlCase{"empty", "", ""}),
    [](const testing::TestParamInfo<HtmlCase>& info) { return std::string(info.param.name); });

// The result is the number of bytes used, counted from the ampersand, and 0 means that no
// reference was recognised. One string collects the output of the five calls, which shows that
// decoding appends to it.
TEST(CharRef, ConsumedLength) {
  std::string out;
  EXPECT_EQ(decode_char_ref("&amp;x", 0, out), 5u);
  // Four bytes are used: the ampersand, "#", "6" and "5". The "x" ends the number and stays for
  // the caller.
  EXPECT_EQ(decode_char_ref("&#65x", 0, out), 4u);
  EXPECT_EQ(decode_char_ref("&nosuch;", 0, out), 0u);
  EXPECT_EQ(decode_char_ref("&#;", 0, out), 0u);
  EXPECT_EQ(decode_char_ref("&euro", 0, out), 0u);  // only the oldest names may omit the semicolon
  // "&" comes from the first call and "A" (65) from the second; the three that returned 0 added
  // nothing.
  EXPECT_EQ(out, "&A");
}

}  // namespace
}  // namespace pelory::parser
