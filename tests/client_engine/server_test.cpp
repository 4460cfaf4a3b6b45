// The database client and table handle against a real server: osclsrv
// started for this program, reached through the engine library installed
// beside the client library.

#define BOOST_TEST_MODULE client_engine_server
#include <boost/test/unit_test.hpp>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "qlm/db/protocol/nubo/btr_version.h"
#include "qlm/db/protocol/nubo/client/nsdatabase.h"
#include "qlm/db/protocol/nubo/client/nstable.h"
#include "database_place.h"
#include "create_images.h"

namespace nubo = qlm::db::protocol::nubo;
using nubo::client::nsdatabase;
using nubo::client::nstable;

namespace {

typedef std::basic_string<_TCHAR> tstring;

// Widens character by character, which is right only for ASCII text.
tstring toText(const std::string& ascii) { return tstring(ascii.begin(), ascii.end()); }

#pragma pack(push, 1)
// Stored in the file as raw bytes, so it is packed to leave no padding: 4 + 12 = 16 bytes. The
// layout must match the file specification that filledTable creates the table with.
struct record {
  std::int32_t id;     // key 0, unique
  char name[12];       // key 1, duplicates allowed
};
#pragma pack(pop)

// A table of `record`s: key images come from the record buffer, as the
// table object builds them.
class recordTable : public nstable {
public:
  // The base class works on these buffers through its pointers. They are members of the same
  // object, so they live as long as the table does.
  explicit recordTable(nsdatabase* db) : nstable(db)
  {
    m_data = &rec;
    m_buflen = sizeof rec;
    m_keybuf = key;
    m_keybuflen = sizeof key;
  }
  record rec{};
  char key[1023] = {};
  int reads = 0;

  // The name is cleared first because all 12 bytes belong to the key, and leftovers of a longer
  // name would make equal names differ. Names are cut at 11 characters, which keeps a terminating
  // zero.
  void set(std::int32_t id, const char* name)
  {
    rec.id = id;
    std::memset(rec.name, 0, sizeof rec.name);
    std::strncpy(rec.name, name, sizeof rec.name - 1);
  }

protected:
  // This answer decides whether a delete by key is allowed. Key 1 allows duplicates and must not
  // be reported as unique.
  bool isUniqeKey(char keyNumber) override { return keyNumber == 0; }
  void writeRecordData() override {}
  void onReadAfter() override { ++reads; }
  // Builds the key value from the record buffer and returns its length, 12 for the name and 4 for
  // the id. A keyed read therefore searches for what was put into the record beforehand.
  std::uint16_t writeKeyData() override
  {
    if (keyNum() == 1) {
      std::memcpy(key, rec.name, sizeof rec.name);
      return sizeof rec.name;
    }
    std::memcpy(key, &rec.id, sizeof rec.id);
    return sizeof rec.id;
  }
};

// Tables are reference counted, so the smart pointer releases them instead of deleting them.
struct tableDeleter {
  void operator()(nstable* t) const { t->release(); }
};
struct dbDeleter {
  void operator()(nsdatabase* db) const { db->release(); }
};

// One server (or local directory) for the whole program; each case has its
// own database.
struct serverFixture {
  static tstring uri(const std::string& database, const std::string& file)
  {
    return toText(qlm::tests::databasePlace::instance().fileUri(database, file));
  }
  static bool local() { return qlm::tests::databasePlace::instance().local(); }
};

// A database object and an open table with ids 1 to 10 in it.
struct filledTable : serverFixture {
  // Declared before the table, so it is destroyed after it; the table gives its reference back to
  // a database object that still exists.
  std::unique_ptr<nsdatabase, dbDeleter> db{new nsdatabase};
  std::unique_ptr<recordTable, tableDeleter> t;
  tstring fileUri;

  explicit filledTable(const std::string& database = "lib1")
  {
    // Shared by all fixtures of the program, so each case gets a file name of its own: t1, t2 and
    // so on.
    static int counter = 0;
    fileUri = uri(database, "t" + std::to_string(++counter));
    // A string of its own, because createTable is handed a pointer to writable characters.
    std::string spec = qlm::tests::idAndNameFileSpec(sizeof(record::name));
    static_assert(sizeof(record) == 4 + sizeof(record::name), "an id, then the name");
    db->createTable(&spec[0], static_cast<unsigned>(spec.size()), fileUri.c_str(), 0);
    BOOST_REQUIRE_EQUAL(db->stat(), 0);
    BOOST_REQUIRE(db->isUseOstrel());
    t.reset(new recordTable(db.get()));
    t->open(fileUri.c_str());
    BOOST_REQUIRE_EQUAL(t->stat(), 0);
    const char* names[] = {"ant", "bee", "cat", "dog", "eel", "fox", "gnu", "hen", "ibis", "jay"};
    // The names are in alphabetical order, so both keys sort the ten records alike.
    for (int i = 1; i <= 10; ++i) {
      t->set(i, names[(i - 1) % 10]);
      t->insert();
      BOOST_REQUIRE_EQUAL(t->stat(), 0);
    }
  }

