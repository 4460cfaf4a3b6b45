/*
 * Answers message boxes from one process-wide policy. Both messageBox overloads pack their
 * arguments into a request and pass it to answer, which prefers the handler to the fixed number.
 */
#include "qlm/platform/message_box.h"

#include "qlm/platform/debug_output.h"

#include <mutex>
#include <utility>

namespace qlm::platform {
namespace {

struct policy {
  std::mutex mutex;
  int answer = idOk;
  messageBoxHandler handler;
};

policy& currentPolicy()
{
  static policy instance;
  return instance;
}

int answer(messageBoxRequest request)
{
  policy& p = currentPolicy();
  // The lock also covers the handler call, so two boxes never run the handler at the same time.
  std::lock_guard<std::mutex> lock(p.mutex);
  if (p.handler)
    return p.handler(request);
  return p.answer;
}

}  // namespace

void setMessageBoxAnswer(int answer)
{
  policy& p = currentPolicy();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.answer = answer;
  // A handler takes priority in answer(), so the new number would go unused if one stayed
  // installed.
  p.handler = messageBoxHandler();
}

void setMessageBoxHandler(messageBoxHandler handler)
{
  policy& p = currentPolicy();
  std::lock_guard<std::mutex> lock(p.mutex);
  p.handler = std::move(handler);
}

int messageBox(windowHandle owner, const char* text, const char* caption, unsigned int style)
{
  return answer(messageBoxRequest{owner, text ? text : "", caption ? caption : "", style, false});
}

int messageBox(windowHandle owner, const wchar_t* text, const wchar_t* caption, unsigned int style)
{
  return answer(
      messageBoxRequest{owner, utf8FromWide(text), utf8FromWide(caption), style, true});
}

}  // namespace qlm::platform
