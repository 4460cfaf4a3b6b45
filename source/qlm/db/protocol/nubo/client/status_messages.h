#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_STATUS_MESSAGES_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_STATUS_MESSAGES_H

// Status values as the user reads them: the message text of each status,
// the "table_name:" report with an optional message box, and the library
// exception built from a status. The table handle's static members of the
// same names forward here. Texts are in the build's text character. Every
// write into a caller's buffer is bounded by the size documented below.
// All functions are safe from several threads (the message box policy is
// process-wide, see qlm/platform/message_box.h).

#include "qlm/platform/message_box.h"
#include "qlm/platform/tchar.h"

#include <cstddef>

namespace qlm::db::protocol::nubo::client {

// Characters that nuboErr's report adds to its caption, terminator included:
// an out buffer of caption length + nuboErrReserve characters always holds
// the whole report.
const std::size_t nuboErrReserve = 525;

// The fixed text of a status, or null when the status has none (it then
// gets the default text with its number).
const _TCHAR* statusMessageText(int code);

// The status's text into buf, cut to size - 1 characters and terminated.
// Writes nothing when size is 0 or buf is null. Returns buf.
_TCHAR* getErrorMessage(int code, _TCHAR* buf, unsigned int size);

// Reports a status: 0, 4 (key not found) and 9 (end of file) are no error
// and give 0 without writing or showing anything. Otherwise out (when given)
// receives "table_name:<caption> \n<text>" limited to outSize characters with
// the terminator, a message box (when window is given) shows the text with
// the caption, or "nuboErr", as title, and the status is returned. A null
// caption counts as empty.
short nuboErr(platform::windowHandle window, short status, const _TCHAR* caption, _TCHAR* out,
              std::size_t outSize);

// As above with out sized for the whole report: the caption's length plus
// nuboErrReserve characters.
short nuboErr(platform::windowHandle window, short status, const _TCHAR* caption, _TCHAR* out);

// Raises qlm::rtl::exception with the status as code and the message
// "<caption>\n<report>\n" (at most 1023 characters), the report being
// nuboErr's without a caption, empty for 0, 4 and 9. A null caption counts
// as empty.
[[noreturn]] void throwError(const _TCHAR* caption, short status);

// The table form: the message "[<caption>]\n<report>\n", the report being
// nuboErr's with the table's URI as its caption; the code is the status.
[[noreturn]] void throwTableError(const _TCHAR* caption, short status, const _TCHAR* uri);

}  // namespace qlm::db::protocol::nubo::client

#endif