  // Gives the id found, or the negated status if the read failed: a missing id gives -4. It leaves
  // key 0 selected and, on success, the record found as the current one.
  std::int32_t seekId(std::int32_t id)
  {
    t->setKeyNum(0);
    t->rec.id = id;
    t->seek();
    return t->stat() == 0 ? t->rec.id : -t->stat();
  }
};

}  // namespace

BOOST_FIXTURE_TEST_CASE(keyed_reads_find_their_records, filledTable)
{
  // The result is folded into one number as in seekId. Reading on from id 10 ends with status 9
  // and so expects -9.
  struct readCase {
    const char* name;
    std::int32_t start;  // 0: no positioning
    std::function<void(nstable&)> read;
    std::int32_t expected;  // negative: that status
  } const cases[] = {
      {"equal", 0, [](nstable& x) { static_cast<recordTable&>(x).rec.id = 5; x.seek(); }, 5},
      {"equal missing", 0, [](nstable& x) { static_cast<recordTable&>(x).rec.id = 99; x.seek(); }, -4},
      {"next", 5, [](nstable& x) { x.seekNext(); }, 6},
      {"previous", 5, [](nstable& x) { x.seekPrev(); }, 4},
      {"first", 0, [](nstable& x) { x.seekFirst(); }, 1},
      {"last", 0, [](nstable& x) { x.seekLast(); }, 10},
      {"after last", 10, [](nstable& x) { x.seekNext(); }, -9},
      {"greater or equal", 0, [](nstable& x) { static_cast<recordTable&>(x).rec.id = 5; x.seekGreater(true); }, 5},
      {"greater", 0, [](nstable& x) { static_cast<recordTable&>(x).rec.id = 5; x.seekGreater(false); }, 6},
      {"less or equal", 0, [](nstable& x) { static_cast<recordTable&>(x).rec.id = 5; x.seekLessThan(true); }, 5},
      {"less", 0, [](nstable& x) { static_cast<recordTable&>(x).rec.id = 5; x.seekLessThan(false); }, 4},
  };
  for (const readCase& c : cases) {
    BOOST_TEST_CONTEXT(c.name)
    {
      // Next and previous depend on the current record, so those rows are positioned first. The
      // other rows find their place from the key value or the end of the key.
      if (c.start != 0)
        BOOST_REQUIRE_EQUAL(seekId(c.start), c.start);
      t->setKeyNum(0);
      c.read(*t);
      BOOST_CHECK_EQUAL(t->stat() == 0 ? t->rec.id : -t->stat(), c.expected);
    }
  }
  // By the second key, whose values repeat nothing here.
  t->setKeyNum(1);
  // The id is set to 0, so the 6 checked below can only have come from the record read.
  t->set(0, "fox");
  t->seek();
  BOOST_CHECK_EQUAL(t->stat(), 0);
  BOOST_CHECK_EQUAL(int(t->rec.id), 6);
}

BOOST_FIXTURE_TEST_CASE(steps_bookmarks_and_percentages, filledTable)
{
  int seen = 0;
  for (t->stepFirst(); t->stat() == 0; t->stepNext())
    ++seen;
  // Status 9 shows that the loop stopped at the end of the file and not on some other error.
  BOOST_CHECK_EQUAL(t->stat(), 9);
  BOOST_CHECK_EQUAL(seen, 10);
  seen = 0;
  for (t->stepLast(); t->stat() == 0; t->stepPrev())
    ++seen;
  BOOST_CHECK_EQUAL(seen, 10);

  BOOST_REQUIRE_EQUAL(seekId(3), 3);
  const std::uint32_t mark = t->bookmark();
  BOOST_CHECK_EQUAL(t->stat(), 0);
  BOOST_CHECK_NE(mark, 0u);
  // Moves away from record 3, so that finding it again is the work of the bookmark.
  t->seekFirst();
  t->seekByBookmark(mark);
  BOOST_CHECK_EQUAL(t->stat(), 0);
  BOOST_CHECK_EQUAL(int(t->rec.id), 3);
  t->seekFirst();
  t->seekByBookmark();  // the stored one
  BOOST_CHECK_EQUAL(int(t->rec.id), 3);

  // Exact percentages are not assumed, only that they lie within 0 to 10000 and rise from the
  // first record to the last.
  BOOST_REQUIRE_EQUAL(seekId(1), 1);
  const int atFirst = t->getPercentage();
  BOOST_REQUIRE_EQUAL(seekId(10), 10);
  const int atLast = t->getPercentage();
  BOOST_CHECK_EQUAL(t->stat(), 0);
  BOOST_CHECK_GE(atFirst, 0);
  BOOST_CHECK_LE(atLast, 10000);
  BOOST_CHECK_LT(atFirst, atLast);
  t->seekByPercentage(0);
  BOOST_CHECK_EQUAL(t->stat(), 0);
  BOOST_CHECK_EQUAL(int(t->rec.id), 1);
  t->seekByPercentage(12000);  // clamped to the end
  BOOST_CHECK_EQUAL(t->stat(), 0);
  BOOST_CHECK_EQUAL(int(t->rec.id), 10);

  BOOST_CHECK_EQUAL(t->recordCount(false), 10u);
  BOOST_CHECK_EQUAL(t->recordLength(), sizeof(record));
}

