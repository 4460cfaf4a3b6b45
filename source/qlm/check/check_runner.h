#ifndef QLM_CHECK_CHECK_RUNNER_H
#define QLM_CHECK_CHECK_RUNNER_H

// The check program's start-up: the host its cases talk to (or the local
// directory their databases live in) and the URIs they build from it.
//
// `hostName` holds the server the cases reach ("127.0.0.1" until a
// "--host=" argument names another); `initCheckSuite` sets it from the
// command line before the first case runs, and nothing else writes it.
// `makeUri` builds every database URI the cases use into one static buffer
// that the next call overwrites: pass the result on (the library copies it)
// or print it, never keep it.
//
// Threads: none of this is locked. The runner calls the init function and
// every case on the main thread.

#include "qlm/platform/tchar.h"

namespace boost::unit_test {
class test_suite;
}  // namespace boost::unit_test

namespace qlm::check {

// Characters of the host setting and of the URI buffer, terminator included.
constexpr int hostNameSize = 260;
constexpr int uriSize = 260;

// The scheme every database URI of the check program uses.
extern const _TCHAR* const uriScheme;

extern _TCHAR hostName[hostNameSize];

// Empty, or the directory given with "--local=": the cases' databases are
// then local directories inside it, served in-process by the engine
// library, and no server is needed.
extern _TCHAR localDirectory[hostNameSize];
bool onLocalDirectory();

// The framework's user init hook. Looks at argv[1] to argv[argc - 1]; each
// argument that starts with "--host=" replaces the host with the rest of it,
// so the last one wins; "--local=" likewise sets the local directory. Other arguments are left to the framework. A host
// that does not fit the setting empties it: an empty host names no server,
// so the cases fail plainly instead of reaching some other machine. Always
// returns null: the cases are registered before start-up.
boost::unit_test::test_suite* initCheckSuite(int argc, char* argv[]);

// "scheme://host/database?dbfile=file", or without "?dbfile=..." when file
// is null; with a local directory "directory/database/file", or
// "directory/database" when file is null. A URI that does not fit the buffer gives the empty text rather
// than a shortened one, which could name another database or file.
const _TCHAR* makeUri(const _TCHAR* scheme, const _TCHAR* host, const _TCHAR* database,
                      const _TCHAR* file);

}  // namespace qlm::check

#endif
