/*
 * Turns status numbers into text, into an optional message box and into exceptions. A number is
 * looked up in a fixed table, and one without an entry gets a default sentence that carries the
 * number. The reporting function puts the caption in front of that text, and the two throwing
 * functions wrap its report in their own caption before raising. Nothing here changes shared
 * state: the table is constant and each text is built in local storage or the caller's buffer.
 */
#include "qlm/db/protocol/nubo/client/status_messages.h"

#include "qlm/db/protocol/nubo/client/text_helpers.h"
#include "qlm/rtl/exception.h"

#include <algorithm>
#include <string>

namespace qlm::db::protocol::nubo::client {
namespace {

typedef std::basic_string<_TCHAR> text;

// The message points at a string literal, so entries own nothing and the pointer stays valid for
// the whole run.
struct statusText {
  int code;
  const _TCHAR* message;
};

// The texts are kept exactly as users and programs have always seen them,
// odd wording and typos included: programs compare them.
const statusText statusTexts[] = {
    {-42, _T("this field type is not supported.")},
    {-37, _T("The length of the variable-length record is over buffer size.")},
    {-36, _T("The field value is not right")},
    {-35, _T("It is not opened table or invalid the record length definition")},
    {-34, _T("There is no space of the auto increment number")},
    {-33, _T("It cannot delete because of relationship")},
    {-32, _T("The owner name is too long")},
    {-28, _T("There is no definition of the origin to convert")},
    {-27, _T("If Note or a Lvar type is not the last of a record, it will not become")},
    {-26, _T("The specified key type cannot be used")},
    {-25, _T("Field length is out of range")},
    {-24, _T("The filter character string has an error")},
    {-23, _T("There are too many fields")},
    {-22, _T("The user name or The password is invalid.")},
    {-21, _T("The table index is out of range")},
    {-20, _T("Illegal duplicate field name")},
    {-19, _T("The database version was different or it has damaged")},
    {-18, _T("The specified table name is not found")},
    {-17, _T("This database has not been opened yet")},
    {-16, _T("It is over the maximum of the table which can be opened")},
    {-15, _T("This item is deleted already")},
    {-14, _T("The field index is out of range")},
    {-13, _T("Replicakey number is invalid")},
    {-12, _T("Parentkey number is invalid")},
    {-11, _T("Primarykey number is invalid")},
    {-10, _T("There are too many tables")},
    {-9, _T("This field is used by the key,that  cannot be deleted")},
    {-8, _T("Memory was not able to be allocated")},
    {-7, _T("Does not have access rights of Reads")},
    {-6, _T("Does not have access rights of Inserts")},
    {-5, _T("Does not have access rights of Updates or Deletes")},
    {-4, _T("This table is still during a transaction.It cannot close")},
    {-3, _T("This table has not been opened yet")},
    {5, _T("Illegal duplicate key value")},
    {20, _T("Client database engine cannot be loaded")},
    {25, _T("Cannot create databse. Please check the database exists already.")},
    {46, _T("Does not have access rights of changes\nThe table is opened read-only or its password is not right. ")},
    {80, _T("Change of this record is conflicted with other user's")},
    {84, _T("This record is locked already by other user")},
    {85, _T("This record is locked already by other user")},
    {88, _T("This record is locked already by other user")},
};

// nuboErr formats the status text in a buffer of this many characters.
const std::size_t statusTextCapacity = 512;
// throwError builds its message in a buffer of this many characters.
const std::size_t messageCapacity = 1024;

// Used for numbers without a table entry: 3, for example, gives "The error code is 3." between the
// two fixed sentences.
text defaultText(int code)
{
  return _T("The error occurred by database operation. \nThe error code is ") + decimalText(code) +
         _T(".\nProcessing is stopped.");
}

bool isNoError(short status)
{
  return status == 0 || status == 4 || status == 9;
}

// Cuts the text to 1023 characters from the end, so a very long caption costs the tail of the
// status text; the code travels separately and stays intact.
[[noreturn]] void raise(short status, const text& message)
{
  throw rtl::exception(status, message.substr(0, messageCapacity - 1));
}

text report(short status, const _TCHAR* caption)
{
  // Must start zeroed: for 0, 4 and 9 nuboErr returns before writing, and the buffer is then read
  // as an empty string.
  _TCHAR buffer[messageCapacity] = {};
  nuboErr(nullptr, status, caption, buffer, messageCapacity);
  return buffer;
}

}  // namespace

const _TCHAR* statusMessageText(int code)
{
  for (const statusText& entry : statusTexts)
    if (entry.code == code)
      return entry.message;
  return nullptr;
}

_TCHAR* getErrorMessage(int code, _TCHAR* buf, unsigned int size)
{
  const _TCHAR* fixed = statusMessageText(code);
  // The default text is a temporary that lives until this statement ends, so the copy has to
  // happen within the same expression. Codes 4 and 9 also get the default text here, because the
  // no-error test is made only in nuboErr.
  copyBounded(buf, size, fixed ? fixed : defaultText(code).c_str());
  return buf;
}

short nuboErr(platform::windowHandle window, short status, const _TCHAR* caption, _TCHAR* out,
              std::size_t outSize)
{
  // Leaves before out is touched, so out keeps its earlier contents and a caller that reads it
  // regardless must have initialised it.
  if (isNoError(status))
    return 0;
  _TCHAR message[statusTextCapacity];
  getErrorMessage(status, message, statusTextCapacity);
  if (out)
    copyBounded(out, outSize, (_T("table_name:") + text(orEmpty(caption)) + _T(" \n") + message).c_str());
  // The box shows the bare status text, without the "table_name:" prefix that out receives.
  if (window)
    platform::messageBox(window, message, caption ? caption : _T("nuboErr"),
                         platform::mbSystemModal | platform::mbIconError);
  return status;
}

short nuboErr(platform::windowHandle window, short status, const _TCHAR* caption, _TCHAR* out)
{
  // The reserve covers 11 characters of "table_name:", 2 of the separator, up to 511 of text and 1
  // terminator, 525 together. With a caption of 10 characters, out must have room for 535.
  const std::size_t captionLength = caption ? platform::textLength(caption) : 0;
  return nuboErr(window, status, caption, out, captionLength + nuboErrReserve);
}

void throwError(const _TCHAR* caption, short status)
{
  // The report gets no caption of its own, so its first line reads "table_name:" with nothing
  // behind it.
  raise(status, text(orEmpty(caption)) + _T("\n") + report(status, nullptr) + _T("\n"));
}

void throwTableError(const _TCHAR* caption, short status, const _TCHAR* uri)
{
  raise(status, _T("[") + text(orEmpty(caption)) + _T("]\n") + report(status, uri) + _T("\n"));
}

}  // namespace qlm::db::protocol::nubo::client