BOOST_FIXTURE_TEST_CASE(updates_and_deletes, filledTable)
{
  // A plain update writes to the current record, so the record is read first. It is read again
  // afterwards to see what the file holds and not just what is in the buffer.
  BOOST_REQUIRE_EQUAL(seekId(4), 4);
  std::strcpy(t->rec.name, "doe");
  t->update();
  BOOST_CHECK_EQUAL(t->stat(), 0);
  BOOST_REQUIRE_EQUAL(seekId(4), 4);
  BOOST_CHECK_EQUAL(std::string(t->rec.name), "doe");

  BOOST_REQUIRE_EQUAL(seekId(5), 5);
  std::strcpy(t->rec.name, "elk");
  t->update(nstable::updateNoCurrencyChange);
  BOOST_CHECK_EQUAL(t->stat(), 0);

  // By key value, without reading the record first.
  t->set(6, "fly");
  t->setKeyNum(0);
  // The current record is still 5. The update must go to id 6, taken from the record buffer, and
  // leave 5 with "elk"; both are checked below.
  t->update(nstable::updateByKey);
  BOOST_CHECK_EQUAL(t->stat(), 0);
  BOOST_REQUIRE_EQUAL(seekId(5), 5);
  BOOST_CHECK_EQUAL(std::string(t->rec.name), "elk");
  BOOST_REQUIRE_EQUAL(seekId(6), 6);
  BOOST_CHECK_EQUAL(std::string(t->rec.name), "fly");

  BOOST_REQUIRE_EQUAL(seekId(2), 2);
  t->del();
  BOOST_CHECK_EQUAL(t->stat(), 0);
  BOOST_CHECK_EQUAL(seekId(2), -4);

  t->setKeyNum(0);
  // The id is enough here, since the delete by key uses nothing else of the record.
  t->rec.id = 7;
  t->del(nstable::inkey);
  BOOST_CHECK_EQUAL(t->stat(), 0);
  BOOST_CHECK_EQUAL(seekId(7), -4);
  t->setKeyNum(1);
  t->del(nstable::inkey);  // a key with duplicates names no single record
  BOOST_CHECK_EQUAL(t->stat(), 6);
  t->setKeyNum(0);
  // Ten records less ids 2 and 7 leave 8, so the delete refused on key 1 removed nothing.
  BOOST_CHECK_EQUAL(t->recordCount(false), 8u);
}

BOOST_FIXTURE_TEST_CASE(transactions_end_and_abort, filledTable)
{
  db->beginTrn();
  t->set(11, "kea");
  t->insert();
  BOOST_CHECK_EQUAL(t->stat(), 0);
  db->abortTrn();
  BOOST_CHECK_EQUAL(db->stat(), 0);
  // The insert itself succeeded, but the abort takes it back: id 11 is not found.
  BOOST_CHECK_EQUAL(seekId(11), -4);

  db->beginTrn(200);
  BOOST_CHECK_EQUAL(db->stat(), 0);
  t->set(12, "lynx");
  t->insert();
  // The refused close must leave the table usable, as the read of id 12 after the end of the
  // transaction shows.
  t->close();
  BOOST_CHECK_EQUAL(t->stat(), -4);  // not inside a transaction
  db->endTrn();
  BOOST_CHECK_EQUAL(db->stat(), 0);
  BOOST_CHECK_EQUAL(seekId(12), 12);
  BOOST_CHECK(nsdatabase::trnsactionFlushWaitStatus());
}

BOOST_FIXTURE_TEST_CASE(owner_names_guard_the_file, filledTable)
{
  t->setOwnerName(_T("secret"), 0);
  BOOST_REQUIRE_EQUAL(t->stat(), 0);
  // The name is asked for when the file is opened, so the table has to be closed and opened again
  // to see its effect.
  t->close();
  BOOST_REQUIRE_EQUAL(t->stat(), 0);
  t->open(fileUri.c_str());
  BOOST_CHECK_NE(t->stat(), 0);
  // A failed open leaves the table object usable, so the same object tries again with another
  // name.
  t->open(fileUri.c_str(), 0, _T("wrong"));
  BOOST_CHECK_EQUAL(t->stat(), 51);
  t->open(fileUri.c_str(), 0, _T("secret"));
  BOOST_REQUIRE_EQUAL(t->stat(), 0);
  t->clearOwnerName();
  BOOST_CHECK_EQUAL(t->stat(), 0);
  // Opening without a name works again, which shows that the name was removed from the file
  // itself.
  t->close();
  t->open(fileUri.c_str());
  BOOST_CHECK_EQUAL(t->stat(), 0);
}

