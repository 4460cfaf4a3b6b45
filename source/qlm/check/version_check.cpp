/*
 * Connects to a server, fetches its version entries and checks them against what the suite
 * expects. checkVersion drives it: a failed connect ends the case, and the entries are compared
 * only when isNuboScheme holds. The comparison goes by position in the array, and each number
 * passes through versionNumber first. printUri stands apart and only writes a URI to standard
 * output.
 */
#include "qlm/check/record_checks.h"

#include "qlm/check/check_runner.h"
#include "qlm/check/client_names.h"
#include "qlm/db/protocol/nubo/btr_version.h"
#include "qlm/platform/debug_output.h"

#include <boost/test/unit_test.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qlm::check {

namespace {

// The client library's own version, kept as text as it is released.
const char clientMajorText[] = "1";
const char clientMinorText[] = "2";

// Version numbers are 16-bit unsigned on the wire.
unsigned versionNumber(std::int16_t value) {
  // The entry field is signed. Without the step through uint16_t, a stored 0xFFFF would widen to
  // 4294967295 instead of 65535.
  return static_cast<std::uint16_t>(value);
}

// Entry 0 is the client library, entry 1 the database server and entry 2 the server module; the
// types 'N', 'M' and 'T' confirm that order.
void checkVersionEntries(const nubo::btrVersions& versions) {
  const nubo::btrVersion& client = versions.versions[0];
  const nubo::btrVersion& server = versions.versions[1];
  const nubo::btrVersion& module = versions.versions[2];
  const unsigned clientMajor = static_cast<unsigned>(std::strtol(clientMajorText, nullptr, 10));
  const unsigned clientMinor = static_cast<unsigned>(std::strtol(clientMinorText, nullptr, 10));

  BOOST_CHECK_MESSAGE(versionNumber(client.majorVersion) == clientMajor,
                      "clent_Major = " << versionNumber(client.majorVersion));
  BOOST_CHECK_MESSAGE(versionNumber(client.minorVersion) == clientMinor,
                      "clent_Miner = " << versionNumber(client.minorVersion));
  BOOST_CHECK_MESSAGE(client.moduleType == 'N', "clent_Type = " << client.moduleType);

  const unsigned serverMajor = versionNumber(server.majorVersion);
  const unsigned serverMinor = versionNumber(server.minorVersion);
  BOOST_CHECK_MESSAGE(serverMajor == 5 || serverMajor == 10,
                      "mysql_server_Major = " << serverMajor);
  // Major and minor are judged separately: 5.0, 5.7 and 10.5 pass, while 5.1 and 10.3 fail on the
  // minor number.
  BOOST_CHECK_MESSAGE(serverMinor == 0 || serverMinor >= 5,
                      "mysql_server_Miner = " << serverMinor);
  BOOST_CHECK_MESSAGE(server.moduleType == 'M', "mysql_server_Type = " << server.moduleType);

  BOOST_CHECK_MESSAGE(versionNumber(module.majorVersion) == 1,
                      "server_Major = " << versionNumber(module.majorVersion));
  BOOST_CHECK_MESSAGE(versionNumber(module.minorVersion) == 2,
                      "server_Miner = " << versionNumber(module.minorVersion));
  BOOST_CHECK_MESSAGE(module.moduleType == 'T', "server_Type = " << module.moduleType);
}

}  // namespace

bool isNuboScheme() {
  // Five characters take in the terminating null, so a longer scheme that merely begins with
  // "nubo" does not match.
  return !onLocalDirectory() && std::char_traits<_TCHAR>::compare(uriScheme, _T("nubo"), 5) == 0;
}

void printUri(const _TCHAR* uri) {
#ifdef _UNICODE
  std::printf("URI = %s\n", platform::utf8FromWide(uri).c_str());
#else
  std::printf("URI = %s\n", uri);
#endif
}

void checkVersion(database* db) {
  db->connect(makeUri(uriScheme, hostName, _T("test"), nullptr), false);
  BOOST_CHECK_MESSAGE(db->stat() == 0, "Version connect stat = " << db->stat());
  // BOOST_CHECK_MESSAGE records a failure and carries on, so the case has to return by itself.
  if (db->stat() != 0) return;

  // A failed request fills nothing; the entries then read as zeroes.
  nubo::btrVersions versions = {};
  db->getBtrVersion(&versions);
  BOOST_CHECK_MESSAGE(db->stat() == 0, "Version");
  if (isNuboScheme()) checkVersionEntries(versions);
  // The connection ends with the database object.
}

}  // namespace qlm::check

