/*
 * Turns the command line into the two settings and builds the cases' database addresses from them.
 * A non-empty localDirectory switches makeUri() from server URIs to plain paths, so
 * initCheckSuite() has to run before the first address is built.
 */
#include "qlm/check/check_runner.h"

#include "qlm/platform/code_page.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace qlm::check {

// The header's extern declaration gives this const pointer external linkage; without it the name
// would be local to this source.
const _TCHAR* const uriScheme = _T("nubo");

_TCHAR hostName[hostNameSize] = _T("127.0.0.1");

_TCHAR localDirectory[hostNameSize] = _T("");

namespace {

const char hostOption[] = "--host=";
// sizeof counts the terminator; taking it off leaves 7, so strncmp compares the prefix alone.
const std::size_t hostOptionLength = sizeof(hostOption) - 1;
const char localOption[] = "--local=";
const std::size_t localOptionLength = sizeof(localOption) - 1;

_TCHAR uriBuffer[uriSize];

// Wide build: the argument is in the ANSI code page. A text that does not
// fit empties the setting.
void setText(_TCHAR* setting, const char* text) {
#ifdef _UNICODE
  if (platform::multiByteToWideChar(platform::CP_ACP, platform::MB_PRECOMPOSED, text, -1,
                                    setting, hostNameSize) == 0)
    setting[0] = 0;
#else
  // The terminator needs a place too: 259 characters fit, 260 do not.
  if (std::strlen(text) >= static_cast<std::size_t>(hostNameSize))
    setting[0] = 0;
  else
    std::strcpy(setting, text);
#endif
}

#ifdef _UNICODE
int formatUri(const wchar_t* scheme, const wchar_t* host, const wchar_t* database,
              const wchar_t* file) {
  // The local forms are tested first and leave out scheme and host, so callers pass the same
  // arguments in both modes.
  if (localDirectory[0] && file)
    return std::swprintf(uriBuffer, uriSize, L"%ls/%ls/%ls", localDirectory, database, file);
  if (localDirectory[0])
    return std::swprintf(uriBuffer, uriSize, L"%ls/%ls", localDirectory, database);
  if (file) return std::swprintf(uriBuffer, uriSize, L"%ls://%ls/%ls?dbfile=%ls", scheme, host,
                                 database, file);
  return std::swprintf(uriBuffer, uriSize, L"%ls://%ls/%ls", scheme, host, database);
}
#else
int formatUri(const char* scheme, const char* host, const char* database, const char* file) {
  if (localDirectory[0] && file)
    return std::snprintf(uriBuffer, uriSize, "%s/%s/%s", localDirectory, database, file);
  if (localDirectory[0])
    return std::snprintf(uriBuffer, uriSize, "%s/%s", localDirectory, database);
  if (file) return std::snprintf(uriBuffer, uriSize, "%s://%s/%s?dbfile=%s", scheme, host,
                                 database, file);
  return std::snprintf(uriBuffer, uriSize, "%s://%s/%s", scheme, host, database);
}
#endif

}  // namespace

boost::unit_test::test_suite* initCheckSuite(int argc, char* argv[]) {
  // argv[0] is the program's name. A bare "--host=" passes an empty text on and so empties the
  // host.
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::strncmp(argv[i], hostOption, hostOptionLength) == 0)
      setText(hostName, argv[i] + hostOptionLength);
    if (argv[i] && std::strncmp(argv[i], localOption, localOptionLength) == 0)
      setText(localDirectory, argv[i] + localOptionLength);
  }
  return nullptr;
}

bool onLocalDirectory() { return localDirectory[0] != 0; }

const _TCHAR* makeUri(const _TCHAR* scheme, const _TCHAR* host, const _TCHAR* database,
                      const _TCHAR* file) {
  // swprintf reports overflow as -1, snprintf as the length it wanted.
  const int length = formatUri(scheme, host, database, file);
  // A returned length of 260 already means a cut text, because the buffer holds 259 characters and
  // the terminator.
  if (length < 0 || length >= uriSize) uriBuffer[0] = 0;
  return uriBuffer;
}

}  // namespace qlm::check
