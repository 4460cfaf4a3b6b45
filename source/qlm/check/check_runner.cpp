#include "qlm/check/check_runner.h"

#include "qlm/platform/code_page.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace qlm {
namespace check {

const _TCHAR* const uriScheme = _T("nubo");

_TCHAR hostName[hostNameSize] = _T("127.0.0.1");

namespace {

const char hostOption[] = "--host=";
const std::size_t hostOptionLength = sizeof(hostOption) - 1;

_TCHAR uriBuffer[uriSize];

// Wide build: the argument is in the ANSI code page.
void setHost(const char* host) {
#ifdef _UNICODE
  if (platform::multiByteToWideChar(platform::CP_ACP, platform::MB_PRECOMPOSED, host, -1,
                                    hostName, hostNameSize) == 0)
    hostName[0] = 0;
#else
  if (std::strlen(host) >= static_cast<std::size_t>(hostNameSize))
    hostName[0] = 0;
  else
    std::strcpy(hostName, host);
#endif
}

#ifdef _UNICODE
int formatUri(const wchar_t* scheme, const wchar_t* host, const wchar_t* database,
              const wchar_t* file) {
  if (file) return std::swprintf(uriBuffer, uriSize, L"%ls://%ls/%ls?dbfile=%ls", scheme, host,
                                 database, file);
  return std::swprintf(uriBuffer, uriSize, L"%ls://%ls/%ls", scheme, host, database);
}
#else
int formatUri(const char* scheme, const char* host, const char* database, const char* file) {
  if (file) return std::snprintf(uriBuffer, uriSize, "%s://%s/%s?dbfile=%s", scheme, host,
                                 database, file);
  return std::snprintf(uriBuffer, uriSize, "%s://%s/%s", scheme, host, database);
}
#endif

}  // namespace

boost::unit_test::test_suite* initCheckSuite(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    if (argv[i] && std::strncmp(argv[i], hostOption, hostOptionLength) == 0)
      setHost(argv[i] + hostOptionLength);
  }
  return nullptr;
}

const _TCHAR* makeUri(const _TCHAR* scheme, const _TCHAR* host, const _TCHAR* database,
                      const _TCHAR* file) {
  // swprintf reports overflow as -1, snprintf as the length it wanted.
  const int length = formatUri(scheme, host, database, file);
  if (length < 0 || length >= uriSize) uriBuffer[0] = 0;
  return uriBuffer;
}

}  // namespace check
}  // namespace qlm
