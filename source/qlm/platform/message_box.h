#ifndef QLM_PLATFORM_MESSAGE_BOX_H
#define QLM_PLATFORM_MESSAGE_BOX_H

// The message-box policy. At a few points the library asks its user a
// question (an error shown to the user, whether to abort an open
// transaction). No window is ever shown: a message box returns the
// answer a program registered beforehand, OK unless it registered another,
// so that behaviour stays predictable in servers and tests. A program may
// instead register a handler that sees every box (its text, caption and
// style) and chooses the answer. Registration and the boxes themselves are
// safe from several threads; the handler runs under a lock and must not open
// a message box itself.

#include <functional>
#include <string>

namespace qlm::platform {

// The owner window of a box; null means none.
typedef void* windowHandle;

// Styles. Programs and handlers pass and compare them as numbers, so the
// values are fixed.
enum messageBoxStyle : unsigned int {
  mbOk = 0x0,
  mbOkCancel = 0x1,
  mbAbortRetryIgnore = 0x2,
  mbYesNoCancel = 0x3,
  mbYesNo = 0x4,
  mbRetryCancel = 0x5,
  mbIconError = 0x10,
  mbIconQuestion = 0x20,
  mbIconWarning = 0x30,
  mbIconInformation = 0x40,
  mbSystemModal = 0x1000
};

// Answers.
enum messageBoxAnswer : int {
  idOk = 1,
  idCancel = 2,
  idAbort = 3,
  idRetry = 4,
  idIgnore = 5,
  idYes = 6,
  idNo = 7
};

// One box as a handler sees it. Wide texts arrive as UTF-8; narrow texts
// arrive unchanged (they are in the program's execution code page).
struct messageBoxRequest {
  windowHandle owner;
  std::string text;
  std::string caption;
  unsigned int style;
  bool wide;  // whether the box was opened with wide text
};

typedef std::function<int(const messageBoxRequest&)> messageBoxHandler;

// Every later box returns this answer (idOk at start). Clears a handler.
void setMessageBoxAnswer(int answer);

// Every later box is passed to the handler, which returns the answer. An
// empty handler goes back to the registered fixed answer.
void setMessageBoxHandler(messageBoxHandler handler);

// Opens a box: returns the handler's or the registered answer. A null text
// or caption counts as empty.
int messageBox(windowHandle owner, const char* text, const char* caption, unsigned int style);
int messageBox(windowHandle owner, const wchar_t* text, const wchar_t* caption, unsigned int style);

}  // namespace qlm::platform

#ifndef _WIN32
// The window handle type by the name the library's interface uses.
typedef qlm::platform::windowHandle HWND;
#endif

#endif
