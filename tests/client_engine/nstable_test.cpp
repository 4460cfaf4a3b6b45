// The table handle against fake libraries: what each operation sends, the
// retries of locked records, rights, open state and lifetimes.

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fake_access.h"

using qlm::db::protocol::nubo::client::nsdatabase;
using qlm::db::protocol::nubo::client::nstable;
using namespace qlm::tests;

namespace {

// A database object and one open table on the Btrieve fake.
struct openTable {
  // This is the creator's reference, given back in the destructor. The table holds a second one of
  // its own for as long as it lives.
  nsdatabase* db;
  testTable* table;

  explicit openTable(const _TCHAR* uri = _T("btrv://h/d?dbfile=t"))
  {
    clearFakes();
    db = new nsdatabase;
    table = new testTable(db);
    table->open(uri);
    BOOST_REQUIRE_EQUAL(table->stat(), 0);
    clearFakes();
  }
  // The table goes first and gives back its reference, so that the release of the database object
  // after it is the last one.
  ~openTable()
  {
    table->release();
    db->release();
    clearFakes();
  }
  fakeEngine& fake() { return db->isUseOstrel() ? *engineFake() : *btrieveFake(); }
  // At least one call must have been recorded. The reference points into the vector of calls, so a
  // further operation may leave it dangling; copy the call to keep it longer.
  const fakeCall& last() { return fake().calls.back(); }
};

// Gives the four bytes of a number as they lie in memory, to compare with a sent buffer or to fill
// a reply. On a little-endian machine 7 becomes 07 00 00 00.
std::string u32(std::uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

}  // namespace

BOOST_AUTO_TEST_SUITE(table_handle)

BOOST_AUTO_TEST_CASE(open_sends_uri_mode_and_owner_name)
{
  clearFakes();
  nsdatabase* db = new nsdatabase;
  testTable* t = new testTable(db);
  // One reference is the creator's and one the table's. The table counts as open for the database
  // from its construction, before any open is sent.
  BOOST_CHECK_EQUAL(db->refCount(), 2);
  BOOST_CHECK_EQUAL(db->openTableCount(), 1);
  fakeEngine& fake = *btrieveFake();

  // The open mode travels in the key number field, so a key number set beforehand shows whether
  // the call puts the table's own one back.
  t->setKeyNum(2);
  t->open(_T("btrv://h/d?dbfile=t"), -2, _T("0123456789"));
  BOOST_REQUIRE_EQUAL(fake.calls.size(), 1u);
  const fakeCall& call = fake.calls[0];
  BOOST_CHECK_EQUAL(call.operation, 0);
  BOOST_CHECK_EQUAL(call.keyNumber, -2);
  // The address has 19 characters, and the length of 20 takes in the terminating zero, which is
  // sent too. The owner name below follows the same rule: 10 characters make 11 bytes.
  BOOST_CHECK_EQUAL(call.key, std::string("btrv://h/d?dbfile=t", 20));
  BOOST_CHECK_EQUAL(call.dataLength, 11u);
  BOOST_CHECK_EQUAL(call.data, std::string("0123456789", 11));
  BOOST_CHECK(call.positionBlock == t->posblk());
  BOOST_CHECK(call.clientId == std::string(reinterpret_cast<const char*>(db->clientID()), 16));
  BOOST_CHECK(t->isOpen());
  BOOST_CHECK_EQUAL(t->keyNum(), 2);  // restored after the call
  BOOST_CHECK(t->data() == t->record);
  BOOST_CHECK_EQUAL(bytesOf(t->uri()), "btrv://h/d?dbfile=t");

  // An owner name of 11 bytes is refused before anything is sent.
  testTable* t2 = new testTable(db);
  t2->open(_T("btrv://h/d?dbfile=t"), 0, _T("0123456789A"));
  BOOST_CHECK_EQUAL(t2->stat(), -32);
  BOOST_CHECK_EQUAL(fake.calls.size(), 1u);
  BOOST_CHECK(!t2->isOpen());

#ifdef _UNICODE
  // Owner names go in the ANSI code page (932): five kanji are ten bytes.
  t2->open(_T("btrv://h/d?dbfile=t"), 0, L"\u65e5\u672c\u8a9e\u65e5\u672c");
  BOOST_CHECK_EQUAL(fake.calls.back().dataLength, 11u);
  BOOST_CHECK_EQUAL(fake.calls.back().data, std::string("\x93\xfa\x96\x7b\x8c\xea\x93\xfa\x96\x7b", 11));
  const std::size_t sent = fake.calls.size();
  // Six kanji are only six characters but twelve bytes in the code page, so the limit of ten has
  // to be applied after the conversion, not to the wide text.
  t2->open(_T("btrv://h/d?dbfile=t"), 0, L"\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e");
  BOOST_CHECK_EQUAL(t2->stat(), -32);
  BOOST_CHECK_EQUAL(fake.calls.size(), sent);
#endif

  // Local sharing shifts the mode by -64.
  db->setLocalSharing(true);
  t2->open(_T("btrv://h/d?dbfile=t"), -2);
  // The mode given is -2, and -2 - 64 = -66. With no owner name the data length is 0, so nothing
  // of the record buffer goes along.
  BOOST_CHECK_EQUAL(fake.calls.back().keyNumber, -66);
  BOOST_CHECK_EQUAL(fake.calls.back().dataLength, 0u);

  // A "nubo://" table switches its database object to the engine library.
  testTable* t3 = new testTable(db);
  // The local reference still names the Btrieve fake, so the calls after the switch are looked up
  // in the engine fake directly.
  t3->open(_T("nubo://h/d?dbfile=t"));
  BOOST_CHECK(db->isUseOstrel());
  BOOST_REQUIRE_EQUAL(engineFake()->calls.size(), 1u);
  BOOST_CHECK_EQUAL(engineFake()->calls[0].key, std::string("nubo://h/d?dbfile=t", 20));

  t3->release();
  t2->release();
  t->release();
  // Three tables were made and released, the refused one included, so only the creator's reference
  // is left. A failed open must not cost or leak a reference.
  BOOST_CHECK_EQUAL(db->refCount(), 1);
  BOOST_CHECK_EQUAL(db->openTableCount(), 0);
  db->release();
}

BOOST_AUTO_TEST_CASE(reads_send_their_operation_bias_and_key_length)
{
  openTable o;
  // One row per read method. The expected operation is the method's base code plus the bias passed
  // in: seekLast(400) gives 13 + 400 = 413, and stepNext(1700) gives 24 + 1700 = 1724.
  struct readCase {
    const char* name;
    std::function<void(nstable&)> read;
    int operation;
    int keyLength;  // -1: left as the previous call had it
  } const cases[] = {
      {"seek", [](nstable& t) { t.seek(); }, 5, 4},
      {"seek 200", [](nstable& t) { t.seek(200); }, 205, 4},
      {"seekFirst", [](nstable& t) { t.seekFirst(); }, 12, 1023},
      {"seekLast 400", [](nstable& t) { t.seekLast(400); }, 413, 1023},
      {"seekNext", [](nstable& t) { t.seekNext(); }, 6, 1023},
      {"seekPrev", [](nstable& t) { t.seekPrev(); }, 7, 1023},
      {"seekGreater or equal", [](nstable& t) { t.seekGreater(true); }, 9, 4},
      {"seekGreater", [](nstable& t) { t.seekGreater(false); }, 8, 4},
      {"seekLessThan or equal", [](nstable& t) { t.seekLessThan(true); }, 11, 4},
      {"seekLessThan", [](nstable& t) { t.seekLessThan(false, 200); }, 210, 4},
      {"stepFirst", [](nstable& t) { t.stepFirst(); }, 33, -1},
      {"stepLast", [](nstable& t) { t.stepLast(); }, 34, -1},
      {"stepNext", [](nstable& t) { t.stepNext(1700); }, 1724, -1},
      {"stepPrev", [](nstable& t) { t.stepPrev(); }, 35, -1},
  };
  // The step operations leave the key length alone, so their expected value is whatever the row
  // before sent. stepFirst follows seekLessThan and therefore shows 4. The order of the rows
  // matters: a step as first row would have no earlier length to compare with.
  int previousKeyLength = 0;
  for (const readCase& c : cases) {
    BOOST_TEST_CONTEXT(c.name)
    {
      const int readsBefore = o.table->reads;
      o.table->setKeyNum(3);
      c.read(*o.table);
      const fakeCall& call = o.last();
      BOOST_CHECK_EQUAL(call.operation, c.operation);
      BOOST_CHECK_EQUAL(call.keyNumber, 3);
      BOOST_CHECK_EQUAL(call.dataLength, 64u);
      BOOST_CHECK_EQUAL(call.keyLength, c.keyLength < 0 ? previousKeyLength : c.keyLength);
      BOOST_CHECK(call.positionBlock == o.table->posblk());
      // The counter goes up once for each successful read, which shows that the hook after reading
      // ran exactly once.
      BOOST_CHECK_EQUAL(o.table->reads, readsBefore + 1);
      previousKeyLength = call.keyLength;
    }
  }
  // A failed read does not take over the record.
  o.fake().reply(9);
  o.table->seekNext();
  BOOST_CHECK_EQUAL(o.table->stat(), 9);
  // The 14 rows each took over one record. The read answered with status 9 must add nothing, so
  // the total stays at the number of rows.
  BOOST_CHECK_EQUAL(o.table->reads, int(sizeof cases / sizeof cases[0]));
}

BOOST_AUTO_TEST_CASE(closed_tables_and_missing_rights_send_nothing)
{
  clearFakes();
  nsdatabase* db = new nsdatabase;
  testTable* t = new testTable(db);
  t->seekFirst();
  BOOST_CHECK_EQUAL(t->stat(), -3);
  // The table is still closed, yet the status changes from -3 to -7: for a read, missing rights
  // are reported ahead of the closed state. Insert has its own status, -6, while update and delete
  // share -5.
  t->setAccessRights(0);
  t->seekFirst();
  BOOST_CHECK_EQUAL(t->stat(), -7);
  t->insert();
  BOOST_CHECK_EQUAL(t->stat(), -6);
  t->update();
  BOOST_CHECK_EQUAL(t->stat(), -5);
  t->del();
  BOOST_CHECK_EQUAL(t->stat(), -5);
  // Rights given before the open survive it, so the insert on the open table is still refused with
  // -6.
  t->setAccessRights(nstable::rightRead);
  t->open(_T("btrv://h/d?dbfile=t"));
  BOOST_CHECK_EQUAL(t->stat(), 0);
  t->insert();
  BOOST_CHECK_EQUAL(t->stat(), -6);
  BOOST_CHECK_EQUAL(btrieveFake()->calls.size(), 1u);  // the open only
  t->release();
  db->release();
}

BOOST_AUTO_TEST_CASE(close_waits_for_the_transaction)
{
  openTable o;
  o.db->beginTrn();
  // Inside a transaction the close is refused with -4 and the table stays open. The caller has to
  // end the transaction and close again.
  o.table->close();
  BOOST_CHECK_EQUAL(o.table->stat(), -4);
  BOOST_CHECK(o.table->isOpen());
  o.db->endTrn();
  o.table->close();
  BOOST_CHECK_EQUAL(o.table->stat(), 0);
  BOOST_CHECK(!o.table->isOpen());
  BOOST_CHECK_EQUAL(o.last().operation, 1);
  const std::size_t calls = o.fake().calls.size();
  o.table->close();  // closed: nothing sent
  BOOST_CHECK_EQUAL(o.fake().calls.size(), calls);
}

BOOST_AUTO_TEST_CASE(writes_send_their_key_numbers_and_restore_them)
{
  openTable o;
  o.table->setKeyNum(1);
  // insert(true) sends -1 in place of key number 1 and puts 1 back afterwards. It returns 1 here,
  // while the insert answered with status 5 below returns 0.
  BOOST_CHECK_EQUAL(o.table->insert(true), 1);
  BOOST_CHECK_EQUAL(o.last().operation, 2);
  BOOST_CHECK_EQUAL(o.last().keyNumber, -1);
  BOOST_CHECK_EQUAL(o.last().keyLength, 1023);
  BOOST_CHECK_EQUAL(o.table->keyNum(), 1);
  BOOST_CHECK_EQUAL(o.table->writes, 1);
  BOOST_CHECK_EQUAL(o.table->reads, 1);  // the base hook takes the inserted record over

  // A queued reply answers the next call only; later calls get the default status again.
  o.fake().reply(5);
  BOOST_CHECK_EQUAL(o.table->insert(), 0);
  BOOST_CHECK_EQUAL(o.last().keyNumber, 1);
  BOOST_CHECK_EQUAL(o.table->stat(), 5);

  // This mode also sends -1 with the full key buffer length of 1023, whereas updateCurrent sends
  // the table's own key number and the length of the key value, 4.
  o.table->update(nstable::updateNoCurrencyChange);
  BOOST_CHECK_EQUAL(o.last().operation, 3);
  BOOST_CHECK_EQUAL(o.last().keyNumber, -1);
  BOOST_CHECK_EQUAL(o.last().keyLength, 1023);
  BOOST_CHECK_EQUAL(o.table->keyNum(), 1);
  o.table->update(nstable::updateCurrent);
  BOOST_CHECK_EQUAL(o.last().keyNumber, 1);
  BOOST_CHECK_EQUAL(o.last().keyLength, 4);
  // Update by key is an operation of the engine library only.
  o.table->update(nstable::updateByKey);
  // On this library the request falls back to the plain update, operation 3, instead of being
  // refused.
  BOOST_CHECK_EQUAL(o.last().operation, 3);

  // Delete by key on a Btrieve library positions first.
  o.fake().calls.clear();
  // The seek, operation 5, has to come before the delete, operation 4, because the delete acts on
  // the current record.
  o.table->del(nstable::inkey);
  BOOST_REQUIRE_EQUAL(o.fake().calls.size(), 2u);
  BOOST_CHECK_EQUAL(o.fake().calls[0].operation, 5);
  BOOST_CHECK_EQUAL(o.fake().calls[0].keyLength, 4);
  BOOST_CHECK_EQUAL(o.fake().calls[1].operation, 4);
  o.fake().calls.clear();
  // The seek finds nothing and the delete must not follow, or it would remove whatever record was
  // current before. The caller sees the status of the seek.
  o.fake().reply(4);
  o.table->del(nstable::inkey);
  BOOST_CHECK_EQUAL(o.fake().calls.size(), 1u);
  BOOST_CHECK_EQUAL(o.table->stat(), 4);
  o.table->del();
  BOOST_CHECK_EQUAL(o.last().operation, 4);
}

BOOST_AUTO_TEST_CASE(engine_library_writes_by_key)
{
  openTable o(_T("nubo://h/d?dbfile=t"));
  BOOST_REQUIRE(o.db->isUseOstrel());
  // The engine takes the key value with the write itself, so one call does the work: operation 70
  // for the update and 71 for the delete, with no seek ahead of them.
  o.table->update(nstable::updateByKey);
  BOOST_CHECK_EQUAL(o.last().operation, 70);
  BOOST_CHECK_EQUAL(o.last().keyLength, 4);
  o.table->del(nstable::inkey);
  BOOST_CHECK_EQUAL(o.last().operation, 71);
  const std::size_t calls = o.fake().calls.size();
  // A key that is not unique could match several records, so the delete is refused with status 6
  // before anything reaches the library.
  o.table->unique = false;
  o.table->del(nstable::inkey);
  BOOST_CHECK_EQUAL(o.table->stat(), 6);
  BOOST_CHECK_EQUAL(o.fake().calls.size(), calls);
}

BOOST_AUTO_TEST_CASE(locked_records_are_retried_by_the_database_settings)
{
  // The expected calls are the first attempt plus the retries: the default count of 10 gives 11
  // calls and a count of 3 gives 4. A count of zero or below leaves just the first attempt, as
  // does the engine library with its own setting.
  struct lockCase {
    const char* name;
    bool engine;
    short count;  // -2: leave the object's own setting
    short time;
    int calls;
  } const cases[] = {
      {"btrieve defaults", false, -2, 1, 11},
      {"no retries", false, 0, 1, 1},
      {"three retries", false, 3, 0, 4},
      {"negative count", false, -5, 0, 1},
      {"engine library", true, -2, -2, 1},
  };
  for (const lockCase& c : cases) {
    BOOST_TEST_CONTEXT(c.name)
    {
      // Each row gets a fresh database object, so settings changed by one row cannot reach the
      // next.
      openTable o(c.engine ? _T("nubo://h/d?dbfile=t") : _T("btrv://h/d?dbfile=t"));
      if (!c.engine) {
        BOOST_CHECK_EQUAL(o.db->lockWaitCount(), 10);
        BOOST_CHECK_EQUAL(o.db->lockWaitTime(), 100);
      }
      if (c.count != -2)
        o.db->setLockWaitCount(c.count);
      if (c.time != -2)
        o.db->setLockWaitTime(c.time);  // keeps the test quick; the count decides the calls
      // Both lock statuses take the same path. The default status answers each call, so the
      // retries run out and the last status stays on the table.
      for (std::int16_t status : {std::int16_t(84), std::int16_t(85)}) {
        o.fake().calls.clear();
        o.fake().defaultStatus = status;
        o.table->seekFirst();
        BOOST_CHECK_EQUAL(o.table->stat(), status);
        BOOST_CHECK_EQUAL(o.fake().calls.size(), std::size_t(c.calls));
      }
      // A lock that goes away on the way ends the retries.
      o.fake().calls.clear();
      o.fake().defaultStatus = 0;
      // Only the first call is answered with 84; the next one gets the default 0. A row that
      // retries therefore ends with status 0 after two calls, and a row without retries keeps 84
      // after one.
      o.fake().reply(84);
      o.table->seekFirst();
      BOOST_CHECK_EQUAL(o.table->stat(), c.calls > 1 ? 0 : 84);
      BOOST_CHECK_EQUAL(o.fake().calls.size(), c.calls > 1 ? 2u : 1u);
    }
  }
  // A negative wait time is no wait at all (not 65 seconds per retry).
  openTable o;
  // Taken as an unsigned 16-bit number, -1000 would be 64536 milliseconds. The count of 2 still
  // applies, giving three calls.
  o.db->setLockWaitTime(-1000);
  o.db->setLockWaitCount(2);
  o.fake().defaultStatus = 84;
  o.table->seekFirst();
  BOOST_CHECK_EQUAL(o.fake().calls.size(), 3u);
}

BOOST_AUTO_TEST_CASE(bookmarks_and_percentages)
{
  openTable o;
  // With writeData set, the fake copies the reply's data into the buffer it was called with, as a
  // library does when it returns a result.
  fakeReply position;
  position.writeData = true;
  position.data = u32(0x12345678);
  o.fake().replies.push_back(position);
  BOOST_CHECK_EQUAL(o.table->bookmark(), 0x12345678u);
  BOOST_CHECK_EQUAL(o.last().operation, 22);
  BOOST_CHECK_EQUAL(o.last().dataLength, 4u);
  // The position is fetched into a buffer of four bytes. The table's own data pointer has to be
  // back in place afterwards, or the next read would fill the wrong memory.
  BOOST_CHECK(o.table->data() == o.table->record);

  // Without an argument the position fetched last is used. It travels in the first four bytes of
  // the record buffer, while the length sent is that of the whole buffer, since the record comes
  // back in the same place.
  o.table->seekByBookmark();
  BOOST_CHECK_EQUAL(o.last().operation, 23);
  BOOST_CHECK_EQUAL(o.last().data.substr(0, 4), u32(0x12345678));
  BOOST_CHECK_EQUAL(o.last().dataLength, 64u);
  BOOST_CHECK_EQUAL(o.last().keyLength, 1023);

  // Too short a buffer: it grows when the owner can grow it, 11 times at most.
  o.table->growable = true;
  o.fake().calls.clear();
  // Two answers of 22 double the buffer twice, 64 to 128 to 256, and the third call succeeds. The
  // position must be in the buffer again for each attempt, because the library reads it from
  // there. The larger size is kept afterwards.
  o.fake().reply(22);
  o.fake().reply(22);
  o.table->seekByBookmark(7, 200);
  BOOST_REQUIRE_EQUAL(o.fake().calls.size(), 3u);
  BOOST_CHECK_EQUAL(o.fake().calls[0].operation, 223);
  BOOST_CHECK_EQUAL(o.fake().calls[1].dataLength, 128u);
  BOOST_CHECK_EQUAL(o.fake().calls[2].dataLength, 256u);
  BOOST_CHECK_EQUAL(o.fake().calls[2].data.substr(0, 4), u32(7));
  BOOST_CHECK_EQUAL(o.table->buflen(), 256u);
  BOOST_CHECK_EQUAL(o.table->stat(), 0);
  o.fake().calls.clear();
  o.fake().defaultStatus = 22;
  o.table->seekByBookmark(7);
  // The first call and 11 retries make 12. The limit keeps a library that goes on answering 22
  // from growing the buffer without end.
  BOOST_CHECK_EQUAL(o.fake().calls.size(), 12u);
  BOOST_CHECK_EQUAL(o.table->stat(), 22);
  o.fake().defaultStatus = 0;
  o.table->growable = false;
  o.fake().calls.clear();
  o.fake().reply(22);
  o.table->seekByBookmark(7);
  BOOST_CHECK_EQUAL(o.fake().calls.size(), 1u);  // a buffer that cannot grow
  BOOST_CHECK_EQUAL(o.table->stat(), 22);

  fakeReply percent;
  percent.writeData = true;
  // The reply has a bit set above the lower 16, and the result is 0x1234: only the low half counts
  // as the percentage.
  percent.data = u32(0x00011234);
  o.fake().replies.push_back(percent);
  o.table->setKeyNum(2);
  BOOST_CHECK_EQUAL(o.table->getPercentage(), 0x1234);
  BOOST_CHECK_EQUAL(o.last().operation, 45);
  BOOST_CHECK_EQUAL(o.last().keyNumber, 2);
  // With a position given, key number -1 is sent and the position goes as data. The table's key
  // number, 2, is put back after the call.
  o.table->getPercentage(99);
  BOOST_CHECK_EQUAL(o.last().keyNumber, -1);
  BOOST_CHECK_EQUAL(o.last().data, u32(99));
  BOOST_CHECK_EQUAL(o.table->keyNum(), 2);

  // Values outside 0 to 10000 are pulled to the nearer end before they are sent: 12000 becomes
  // 10000 and -5 becomes 0.
  struct clampCase {
    int given;
    std::uint32_t sent;
  } const clamps[] = {{12000, 10000}, {-5, 0}, {5000, 5000}};
  for (const clampCase& c : clamps) {
    o.table->seekByPercentage(c.given);
    BOOST_CHECK_EQUAL(o.last().operation, 44);
    BOOST_CHECK_EQUAL(o.last().data.substr(0, 4), u32(c.sent));
  }
}

BOOST_AUTO_TEST_CASE(owner_names_indexes_unlock_and_statistics)
{
  openTable o;
  o.table->setKeyNum(4);
  o.table->setOwnerName(_T("secret"), 3);
  // A copy, because the calls made further down may move the recorded ones.
  const fakeCall owner = o.last();
  BOOST_CHECK_EQUAL(owner.operation, 29);
  BOOST_CHECK_EQUAL(owner.keyNumber, 3);
  // The name goes out twice, as key and as data, each with its terminating zero: 6 + 1 = 7 bytes.
  // The data comes from a separate buffer, so the record in the table's own buffer is not
  // overwritten.
  BOOST_CHECK_EQUAL(owner.key, std::string("secret", 7));
  BOOST_CHECK_EQUAL(owner.data, std::string("secret", 7));
  BOOST_CHECK(owner.dataBuffer != o.table->record);
  BOOST_CHECK_EQUAL(o.table->keyNum(), 4);
  BOOST_CHECK(o.table->data() == o.table->record);
  const std::size_t calls = o.fake().calls.size();
  o.table->setOwnerName(_T("0123456789A"));
  BOOST_CHECK_EQUAL(o.table->stat(), -32);
  BOOST_CHECK_EQUAL(o.fake().calls.size(), calls);
  o.table->clearOwnerName();
  BOOST_CHECK_EQUAL(o.last().operation, 30);

  o.table->createIndex(true);
  BOOST_CHECK_EQUAL(o.last().operation, 31);
  // The flag lowers the key number by 128, so 4 is sent as -124. The table itself keeps 4.
  BOOST_CHECK_EQUAL(o.last().keyNumber, 4 - 128);
  BOOST_CHECK_EQUAL(o.table->keyNum(), 4);
  o.table->dropIndex(false);
  BOOST_CHECK_EQUAL(o.last().operation, 32);
  BOOST_CHECK_EQUAL(o.last().keyNumber, 4);

  o.table->setKeyNum(-1);
  o.table->unlock(0xABCD);
  BOOST_CHECK_EQUAL(o.last().operation, 27);
  BOOST_CHECK_EQUAL(o.last().data, u32(0xABCD));
  o.table->setKeyNum(0);

  fakeReply stats;
  stats.writeData = true;
  // The reply starts with the record length, 2c 01 or 300 in little-endian order, and has the
  // record count at offset 6. The two queries below each read one of these fields.
  stats.data = std::string("\x2c\x01\0\0\0\0", 6) + u32(20001);
  o.fake().replies.push_back(stats);
  BOOST_CHECK_EQUAL(o.table->recordCount(false), 20001u);
  BOOST_CHECK_EQUAL(o.last().operation, 15);
  BOOST_CHECK_EQUAL(o.last().keyNumber, 0);
  BOOST_CHECK_EQUAL(o.last().keyLength, 255);
  BOOST_CHECK_EQUAL(o.last().dataLength, 1920u);
  // The reply is queued again because each one serves a single call.
  o.fake().replies.push_back(stats);
  BOOST_CHECK_EQUAL(o.table->recordLength(), 300);
  BOOST_CHECK_EQUAL(o.last().keyNumber, 1);
  // A failed query gives length 0, not a value left over from the successful one before. The key
  // number used for the query is put back in this case too.
  o.fake().reply(3);
  BOOST_CHECK_EQUAL(o.table->recordLength(), 0);
  BOOST_CHECK_EQUAL(o.table->keyNum(), 0);
}

BOOST_AUTO_TEST_CASE(fifty_first_table_has_no_database)
{
  clearFakes();
  nsdatabase* db = new nsdatabase;
  std::vector<testTable*> tables;
  for (int i = 0; i < nsdatabase::maxtables; ++i)
    tables.push_back(new testTable(db));
  // Fifty tables and the creator hold one reference each.
  BOOST_CHECK_EQUAL(db->refCount(), 51);
  // The table object is still created, but with no database and status -16. Its open sends
  // nothing, and its release must not take a reference from a database it never joined.
  testTable* extra = new testTable(db);
  BOOST_CHECK_EQUAL(extra->stat(), -16);
  BOOST_CHECK(extra->nsdb() == nullptr);
  extra->open(_T("btrv://h/d?dbfile=t"));
  BOOST_CHECK_EQUAL(extra->stat(), -16);
  BOOST_CHECK(btrieveFake()->calls.empty());
  extra->release();
  BOOST_CHECK_EQUAL(db->refCount(), 51);
  for (testTable* t : tables)
    t->release();
  BOOST_CHECK_EQUAL(db->refCount(), 1);
  db->release();
}

BOOST_AUTO_TEST_CASE(deleting_the_database_destroys_its_tables)
{
  clearFakes();
  // The database object's last reference is held by its tables: its delete
  // destroys them, and their releases must not delete it a second time.
  nsdatabase* db = new nsdatabase;
  testTable* shared = new testTable(db);
  // A shared table is left out of the count of open tables and survives the reset: three tables
  // exist, but the count below is 2.
  shared->setShared();
  // The pointer is not kept, because the reset destroys this table.
  new testTable(db);
  testTable* open = new testTable(db);
  open->open(_T("btrv://h/d?dbfile=t"));
  BOOST_CHECK_EQUAL(db->openTableCount(), 2);
  db->reset();
  BOOST_CHECK_EQUAL(db->openTableCount(), 0);
  BOOST_CHECK_EQUAL(db->refCount(), 2);  // the program's and the shared table's
  const std::vector<fakeCall>& calls = btrieveFake()->calls;
  // The order counts: the open table is closed first, and operations 28 and 25 follow once no
  // table needs the library.
  BOOST_CHECK_EQUAL(calls[calls.size() - 3].operation, 1);  // the open table closed
  BOOST_CHECK_EQUAL(calls[calls.size() - 2].operation, 28);
  BOOST_CHECK_EQUAL(calls[calls.size() - 1].operation, 25);

  testTable* last = new testTable(db);
  db->release();
  // The order of releases decides who ends the database object. With the program's and the shared
  // table's references gone, the remaining table keeps it alive for the check below.
  shared->release();  // one reference left: the table's
  BOOST_CHECK_EQUAL(db->refCount(), 1);
  last->release();    // deletes the database object, which finds nothing left to destroy
}

BOOST_AUTO_TEST_CASE(uri_parts)
{
  struct uriCase {
    const _TCHAR* uri;
    const char* directory;
    const char* file;
  } const cases[] = {
      {_T("nubo://host/db?dbfile=test.bdf"), "nubo://host/db?dbfile=", "test.bdf"},
      {_T("nubo://host/db?dbfile="), "nubo://host/db?dbfile=", ""},
      {_T("/data/db/file.dat"), "/data/db", "file.dat"},
      {_T("\\data\\db\\file.dat"), "/data/db", "file.dat"},
      {_T("btrv://host/db/a"), "btrv://host/db", "a"},
  };
  for (const uriCase& c : cases) {
    BOOST_TEST_CONTEXT(bytesOf(c.uri))
    {
      _TCHAR out[260];
      // When the address has "dbfile=", the directory part runs up to and including it. Otherwise
      // it ends before the last separator, and backslashes come out as slashes. The file name is
      // what follows, which may be empty.
      BOOST_CHECK_EQUAL(bytesOf(nstable::getDirURI(c.uri, out)), c.directory);
      BOOST_CHECK_EQUAL(bytesOf(nstable::getFileName(c.uri, out)), c.file);
    }
  }
  _TCHAR out[260];
  // Without a separator the whole text is the file name.
  BOOST_CHECK_EQUAL(bytesOf(nstable::getFileName(_T("plain"), out)), "plain");
  // A directory counts as existing too.
  BOOST_CHECK(nstable::existsFile(_T("/tmp")));
  BOOST_CHECK(!nstable::existsFile(_T("/no/such/thing")));
}

BOOST_AUTO_TEST_SUITE_END()
