#ifndef QLM_RTL_EXCEPTION_H
#define QLM_RTL_EXCEPTION_H

// The one exception type of the system: a status code and a message text in
// the build's text character (wide or narrow). The library raises it only when
// no engine library can be bound and when a program asks it to turn a failed
// status into an exception; everything else reports a status in the object.
// It is a plain value: thrown by value, caught by reference, copied freely.
// what() is std::exception's own; catchers read `code` and `message`.

#include "qlm/platform/tchar.h"

#include <exception>
#include <string>

namespace qlm::rtl {

class exception : public std::exception {
 public:
  typedef std::basic_string<_TCHAR> text;

  exception(int code, const text& message) : code(code), message(message) {}
  exception(int code, const _TCHAR* message) : code(code), message(message ? message : _T("")) {}

  int code;      // the status, unchanged (engine statuses included)
  text message;  // the formatted message for the user
};

}  // namespace qlm::rtl

#endif
