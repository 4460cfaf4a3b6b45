// The check program's start-up: which arguments set the host, and the URIs
// built from it. Built once per text form.
#define BOOST_TEST_MODULE check_runner
#include <boost/test/unit_test.hpp>

#include "qlm/check/check_runner.h"
#include "qlm/platform/debug_output.h"

#include <string>
#include <vector>

namespace {

using qlm::check::hostName;
using qlm::check::initCheckSuite;
using qlm::check::makeUri;
using qlm::check::uriScheme;

// Narrow or wide with the build, so the same tables and checks serve both text forms.
typedef std::basic_string<_TCHAR> tstring;

// A text of the build's character as UTF-8, to compare and print.
std::string show(const _TCHAR* text) {
#ifdef _UNICODE
  // Going through UTF-8 lets the wide build compare against the same narrow expected texts as the
  // other build.
  return qlm::platform::utf8FromWide(text);
#else
  return text;
#endif
}

// An ASCII text in the build's character.
tstring text(const std::string& ascii) { return tstring(ascii.begin(), ascii.end()); }

struct freshHost {
  freshHost() { std::char_traits<_TCHAR>::copy(hostName, _T("127.0.0.1"), 10); }
};

// Runs the init hook on a command line; argv[0] is the program name.
void runInit(std::vector<std::string> arguments) {
  // The pointers lead into the by-value copy of the arguments, which lives until the hook returns.
  // The closing null is left out of the count, as in a real main.
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  argv.push_back(nullptr);
  // A null result means the hook hands no test suite of its own to the framework.
  BOOST_CHECK(initCheckSuite(static_cast<int>(arguments.size()), argv.data()) == nullptr);
}

// One command line, program name included, and the host expected after the hook has read it.
struct hostCase {
  const char* what;
  std::vector<std::string> arguments;
  std::string host;
};

// Both sides of the size limit are here: 259 characters and a terminator are kept, while 260 give
// an empty host, not a cut one.
const hostCase hostCases[] = {
    {"no option keeps the loopback default", {"oscheck"}, "127.0.0.1"},
    {"one option", {"oscheck", "--host=10.1.2.3:7000"}, "10.1.2.3:7000"},
    {"the last option wins", {"oscheck", "--host=first", "x", "--host=second"}, "second"},
    {"an empty host", {"oscheck", "--host="}, ""},
    {"a prefix in capitals is not taken", {"oscheck", "--HOST=other"}, "127.0.0.1"},
    {"text before the prefix is not taken", {"oscheck", "x--host=other"}, "127.0.0.1"},
    {"a blank before the prefix is not taken", {"oscheck", " --host=other"}, "127.0.0.1"},
    {"the option without '=' is not taken", {"oscheck", "--host", "other"}, "127.0.0.1"},
    {"the program name is not taken", {"--host=name"}, "127.0.0.1"},
    {"only the first seven characters are the prefix", {"oscheck", "--host=--host=x"}, "--host=x"},
    {"the longest host that fits", {"oscheck", "--host=" + std::string(259, 'h')},
     std::string(259, 'h')},
    {"a host that does not fit empties the setting", {"oscheck", "--host=" + std::string(260, 'h')},
     ""},
};

BOOST_FIXTURE_TEST_CASE(host_option, freshHost) {
  for (const hostCase& c : hostCases) {
    // The fixture resets only once for the whole case, so each row needs its own reset. Without it
    // the row with "--HOST=other" would still see the empty host of the row before it.
    freshHost reset;
    runInit(c.arguments);
    BOOST_TEST_CONTEXT(c.what) {
      BOOST_CHECK_EQUAL(show(hostName), c.host);
    }
  }
}

// The hook may read the command line but must not reorder, remove or rewrite entries.
BOOST_FIXTURE_TEST_CASE(arguments_are_left_alone, freshHost) {
  std::vector<std::string> arguments = {"oscheck", "--host=a", "--other", "plain"};
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(&argument[0]);
  const std::vector<char*> pointers = argv;
  initCheckSuite(static_cast<int>(argv.size()), argv.data());
  // Comparing pointers finds moved or dropped entries; the texts are compared afterwards to find
  // edits made in place.
  BOOST_CHECK(argv == pointers);
  BOOST_CHECK_EQUAL(arguments[1], "--host=a");
  BOOST_CHECK_EQUAL(arguments[2], "--other");
  BOOST_CHECK_EQUAL(arguments[3], "plain");
}

#ifdef _UNICODE
// The wide build reads the argument in the ANSI code page (932).
BOOST_FIXTURE_TEST_CASE(host_in_the_ansi_code_page, freshHost) {
  runInit({"oscheck", "--host=\x83\x65\x83\x58\x83\x67"});  // katakana "tesuto" in 932
  // The six bytes form three double-byte characters, so the wide host is three characters long.
  BOOST_CHECK(tstring(hostName) == L"\u30C6\u30B9\u30C8");
}
#else
// The narrow build converts nothing: the six bytes arrive as they were given.
BOOST_FIXTURE_TEST_CASE(host_bytes_are_copied, freshHost) {
  runInit({"oscheck", "--host=\x83\x65\x83\x58\x83\x67"});
  BOOST_CHECK(tstring(hostName) == "\x83\x65\x83\x58\x83\x67");
}
#endif

// The texts are ASCII here and are converted to the build's character when the case runs.
struct uriCase {
  const char* host;
  const char* database;
  const char* file;  // null: no schema file
  std::string uri;
};

const uriCase uriCases[] = {
    {"127.0.0.1", "test", "test.bdf", "nubo://127.0.0.1/test?dbfile=test.bdf"},
    {"127.0.0.1:7001", "test", nullptr, "nubo://127.0.0.1:7001/test"},
    {"server", "", nullptr, "nubo://server/"},
    {"", "test", "test.bdf", "nubo:///test?dbfile=test.bdf"},
    {"h", "testvar", "ostrel_schema", "nubo://h/testvar?dbfile=ostrel_schema"},
};

BOOST_AUTO_TEST_CASE(uri_forms) {
  for (const uriCase& c : uriCases) {
    const tstring host = text(c.host), database = text(c.database);
    const tstring file = c.file ? text(c.file) : tstring();
    // An empty string's c_str() is not null, so a missing file has to be passed as a real null
    // pointer.
    const _TCHAR* uri = makeUri(uriScheme, host.c_str(), database.c_str(), c.file ? file.c_str() : nullptr);
    BOOST_CHECK_EQUAL(show(uri), c.uri);
  }
}

BOOST_AUTO_TEST_CASE(a_local_directory_gives_paths) {
  // With a local directory set, scheme and host play no part: the path is directory, database and
  // file, joined by slashes.
  runInit({"oscheck", "--local=/tmp/x"});
  BOOST_CHECK(qlm::check::onLocalDirectory());
  BOOST_CHECK_EQUAL(show(makeUri(uriScheme, _T("h"), _T("test"), _T("test.bdf"))),
                    "/tmp/x/test/test.bdf");
  BOOST_CHECK_EQUAL(show(makeUri(uriScheme, _T("h"), _T("test"), nullptr)), "/tmp/x/test");
  runInit({"oscheck", "--local="});
  BOOST_CHECK(!qlm::check::onLocalDirectory());
  BOOST_CHECK_EQUAL(show(makeUri(uriScheme, _T("h"), _T("test"), nullptr)), "nubo://h/test");
}

// Each call overwrites the text of the one before, so a caller that needs two URIs at once must
// copy the first.
BOOST_AUTO_TEST_CASE(one_buffer_for_every_uri) {
  const _TCHAR* first = makeUri(uriScheme, _T("a"), _T("one"), nullptr);
  const _TCHAR* second = makeUri(uriScheme, _T("b"), _T("two"), nullptr);
  BOOST_CHECK(first == second);
  BOOST_CHECK_EQUAL(show(first), "nubo://b/two");
}

// 259 characters fit the buffer with its terminator; one more must not give
// a shortened URI, which would name another file.
BOOST_AUTO_TEST_CASE(uri_that_does_not_fit) {
  // The fixed part is 18 characters, which leaves 259 - 18 = 241 for the file name.
  const std::size_t fixed = std::string("nubo://h/d?dbfile=").size();
  const tstring fits = text(std::string(259 - fixed, 'f'));
  BOOST_CHECK_EQUAL(show(makeUri(uriScheme, _T("h"), _T("d"), fits.c_str())).size(), 259u);
  const tstring tooLong = fits + _T("f");
  BOOST_CHECK_EQUAL(show(makeUri(uriScheme, _T("h"), _T("d"), tooLong.c_str())), "");
}

}  // namespace
