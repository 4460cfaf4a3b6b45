#ifndef QLM_BENCH_BENCH_TEXT_H
#define QLM_BENCH_BENCH_TEXT_H

// Text at the benchmark's edges: its arguments arrive as UTF-8 and are used
// as wide text; everything it prints goes to standard output as UTF-8, so
// that the stream is never switched to wide output.

#include <string>
#include <vector>

namespace qlm::bench {

std::string utf8Of(const std::wstring& text);
std::wstring wideOfUtf8(const char* text);
// A program's arguments as wide text.
std::vector<std::wstring> wideArguments(int argc, char** argv);

// A decimal number read the way wcstol reads one (leading blanks, an
// optional sign, digits; no digits gives 0), saturated at the limits of
// long long instead of wrapping.
long long decimalOf(const std::wstring& text);

}  // namespace qlm::bench

#endif
