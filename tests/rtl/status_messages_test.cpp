/*
 * Checks how status codes become messages, from the text lookup through nuboErr to the exceptions
 * thrown by throwError and throwTableError. Known codes have a fixed text and others get a default
 * text that names the code. nuboErr can write the message to a buffer, show it in a message box,
 * or both, depending on which of the window and the buffer are given. A recorder takes the place
 * of the message box, so the cases can check what was shown and that nothing was shown.
 */
#include "qlm/db/protocol/nubo/client/status_messages.h"
#include "qlm/platform/message_box.h"
#include "qlm/rtl/exception.h"
#include "text_check.h"

#include <boost/test/unit_test.hpp>

#include <string>
#include <vector>

using namespace qlm::db::protocol::nubo::client;
using qlm_test::address;
using qlm_test::show;
using qlm_test::tstring;
namespace platform = qlm::platform;

namespace {

// Texts are compared character for character, so changing the wording in the library means
// changing the row here as well.
struct expectedText {
  int code;
  const char* text;
};

// Every fixed text, spelled as users see it (typos and double blanks too).
const expectedText fixedTexts[] = {
    {-42, "this field type is not supported."},
    {-37, "The length of the variable-length record is over buffer size."},
    {-36, "The field value is not right"},
    {-35, "It is not opened table or invalid the record length definition"},
    {-34, "There is no space of the auto increment number"},
    {-33, "It cannot delete because of relationship"},
    {-32, "The owner name is too long"},
    {-28, "There is no definition of the origin to convert"},
    {-27, "If Note or a Lvar type is not the last of a record, it will not become"},
    {-26, "The specified key type cannot be used"},
    {-25, "Field length is out of range"},
    {-24, "The filter character string has an error"},
    {-23, "There are too many fields"},
    {-22, "The user name or The password is invalid."},
    {-21, "The table index is out of range"},
    {-20, "Illegal duplicate field name"},
    {-19, "The database version was different or it has damaged"},
    {-18, "The specified table name is not found"},
    {-17, "This database has not been opened yet"},
    {-16, "It is over the maximum of the table which can be opened"},
    {-15, "This item is deleted already"},
    {-14, "The field index is out of range"},
    {-13, "Replicakey number is invalid"},
    {-12, "Parentkey number is invalid"},
    {-11, "Primarykey number is invalid"},
    {-10, "There are too many tables"},
    {-9, "This field is used by the key,that  cannot be deleted"},
    {-8, "Memory was not able to be allocated"},
    {-7, "Does not have access rights of Reads"},
    {-6, "Does not have access rights of Inserts"},
    {-5, "Does not have access rights of Updates or Deletes"},
    {-4, "This table is still during a transaction.It cannot close"},
    {-3, "This table has not been opened yet"},
    {5, "Illegal duplicate key value"},
    {20, "Client database engine cannot be loaded"},
    {25, "Cannot create databse. Please check the database exists already."},
    {46, "Does not have access rights of changes\nThe table is opened read-only or its password is not right. "},
    {80, "Change of this record is conflicted with other user's"},
    {84, "This record is locked already by other user"},
    {85, "This record is locked already by other user"},
    {88, "This record is locked already by other user"},
};

// Builds the expected text for codes without a fixed one. The blank before the first line break is
// part of the text.
std::string defaultText(int code)
{
  return "The error occurred by database operation. \nThe error code is " + std::to_string(code) +
         ".\nProcessing is stopped.";
}

std::string messageOf(int code)
{
  // The buffer must stay longer than the longest message, since getErrorMessage cuts the text to
  // the size it is given.
  _TCHAR buffer[512];
  return show(getErrorMessage(code, buffer, 512));
}

// Records every message box and answers with a fixed answer.
struct boxRecorder {
  std::vector<platform::messageBoxRequest> boxes;
  boxRecorder()
  {
    // The handler keeps a pointer to this object, so a recorder must not be copied or moved and
    // must outlive its use as handler.
    platform::setMessageBoxHandler([this](const platform::messageBoxRequest& request) {
      boxes.push_back(request);
      return int(platform::idOk);
    });
  }
  // Registering an answer also replaces the handler, so no later message box can reach the
  // destroyed recorder.
  ~boxRecorder() { platform::setMessageBoxAnswer(platform::idOk); }
};

platform::windowHandle someWindow()
{
  // The address of a static variable serves as a handle that is not null and is the same on each
  // call, so the recorded owner can be compared with it.
  static int window;
  return &window;
}

// Runs the function and returns a copy of the exception it throws. It takes a plain function
// pointer, so the lambdas passed in cannot capture anything. Exceptions of other types go on to
// Boost.Test.
qlm::rtl::exception caught(void (*raise)())
{
  try {
    raise();
  } catch (const qlm::rtl::exception& e) {
    return e;
  }
  // BOOST_FAIL leaves the function by throwing; the return after it only gives each path a value.
  BOOST_FAIL("no exception raised");
  return qlm::rtl::exception(0, _T(""));
}

}  // namespace

