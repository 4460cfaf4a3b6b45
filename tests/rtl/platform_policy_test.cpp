/*
 * Checks the replaceable hooks for debug output and message boxes, and the UTF-8 conversion of
 * wide text. Both hooks are state of the whole process, so each case puts back a neutral setting
 * before it ends. The handlers capture local vectors by reference and must be removed before those
 * vectors go away.
 */
#include "qlm/platform/debug_output.h"
#include "qlm/platform/message_box.h"

#include <boost/test/unit_test.hpp>

#include <string>
#include <vector>

namespace platform = qlm::platform;

BOOST_AUTO_TEST_SUITE(platform_policies)

BOOST_AUTO_TEST_CASE(debug_output_is_off_until_turned_on)
{
  // Holds only while no earlier case has left a sink installed.
  BOOST_TEST(!platform::debugOutputEnabled());
  platform::outputDebugString("nobody hears this\n");

  std::vector<std::string> lines;
  platform::setDebugSink([&lines](const std::string& text) { lines.push_back(text); });
  BOOST_TEST(platform::debugOutputEnabled());
  platform::outputDebugString("delete database\n");
  platform::outputDebugString(L"\u65e5\u672c x\n");
  platform::outputDebugString(static_cast<const char*>(nullptr));
  // An empty sink turns the output off again, so "after" is not recorded. The null text before it
  // adds no line either, which leaves two.
  platform::setDebugSink(platform::debugSink());
  platform::outputDebugString("after\n");

  BOOST_REQUIRE(lines.size() == 2u);
  BOOST_TEST(lines[0] == "delete database\n");
  BOOST_TEST(lines[1] == "\xe6\x97\xa5\xe6\x9c\xac x\n");
  BOOST_TEST(!platform::debugOutputEnabled());
}

BOOST_AUTO_TEST_CASE(wide_text_as_utf8)
{
  // The four characters need one, two, three and four bytes in turn.
  BOOST_TEST(platform::utf8FromWide(L"a\u00e9\u20ac\U0001F600") ==
             "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  // A lone surrogate and a value above 0x10FFFF are not characters; each becomes U+FFFD, the bytes
  // ef bf bd.
  const wchar_t invalid[] = {wchar_t(0xD800), wchar_t(0x110000), 0};
  BOOST_TEST(platform::utf8FromWide(invalid) == "\xef\xbf\xbd\xef\xbf\xbd");
  BOOST_TEST(platform::utf8FromWide(nullptr).empty());
}

BOOST_AUTO_TEST_CASE(message_box_answers_as_registered)
{
  BOOST_TEST(platform::messageBox(nullptr, "Is an uncompleted transaction aborted?", nullptr,
                                  platform::mbOkCancel | platform::mbIconQuestion) ==
             platform::idOk);
  platform::setMessageBoxAnswer(platform::idCancel);
  BOOST_TEST(platform::messageBox(nullptr, L"q", L"c", platform::mbOkCancel) == platform::idCancel);

  std::vector<platform::messageBoxRequest> seen;
  platform::setMessageBoxHandler([&seen](const platform::messageBoxRequest& request) {
    seen.push_back(request);
    return int(platform::idRetry);
  });
  BOOST_TEST(platform::messageBox(nullptr, L"\u00e9", nullptr, platform::mbRetryCancel) ==
             platform::idRetry);
  BOOST_REQUIRE(seen.size() == 1u);
  BOOST_TEST(seen[0].text == "\xc3\xa9");
  BOOST_TEST(seen[0].caption.empty());
  BOOST_TEST(seen[0].wide);
  BOOST_TEST(seen[0].style == unsigned(platform::mbRetryCancel));

  // Removing the handler goes back to the registered answer; registering an
  // answer replaces a handler.
  platform::setMessageBoxHandler(platform::messageBoxHandler());
  // idCancel was registered before the handler, so it must have been kept while the handler was in
  // place.
  BOOST_TEST(platform::messageBox(nullptr, "q", "c", 0) == platform::idCancel);
  // This also leaves idOk as the answer for the cases that run later.
  platform::setMessageBoxAnswer(platform::idOk);
  BOOST_TEST(platform::messageBox(nullptr, "q", "c", 0) == platform::idOk);
}

BOOST_AUTO_TEST_SUITE_END()
