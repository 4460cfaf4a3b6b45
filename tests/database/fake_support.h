#ifndef QLM_TESTS_DATABASE_FAKE_SUPPORT_H
#define QLM_TESTS_DATABASE_FAKE_SUPPORT_H

// Helpers shared by the tests of this folder: table definitions built in
// memory, replies of the fake engine and a table object that shows its
// protected parts.

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string>
#include <vector>

#include "fake_access.h"
#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/table.h"

namespace qlm::tests {

namespace client = db::protocol::nubo::client;
using db::protocol::nubo::tabledef;
using db::protocol::nubo::fielddef;
using db::protocol::nubo::keydef;

struct fieldSpec {
  const char* name;
  std::uint8_t type;
  std::uint16_t len;
};

struct segmentSpec {
  std::uint8_t fieldNum;
  std::uint16_t flags;
};

struct keySpecOf {
  std::vector<segmentSpec> segments;
  std::uint8_t keyNumber;
};

// A whole definition (header, fields, keys) in one block, positions cached.
class definitionImage {
public:
  definitionImage(short id, const char* tableName, std::initializer_list<fieldSpec> fields,
                  std::initializer_list<keySpecOf> keys = {}, std::uint16_t flags = 0);
  tabledef* def() { return reinterpret_cast<tabledef*>(m_block.data()); }
  std::string bytes() const { return std::string(m_block.begin(), m_block.end()); }

private:
  std::vector<unsigned char> m_block;
};

// The definition of the table "user" the check program uses: id, name,
// select, in; key 0 on id, unique.
definitionImage userDefinition(short id = 1);

// A reply that writes data and sets the returned data length.
fakeReply dataReply(std::int16_t status, const std::string& data);

// The operations of the calls recorded so far, for messages.
std::string operationsOf(const fakeEngine& fake);

// A table object whose protected parts a test can reach.
class probeTable : public client::table {
public:
  explicit probeTable(client::nsdatabase* db) : table(db) {}
  using table::writeKeyData;
  using table::isUniqeKey;
  unsigned char* keyBytes() const { return static_cast<unsigned char*>(m_keybuf); }
  void setDatalen(std::uint32_t n) { m_datalen = n; }
};

// A database object over the fake engines with at most one table open on
// it; the table is released, the object destroyed and the fakes' records
// cleared when it goes. Made with the fakes' records cleared.
struct fakeTableFixture {
  client::database* db;
  probeTable* tb = nullptr;

  fakeTableFixture();
  ~fakeTableFixture();
  fakeTableFixture(const fakeTableFixture&) = delete;
  fakeTableFixture& operator=(const fakeTableFixture&) = delete;

  fakeEngine& fake() { return *btrieveFake(); }
  // Opens tb (after releasing the one before) on `uri` and gives it this
  // definition, kept until the fixture goes; both steps must answer 0. The
  // fakes' records are cleared afterwards.
  probeTable& openProbe(definitionImage definition,
                        const _TCHAR* uri = _T("btrv://h/d?dbfile=t.dat"));

private:
  std::deque<definitionImage> m_definitions;  // a deque: tables keep pointers into them
};

// Makes a schema dictionary on db and opens it on an empty schema file.
client::dbdef* openEmptySchema(client::nsdatabase* db, char mode = 0);

// Inserts the definition through the dictionary the way the check program
// does (header, then fields one by one, then keys); returns the status.
short defineTable(client::dbdef* def, definitionImage& image);

}  // namespace qlm::tests

#endif