BOOST_AUTO_TEST_SUITE(status_messages)

BOOST_AUTO_TEST_CASE(every_fixed_text)
{
  for (const expectedText& expected : fixedTexts) {
    BOOST_TEST_CONTEXT("status " << expected.code)
    {
      BOOST_TEST(messageOf(expected.code) == expected.text);
      BOOST_TEST(show(statusMessageText(expected.code)) == expected.text);
    }
  }
}

BOOST_AUTO_TEST_CASE(other_codes_get_the_default_text)
{
  // 0, 4 and 9 are included on purpose: the lookup gives them the default text, although nuboErr
  // treats them as no error.
  for (int code : {4, 9, -1, -2, 200, 0, 32767, -32768, 1, 6, 11, 22, 51, 61}) {
    BOOST_TEST_CONTEXT("status " << code)
    {
      BOOST_TEST(messageOf(code) == defaultText(code));
      // The lookup itself returns null for such codes, and getErrorMessage fills in the default
      // text.
      BOOST_TEST(address(statusMessageText(code)) == nullptr);
    }
  }
}

BOOST_AUTO_TEST_CASE(message_is_cut_to_the_buffer)
{
  _TCHAR buffer[16];
  std::fill(std::begin(buffer), std::end(buffer), _T('#'));
  // The size counts the terminator: 10 leaves 9 characters, "This tabl", and index 10 is not
  // touched.
  BOOST_TEST(show(getErrorMessage(-3, buffer, 10)) == "This tabl");
  BOOST_TEST(buffer[10] == _T('#'));

  std::fill(std::begin(buffer), std::end(buffer), _T('#'));
  BOOST_TEST(show(getErrorMessage(4, buffer, 12)) == "The error o");
  BOOST_TEST(buffer[12] == _T('#'));

  // A size of 0 leaves the buffer alone, 1 gives the empty text.
  std::fill(std::begin(buffer), std::end(buffer), _T('#'));
  BOOST_TEST(address(getErrorMessage(-3, buffer, 0)) == address(buffer));
  BOOST_TEST(buffer[0] == _T('#'));
  getErrorMessage(-3, buffer, 1);
  BOOST_TEST(buffer[0] == _T('\0'));
  BOOST_TEST(buffer[1] == _T('#'));
}

BOOST_AUTO_TEST_CASE(nuboErr_ignores_the_statuses_that_are_no_error)
{
  boxRecorder recorder;
  // Both a window and a buffer are passed, so the case shows that neither is used for these
  // statuses and that the result is 0.
  for (short status : {0, 4, 9}) {
    _TCHAR out[600] = _T("untouched");
    BOOST_TEST(nuboErr(someWindow(), status, _T("caption"), out) == 0);
    BOOST_TEST(show(out) == "untouched");
  }
  BOOST_TEST(recorder.boxes.empty());
}

