#ifndef QLM_PLATFORM_DEBUG_OUTPUT_H
#define QLM_PLATFORM_DEBUG_OUTPUT_H

// The debugger output of the library: short trace lines such as
// "delete database\n". Nothing is written unless a program turns the output
// on by a call (there is no configuration file or environment variable).
// The sink always receives narrow text: wide text is converted to UTF-8,
// narrow text is passed on unchanged. The sink is called with the caller's
// thread; setting and writing are safe from several threads (the sink itself
// runs under a lock, so it must not write debug output itself).

#include <cstdio>
#include <functional>
#include <string>

namespace qlm::platform {

typedef std::function<void(const std::string& text)> debugSink;

// Installs the sink that receives every debug text; an empty sink turns the
// output off (the state at start).
void setDebugSink(debugSink sink);

// Convenience: writes the debug texts to a C stream (such as stderr);
// nullptr turns the output off.
void setDebugStream(std::FILE* stream);

bool debugOutputEnabled();

// Sends a text to the sink, if there is one. Null texts are ignored.
void outputDebugString(const char* text);
void outputDebugString(const wchar_t* text);

// Wide text (UTF-32) as UTF-8; characters that are no Unicode scalar value
// become U+FFFD. Null gives an empty text.
std::string utf8FromWide(const wchar_t* text);

}  // namespace qlm::platform

#endif
