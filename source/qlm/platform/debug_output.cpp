/*
 * Routes trace text to one process-wide sink, guarded by one mutex. Both outputDebugString
 * overloads end in send, which tests and calls the sink under the lock; the wide one first encodes
 * its text through utf8FromWide. setDebugStream is built on setDebugSink, so a stream is just
 * another sink.
 */
#include "qlm/platform/debug_output.h"

#include <mutex>
#include <utility>

namespace qlm::platform {
namespace {

std::mutex& sinkMutex()
{
  static std::mutex mutex;
  return mutex;
}

// Callers hold sinkMutex() for as long as they use the returned reference.
debugSink& currentSink()
{
  static debugSink sink;
  return sink;
}

void appendUtf8(std::string& out, char32_t c)
{
  // Surrogates and values past U+10FFFF have no UTF-8 form; a negative wchar_t arrives as a huge
  // value and is caught here too.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Six low bits go into the second byte: U+00E9 becomes C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void send(const std::string& text)
{
  std::lock_guard<std::mutex> lock(sinkMutex());
  if (currentSink())
    currentSink()(text);
}

}  // namespace

void setDebugSink(debugSink sink)
{
  std::lock_guard<std::mutex> lock(sinkMutex());
  currentSink() = std::move(sink);
}

void setDebugStream(std::FILE* stream)
{
  if (!stream) {
    setDebugSink(debugSink());
    return;
  }
  // The stream is held by pointer and not closed here, so it must stay open until another sink
  // replaces this one.
  setDebugSink([stream](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
  });
}

bool debugOutputEnabled()
{
  std::lock_guard<std::mutex> lock(sinkMutex());
  return static_cast<bool>(currentSink());
}

void outputDebugString(const char* text)
{
  if (text)
    send(std::string(text));
}

void outputDebugString(const wchar_t* text)
{
  if (text)
    send(utf8FromWide(text));
}

std::string utf8FromWide(const wchar_t* text)
{
  std::string out;
  if (!text)
    return out;
  for (; *text; ++text)
    appendUtf8(out, static_cast<char32_t>(*text));
  return out;
}

}  // namespace qlm::platform