BOOST_AUTO_TEST_CASE(nuboErr_reports_and_shows)
{
  boxRecorder recorder;
  _TCHAR out[600];
  // Without a window the message goes to the buffer only, where the caption stands as the table
  // name before the status text.
  BOOST_TEST(nuboErr(nullptr, 80, _T("c:/data/user.dat"), out) == 80);
  BOOST_TEST(show(out) ==
             "table_name:c:/data/user.dat \nChange of this record is conflicted with other user's");
  BOOST_TEST(recorder.boxes.empty());

  // With a window but no buffer the message is only shown. The box has the bare status text, with
  // the caption as its title.
  BOOST_TEST(nuboErr(someWindow(), 80, _T("title"), nullptr) == 80);
  // A null caption becomes an empty table name in the buffer, while the box falls back to the
  // title "nuboErr".
  BOOST_TEST(nuboErr(someWindow(), -3, nullptr, out) == -3);
  BOOST_TEST(show(out) == "table_name: \nThis table has not been opened yet");
  BOOST_REQUIRE(recorder.boxes.size() == 2u);
  BOOST_TEST(recorder.boxes[0].text == "Change of this record is conflicted with other user's");
  BOOST_TEST(recorder.boxes[0].caption == "title");
  BOOST_TEST(recorder.boxes[0].owner == someWindow());
  BOOST_TEST(recorder.boxes[0].style == unsigned(platform::mbSystemModal | platform::mbIconError));
  BOOST_TEST(recorder.boxes[1].caption == "nuboErr");
}

BOOST_AUTO_TEST_CASE(nuboErr_never_writes_past_its_bound)
{
  const tstring caption(700, _T('x'));
  std::vector<_TCHAR> out(2000, _T('#'));
  // Without a size the bound is the caption plus the reserve.
  nuboErr(nullptr, 4711, caption.c_str(), out.data());
  const std::string expected = "table_name:" + std::string(700, 'x') + " \n" + defaultText(4711);
  BOOST_TEST(show(out.data()) == expected);
  // The text has 11 + 700 + 2 + 89 = 802 characters, so the reserve must be more than 102. The
  // strict comparison keeps one place for the terminator.
  BOOST_TEST(expected.size() < caption.size() + nuboErrReserve);

  std::fill(out.begin(), out.end(), _T('#'));
  nuboErr(nullptr, 80, caption.c_str(), out.data(), 20);
  // Size 20 leaves 19 characters: the 11 of "table_name:" and 8 of the caption.
  BOOST_TEST(show(out.data()) == "table_name:xxxxxxxx");
  BOOST_TEST(out[20] == _T('#'));
}

BOOST_AUTO_TEST_CASE(throwError_with_a_status)
{
  // Status 4 still throws, but the line for the status text stays empty.
  qlm::rtl::exception e = caught([] { throwError(_T("Find next"), 4); });
  BOOST_TEST(e.code == 4);
  BOOST_TEST(show(e.message) == "Find next\n\n");

  // throwError takes no table, so the name after "table_name:" is empty.
  e = caught([] { throwError(_T("Can't load C Interface library"), 200); });
  BOOST_TEST(e.code == 200);
  BOOST_TEST(show(e.message) ==
             "Can't load C Interface library\ntable_name: \n" + defaultText(200) + "\n");

  // A missing caption is formatted as an empty text.
  e = caught([] { throwError(nullptr, -3); });
  BOOST_TEST(show(e.message) == "\ntable_name: \nThis table has not been opened yet\n");
}

BOOST_AUTO_TEST_CASE(throwError_with_a_table)
{
  // Here the caption is put in brackets and the table name is filled in, unlike with throwError.
  qlm::rtl::exception e =
      caught([] { throwTableError(_T("Insert record"), 5, _T("nubo://host/db/user")); });
  BOOST_TEST(e.code == 5);
  BOOST_TEST(show(e.message) ==
             "[Insert record]\ntable_name:nubo://host/db/user \nIllegal duplicate key value\n");
}

BOOST_AUTO_TEST_CASE(throwError_limits_its_message)
{
  boxRecorder recorder;  // a long caption must never reach a message box
  // Static, because the lambda below cannot capture a local variable.
  static const tstring caption(3000, _T('c'));
  qlm::rtl::exception e = caught([] { throwTableError(caption.c_str(), 80, caption.c_str()); });
  // The message holds at most 1023 characters. The 3000 characters of the caption use them all up,
  // so the start is kept and the table name and status text are lost.
  BOOST_TEST(e.message.size() == 1023u);
  BOOST_TEST(show(e.message.substr(0, 4)) == "[ccc");
  BOOST_TEST(recorder.boxes.empty());

  // The exception is a plain copyable value.
  const qlm::rtl::exception copy = e;
  BOOST_TEST(copy.code == 80);
  BOOST_TEST(show(copy.message) == show(e.message));
}

BOOST_AUTO_TEST_SUITE_END()