BOOST_FIXTURE_TEST_CASE(files_are_dropped, filledTable)
{
  // The table gives up the file before it is dropped. Opening or dropping it afterwards gives
  // status 12.
  t->close();
  db->dropTable(fileUri.c_str());
  BOOST_CHECK_EQUAL(db->stat(), 0);
  t->open(fileUri.c_str());
  BOOST_CHECK_EQUAL(t->stat(), 12);
  db->dropTable(fileUri.c_str());
  BOOST_CHECK_EQUAL(db->stat(), 12);
}

BOOST_FIXTURE_TEST_CASE(connections_and_versions, filledTable,
                        *boost::unit_test::precondition(qlm::tests::onServerOnly))
{
  const std::string server = qlm::tests::databasePlace::instance().rootOf("");
  // Cuts the server's address at the question mark and puts the database name there. If there is
  // none, the name is added to the whole address.
  const auto database = [&server](const std::string& name) {
    return toText(server.substr(0, server.find('?')) + name);
  };
  std::unique_ptr<nsdatabase, dbDeleter> other(new nsdatabase);
  BOOST_CHECK(other->connect(database("").c_str(), true));
  BOOST_CHECK(other->isUseOstrel());
  // The server can be reached, but the database is not there: connect returns false and the status
  // tells why. "lib1" exists because the fixture has created its table in it.
  BOOST_CHECK(!other->connect(database("no_such_database").c_str()));
  BOOST_CHECK_EQUAL(other->stat(), 26049);
  BOOST_CHECK(other->connect(database("lib1").c_str()));
  BOOST_CHECK(other->disconnect(database("lib1").c_str()));

  std::unique_ptr<nsdatabase, dbDeleter> lost(new nsdatabase);
  BOOST_CHECK(!lost->connect(_T("nubo://127.0.0.1:1/lib1"), true));
  // Nothing is expected to listen on port 1, and either of the two statuses is accepted for the
  // failed connection.
  BOOST_CHECK(lost->stat() == 3103 || lost->stat() == 171);

  db->setUri(fileUri.c_str());
  nubo::btrVersions versions{};
  db->getBtrVersion(&versions, t->posblk());
  BOOST_CHECK_EQUAL(db->stat(), 0);
  BOOST_CHECK_EQUAL(versions.versions[0].moduleType, 'N');
  BOOST_CHECK_EQUAL(versions.versions[1].moduleType, 'M');
  BOOST_CHECK_EQUAL(versions.versions[2].moduleType, 'T');
  BOOST_CHECK_EQUAL(int(versions.versions[0].majorVersion), 1);
  BOOST_CHECK_EQUAL(int(versions.versions[0].minorVersion), 2);
}

BOOST_FIXTURE_TEST_CASE(locked_records_report_84_to_another_client, filledTable)
{
  // A record written in a transaction is locked until it ends; our engine
  // never waits, and the library does not retry on it.
  std::unique_ptr<nsdatabase, dbDeleter> otherDb(new nsdatabase);
  std::unique_ptr<recordTable, tableDeleter> other(new recordTable(otherDb.get()));
  other->open(fileUri.c_str());
  BOOST_REQUIRE_EQUAL(other->stat(), 0);
  // Only a "nubo://" name switches the object to the engine library's
  // waits; on a local path it keeps the waits it was made with.
  BOOST_CHECK_EQUAL(otherDb->lockWaitCount(), local() ? 10 : 0);

  db->beginTrn(200);
  BOOST_REQUIRE_EQUAL(seekId(5), 5);
  std::strcpy(t->rec.name, "emu");
  t->update();
  BOOST_REQUIRE_EQUAL(t->stat(), 0);

  other->setKeyNum(0);
  other->rec.id = 5;
  std::strcpy(other->rec.name, "owl");
  other->seek();
  // The lock may show up at the read or only at the update. Either way the last status must be 84.
  if (other->stat() == 0)
    other->update();
  BOOST_CHECK_EQUAL(other->stat(), 84);
  db->endTrn();
  other->rec.id = 5;
  other->seek();
  BOOST_CHECK_EQUAL(other->stat(), 0);
  // The first client's change is in the file, and nothing of the other client's attempt is.
  BOOST_CHECK_EQUAL(std::string(other->rec.name), "emu");
}
