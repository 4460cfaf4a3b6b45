// The database client against fake libraries: what it sends for each of its
// operations, its client id and slots, binding and switching, and reset.

#include <boost/test/unit_test.hpp>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_access.h"
#include "qlm/platform/message_box.h"

using qlm::db::protocol::nubo::client::nsdatabase;
using qlm::db::protocol::nubo::client::registEnginsPtr;
using namespace qlm::tests;

namespace {

// Deletes through the virtual destructor, as the database object's owner does.
struct dbDeleter {
  void operator()(nsdatabase* db) const { db->release(); }
};
// Releases at scope end, so a failed BOOST_REQUIRE does not leave a slot taken for the cases that
// follow.
typedef std::unique_ptr<nsdatabase, dbDeleter> dbPtr;

// The fakes' records and the message box answer are shared by the whole process, so they are reset
// on both sides of each case. btrieve() and engine() dereference the lookup: call them only after
// an nsdatabase has been constructed.
struct fakes {
  fakes() { clearFakes(); qlm::platform::setMessageBoxAnswer(qlm::platform::idOk); }
  ~fakes() { clearFakes(); qlm::platform::setMessageBoxAnswer(qlm::platform::idOk); }
  fakeEngine& btrieve() { return *btrieveFake(); }
  fakeEngine& engine() { return *engineFake(); }
};

// The slot is stored low byte first: bytes 5 and 1 would give 5 + 256 = 261.
std::uint16_t slotOf(const nsdatabase& db)
{
  const unsigned char* id = db.clientID();
  return static_cast<std::uint16_t>(id[14] | (id[15] << 8));
}

}  // namespace

BOOST_AUTO_TEST_SUITE(database_client)

// Runs first: nothing in this process has ended a transaction yet.
BOOST_FIXTURE_TEST_CASE(flush_wait_follows_the_last_transaction_end, fakes)
{
  // The flag is static: it belongs to the process and not to one object, so an earlier endTrn
  // anywhere would break this check.
  BOOST_CHECK(!nsdatabase::trnsactionFlushWaitStatus());
  dbPtr db(new nsdatabase);
  db->beginTrn();
  BOOST_CHECK(!nsdatabase::trnsactionFlushWaitStatus());
  db->endTrn();
  BOOST_CHECK(nsdatabase::trnsactionFlushWaitStatus());
}

BOOST_FIXTURE_TEST_CASE(binds_the_btrieve_library_first, fakes)
{
  // Holds both when this is the first case to load the fake and when earlier cases already did.
  BOOST_REQUIRE(btrieveFake() == nullptr || btrieveEntry() != nullptr);
  dbPtr db(new nsdatabase);
  BOOST_REQUIRE(btrieveFake() != nullptr);
  BOOST_REQUIRE(engineFake() != nullptr);
  BOOST_CHECK_EQUAL(db->stat(), 0);
  // The bound function pointer is compared with the library's own symbol, which proves which
  // library is in use.
  BOOST_CHECK(reinterpret_cast<void*>(db->btrvFunc()) == btrieveEntry());
  BOOST_CHECK(!db->isUseOstrel());
  BOOST_CHECK(!db->uriMode());
  // These are the waits under the Btrieve library; switching to the engine library below sets both
  // to 0.
  BOOST_CHECK_EQUAL(db->lockWaitCount(), 10);
  BOOST_CHECK_EQUAL(db->lockWaitTime(), 100);
  // The engine library is known: no version probe, long file names on.
  BOOST_CHECK(db->useLongFilename());
  // Construction alone must not have sent anything, a version probe included.
  BOOST_CHECK(btrieve().calls.empty());
  BOOST_CHECK_EQUAL(db->refCount(), 1);
  BOOST_CHECK_EQUAL(db->openTableCount(), 0);

  // A "nubo://" name switches to the engine library for good.
  BOOST_CHECK(db->setUseOstrel());
  BOOST_CHECK(reinterpret_cast<void*>(db->btrvFunc()) == engineEntry());
  BOOST_CHECK(db->isUseOstrel());
  BOOST_CHECK(db->uriMode());
  BOOST_CHECK_EQUAL(db->lockWaitCount(), 0);
  BOOST_CHECK_EQUAL(db->lockWaitTime(), 0);
}

BOOST_FIXTURE_TEST_CASE(client_ids_carry_distinct_slots, fakes)
{
  // Keeps every object alive, so no slot is reused while the table fills up.
  std::vector<dbPtr> live;
  for (int i = 0; i < nsdatabase::maxtables; ++i) {
    live.emplace_back(new nsdatabase);
    BOOST_REQUIRE_EQUAL(live.back()->stat(), 0);
  }
  std::vector<bool> seen(nsdatabase::maxtables, false);
  for (const dbPtr& db : live) {
    const unsigned char* id = db->clientID();
    // The 16-byte id is twelve zero bytes, 'G', 'X' and the two-byte slot.
    for (int i = 0; i < 12; ++i)
      BOOST_CHECK_EQUAL(id[i], 0);
    BOOST_CHECK_EQUAL(id[12], 'G');
    BOOST_CHECK_EQUAL(id[13], 'X');
    const std::uint16_t slot = slotOf(*db);
    BOOST_REQUIRE_LT(slot, nsdatabase::maxtables);
    // As many objects as slots, each in range and none repeated, means the table is now full.
    BOOST_CHECK(!seen[slot]);
    seen[slot] = true;
  }

  // The 51st holds no slot, and its id is none a live object could have.
  dbPtr extra(new nsdatabase);
  BOOST_CHECK_EQUAL(extra->stat(), -1);
  BOOST_CHECK_GE(slotOf(*extra), nsdatabase::maxtables);
  dbPtr extra2(new nsdatabase);
  // Two objects without a slot must still differ from each other, or the engine would take them
  // for one client.
  BOOST_CHECK_NE(slotOf(*extra), slotOf(*extra2));
  // Both slotless objects are gone before a slot is freed, so only the next object can take it.
  extra.reset();
  extra2.reset();

  // A freed slot, slot 0 included, serves the next object.
  for (dbPtr& db : live) {
    // The slot is looked up and not assumed to belong to the first object in the vector.
    if (slotOf(*db) == 0) {
      db.reset();
      break;
    }
  }
  dbPtr next(new nsdatabase);
  BOOST_CHECK_EQUAL(next->stat(), 0);
  // Slot 0 is the only free one, so the new object must get exactly that number.
  BOOST_CHECK_EQUAL(slotOf(*next), 0);
}

BOOST_FIXTURE_TEST_CASE(threads_creating_objects_at_once_get_distinct_ids, fakes)
{
  // Objects are created and destroyed by several threads at once; at the
  // end every live object still holds its own slot.
  const int threadCount = 8;
  // At most 8 * 5 = 40 objects live at once, below the 50 slots, so a construction that finds no
  // slot here is an error.
  const int perThread = 5;
  std::vector<std::vector<nsdatabase*>> made(threadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < threadCount; ++t) {
    threads.emplace_back([&made, t]() {
      // Nineteen rounds create and release to stir the table; the objects of the twentieth are
      // kept for the check.
      for (int round = 0; round < 20; ++round) {
        std::vector<nsdatabase*> mine;
        for (int i = 0; i < perThread; ++i)
          mine.push_back(new nsdatabase);
        if (round < 19) {
          for (nsdatabase* db : mine)
            db->release();
        } else {
          // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
          made[t] = mine;
        }
      }
    });
  }
  // The checks wait for every thread to end, so they see finished objects and run on one thread.
  for (std::thread& thread : threads)
    thread.join();
  std::vector<bool> seen(nsdatabase::maxtables, false);
  for (const std::vector<nsdatabase*>& mine : made) {
    for (nsdatabase* db : mine) {
      BOOST_CHECK_EQUAL(db->stat(), 0);
      const std::uint16_t slot = slotOf(*db);
      BOOST_REQUIRE_LT(slot, nsdatabase::maxtables);
      BOOST_CHECK(!seen[slot]);
      seen[slot] = true;
    }
  }
  for (const std::vector<nsdatabase*>& mine : made)
    for (nsdatabase* db : mine)
      db->release();
}

namespace {
// Two slot tables with their getters, used in place of the library's own. Static storage starts
// them as all null, which means free.
nsdatabase* hostSlots[nsdatabase::maxtables];
nsdatabase** hostGetter() { return hostSlots; }
nsdatabase* ownSlots[nsdatabase::maxtables];
nsdatabase** ownGetter() { return ownSlots; }
}  // namespace

BOOST_FIXTURE_TEST_CASE(objects_free_their_slot_where_they_took_it, fakes)
{
  // The getter registered at construction decides which table the object enters.
  registEnginsPtr(ownGetter);
  dbPtr before(new nsdatabase);
  BOOST_CHECK(ownSlots[slotOf(*before)] == before.get());

  // From here on new objects go to the other table, while the first object keeps its place in the
  // old one.
  registEnginsPtr(hostGetter);
  dbPtr after(new nsdatabase);
  BOOST_CHECK(hostSlots[slotOf(*after)] == after.get());
  // The host's table may hold the same number for someone else.
  nsdatabase* const foreign = reinterpret_cast<nsdatabase*>(&hostSlots);
  const std::uint16_t beforeSlot = slotOf(*before);
  // The marker is only compared, not used as an object. If both objects drew the same number, the
  // entry already belongs to the second one and is left alone.
  if (hostSlots[beforeSlot] == nullptr)
    hostSlots[beforeSlot] = foreign;

  // Releasing must clear the entry in the table the object came from. Clearing by number in the
  // current table would wipe out someone else's entry.
  before.reset();
  BOOST_CHECK(ownSlots[beforeSlot] == nullptr);
  BOOST_CHECK(hostSlots[beforeSlot] == foreign || hostSlots[beforeSlot] == after.get());
  // The marker has to go before the last loop, which expects every host entry to be null.
  if (hostSlots[beforeSlot] == foreign)
    hostSlots[beforeSlot] = nullptr;
  after.reset();
  registEnginsPtr(nullptr);  // back to the library's own table
  for (nsdatabase* slot : hostSlots)
    BOOST_CHECK(slot == nullptr);
}

BOOST_FIXTURE_TEST_CASE(transactions_nest_by_count, fakes)
{
  dbPtr db(new nsdatabase);
  // The argument is added to operation 19, so 1700 is sent as 1719.
  db->beginTrn(1700);
  // A nested begin only raises the count; nothing goes to the library.
  db->beginTrn(1700);
  BOOST_CHECK_EQUAL(db->enableTrn(), 2);
  db->endTrn();
  db->endTrn();
  db->endTrn();  // one too many: nothing sent
  BOOST_CHECK_EQUAL(db->enableTrn(), 0);
  // Five calls on the object send two operations: the first begin and the end that brings the
  // count back to 0.
  BOOST_REQUIRE_EQUAL(btrieve().calls.size(), 2u);
  BOOST_CHECK_EQUAL(btrieve().calls[0].operation, 1719);
  BOOST_CHECK_EQUAL(btrieve().calls[1].operation, 20);
  // A transaction belongs to the client and not to a table, so only the client id identifies it
  // and no position block is passed.
  for (const fakeCall& call : btrieve().calls) {
    BOOST_CHECK(!call.positionBlockGiven);
    BOOST_CHECK_EQUAL(call.keyNumber, 0);
    BOOST_CHECK_EQUAL(call.keyLength, 0);
    BOOST_CHECK(call.clientId == std::string(reinterpret_cast<const char*>(db->clientID()), 16));
  }

  // A failed begin leaves no transaction open; an abort ends every level.
  btrieve().reply(3);
  db->beginTrn(200);
  BOOST_CHECK_EQUAL(db->stat(), 3);
  // Had the failed begin been counted, the next one would be taken for a nested begin and would
  // not be sent.
  BOOST_CHECK_EQUAL(db->enableTrn(), 0);
  db->beginTrn(400);
  // This is the second level, so it sends nothing. The later calls are 219 for the failed begin,
  // 419 for the next, and a single 21 for the abort of both levels.
  db->beginTrn();
  db->abortTrn();
  BOOST_CHECK_EQUAL(db->enableTrn(), 0);
  BOOST_REQUIRE_EQUAL(btrieve().calls.size(), 5u);
  BOOST_CHECK_EQUAL(btrieve().calls[2].operation, 219);
  BOOST_CHECK_EQUAL(btrieve().calls[3].operation, 419);
  BOOST_CHECK_EQUAL(btrieve().calls[4].operation, 21);
}

BOOST_FIXTURE_TEST_CASE(snapshots_nest_by_count, fakes)
{
  dbPtr db(new nsdatabase);
  db->beginSnapshot();
  db->beginSnapshot();
  db->endSnapshot();
  db->endSnapshot();
  db->endSnapshot();  // unmatched: ignored, so the next begin still reaches the engine
  db->beginSnapshot();
  db->endSnapshot();
  std::vector<int> operations;
  for (const fakeCall& call : btrieve().calls)
    operations.push_back(call.operation);
  // Seven calls on the object come down to two begin and end pairs: the nested pair and the
  // unmatched end send nothing.
  const std::vector<int> expected{88, 89, 88, 89};
  BOOST_CHECK_EQUAL_COLLECTIONS(operations.begin(), operations.end(), expected.begin(), expected.end());
}

BOOST_FIXTURE_TEST_CASE(connect_and_disconnect_send_the_uri_with_its_terminator, fakes)
{
  dbPtr db(new nsdatabase);
  // The text has 14 characters, so with the terminator the key length is 15.
  const _TCHAR* uri = _T("btrv://host/db");
  BOOST_CHECK(db->connect(uri, true));
  BOOST_CHECK(db->connect(uri, false));
  BOOST_CHECK(db->disconnect(uri));
  btrieve().reply(3103);
  BOOST_CHECK(!db->connect(uri));
  BOOST_CHECK_EQUAL(db->stat(), 3103);
  BOOST_REQUIRE_EQUAL(btrieve().calls.size(), 4u);
  // The key number tells the requests apart: 3 and 0 for a connect with true and false, 1 for the
  // disconnect, and 0 again for the last connect, which leaves the second argument out.
  const int keys[] = {3, 0, 1, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    const fakeCall& call = btrieve().calls[i];
    BOOST_CHECK_EQUAL(call.operation, 78);
    BOOST_CHECK_EQUAL(call.keyNumber, keys[i]);
    BOOST_CHECK(!call.positionBlockGiven);
    BOOST_CHECK_EQUAL(call.dataLength, 0u);
    BOOST_CHECK_EQUAL(call.keyLength, 15);
    BOOST_CHECK(call.key == std::string("btrv://host/db", 15));  // terminator included
  }
  // Three successes and a failure with this scheme have left the Btrieve library bound.
  BOOST_CHECK(!db->isUseOstrel());

  // A "nubo://" URI goes to the engine library, in UTF-8 there.
  BOOST_CHECK(db->connect(_T("nubo://h\u00e9/db"), true));
  BOOST_REQUIRE_EQUAL(engine().calls.size(), 1u);
  BOOST_CHECK(db->isUseOstrel());
#ifdef _UNICODE
  // The accented letter takes two bytes in UTF-8, so the key is 13 bytes and the terminator, 14 in
  // all.
  BOOST_CHECK(engine().calls[0].key == std::string("nubo://h\xc3\xa9/db", 14));
#endif
}

BOOST_FIXTURE_TEST_CASE(file_operations_send_paths_and_modes, fakes)
{
  dbPtr db(new nsdatabase);
  // The whole array is expected as the data of the create call, zero bytes included.
  char spec[32] = {1, 2, 3};
  db->createTable(spec, sizeof spec, _T("btrv://h/d?dbfile=a"), -1);
  db->dropTable(_T("btrv://h/d?dbfile=a"));
  db->rename(_T("btrv://h/d?dbfile=a"), _T("btrv://h/d?dbfile=bb"));
  db->swapTablename(_T("btrv://h/d?dbfile=a"), _T("btrv://h/d?dbfile=bb"));
  BOOST_REQUIRE_EQUAL(btrieve().calls.size(), 4u);
  const std::string a = "btrv://h/d?dbfile=a";
  const std::string b = "btrv://h/d?dbfile=bb";
  // The four operations share operation 14 and differ by key number. Rename and swap send the
  // second name as the key and the first as data. Only the drop counts the terminator, so the same
  // path has length 19 in the create and 20 in the drop.
  struct expectation {
    int keyNumber;
    std::string key;
    std::string data;
  } const expected[] = {
      {-1, a, std::string(spec, sizeof spec)},
      {-128, a + std::string(1, '\0'), ""},
      {-127, b, a},
      {-126, b, a},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    const fakeCall& call = btrieve().calls[i];
    BOOST_TEST_CONTEXT("call " << i)
    {
      BOOST_CHECK_EQUAL(call.operation, 14);
      // None of these calls works on an open table, so the position block is present but all zero.
      BOOST_CHECK(call.positionBlockGiven && call.positionBlockZero);
      BOOST_CHECK_EQUAL(call.keyNumber, expected[i].keyNumber);
      BOOST_CHECK_EQUAL(call.key, expected[i].key);
      BOOST_CHECK_EQUAL(call.keyLength, expected[i].key.size());
      BOOST_CHECK_EQUAL(call.data, expected[i].data);
    }
  }

  // A path the one-byte key length cannot carry is refused, never cut.
  btrieve().clear();
  // The fixed part is 18 characters, so the path has 258 bytes, more than the 255 that one byte
  // can express.
  const std::basic_string<_TCHAR> longPath = _T("btrv://h/d?dbfile=") + std::basic_string<_TCHAR>(240, _T('x'));
  db->createTable(spec, sizeof spec, longPath.c_str(), 0);
  BOOST_CHECK_EQUAL(db->stat(), 11);
  db->dropTable(longPath.c_str());
  BOOST_CHECK_EQUAL(db->stat(), 11);
  // The old name is refused too, although it travels as data and not as the key.
  db->rename(longPath.c_str(), _T("btrv://h/d?dbfile=x"));
  BOOST_CHECK_EQUAL(db->stat(), 11);
  BOOST_CHECK(btrieve().calls.empty());
  // The longest path a drop can carry: one more character would leave no room for the terminator.
  const std::basic_string<_TCHAR> fits = _T("btrv://h/d?dbfile=") + std::basic_string<_TCHAR>(236, _T('x'));
  db->dropTable(fits.c_str());  // 254 bytes and the terminator: 255
  BOOST_REQUIRE_EQUAL(btrieve().calls.size(), 1u);
  BOOST_CHECK_EQUAL(btrieve().calls[0].keyLength, 255);

  // A "nubo://" drop switches to the engine library.
  db->dropTable(_T("nubo://h/d?dbfile=a"));
  BOOST_CHECK_EQUAL(engine().calls.size(), 1u);
  BOOST_CHECK(db->isUseOstrel());
}

BOOST_FIXTURE_TEST_CASE(directory_reply_is_bounded_and_terminated, fakes)
{
  dbPtr db(new nsdatabase);
  fakeReply full;
  full.writeKey = true;
  // Fills the 128-byte key buffer completely, so a reader that trusts the reply to end itself
  // would run past it.
  full.key = std::string(128, 'd');  // no terminator at all
  btrieve().replies.push_back(full);
  _TCHAR buf[300];
  db->readDatabaseDirectory(buf, 200);
  BOOST_REQUIRE_EQUAL(btrieve().calls.size(), 1u);
  BOOST_CHECK_EQUAL(btrieve().calls[0].operation, 18);
  BOOST_CHECK_EQUAL(btrieve().calls[0].keyLength, 128);
  // The caller allowed 200, but the last of the 128 bytes is given up for the terminator, which
  // leaves 127.
  BOOST_CHECK_EQUAL(qlm::platform::textLength(buf), 127u);

  fakeReply shortText;
  shortText.writeKey = true;
  shortText.key = std::string("/data/dir", 10);
  btrieve().replies.push_back(shortText);
  // The size counts the terminator: 5 leaves room for four characters, "/dat".
  db->readDatabaseDirectory(buf, 5);
  BOOST_CHECK_EQUAL(bytesOf(buf), "/dat");

  // A failed call leaves an empty text, not the caller's old bytes.
  btrieve().reply(3);
  db->readDatabaseDirectory(buf, 200);
  BOOST_CHECK_EQUAL(buf[0], 0);
}

BOOST_FIXTURE_TEST_CASE(version_entries_follow_the_uri, fakes)
{
  dbPtr db(new nsdatabase);
  // Two entries from a server: the third repeats the second, module 'F'.
  fakeReply two;
  two.writeData = true;
  // Two entries of five bytes, each ending in its module letter.
  two.data = std::string("\x07\x00\x00\x00N\x0a\x00\x02\x00M", 10);
  two.setDataLength = true;
  two.dataLength = 10;
  engine().replies.push_back(two);
  db->connect(_T("nubo://h/d"));  // switches; the reply above is not for it
  // Empties the queue whether or not the connect used the reply, so the version call gets exactly
  // the one queued next.
  engine().replies.clear();
  engine().replies.push_back(two);
  unsigned char versions[20];
  // The fill byte makes it visible when an entry is left unwritten.
  std::memset(versions, 0xEE, sizeof versions);
  db->getBtrVersion(reinterpret_cast<qlm::db::protocol::nubo::btrVersions*>(versions));
  BOOST_CHECK_EQUAL(engine().calls.back().operation, 26);
  BOOST_CHECK_EQUAL(engine().calls.back().dataLength, 20u);
  BOOST_CHECK(engine().calls.back().positionBlockGiven && engine().calls.back().positionBlockZero);
  // The third entry starts at offset 10 and equals the second but for its last byte. The literal
  // is split before the F because F is a hex digit and would otherwise become part of the escape.
  BOOST_CHECK_EQUAL(std::string(reinterpret_cast<char*>(versions + 10), 5), std::string("\x0a\x00\x02\x00" "F", 5));

  // A local path: the third entry is zeroed.
  dbPtr local(new nsdatabase);
  // Selects the local form, which the version call below depends on.
  local->setUri(_T("/tmp"));
  std::memset(versions, 0xEE, sizeof versions);
  local->getBtrVersion(reinterpret_cast<qlm::db::protocol::nubo::btrVersions*>(versions));
  BOOST_CHECK_EQUAL(std::string(reinterpret_cast<char*>(versions + 10), 5), std::string(5, '\0'));
}

BOOST_FIXTURE_TEST_CASE(set_uri_tells_server_uris_from_local_files, fakes)
{
  dbPtr db(new nsdatabase);
  // A server URI is accepted without anything being asked of a server, while for a local path the
  // result tells whether the file exists.
  BOOST_CHECK(db->setUri(_T("nubo://nohost/nodb?dbfile=x")));
  BOOST_CHECK(db->uriMode());
  BOOST_CHECK(!db->isUseOstrel());  // setUri never switches
  BOOST_CHECK(!db->setUri(_T("/no/such/file/anywhere")));
  BOOST_CHECK(!db->uriMode());
  // The path is kept even though the call returned false, so a caller can still read back what was
  // missing.
  BOOST_CHECK_EQUAL(bytesOf(db->uri()), "/no/such/file/anywhere");
  BOOST_CHECK(db->setUri(_T("/tmp")));

  // Without long file names a local path is stored in full, case kept.
  db->setUseLongFilename(false);
  // The dot parts and the trailing slash are resolved away before the path is stored.
  BOOST_CHECK(db->setUri(_T("/tmp/../tmp/./")));
  BOOST_CHECK_EQUAL(bytesOf(db->uri()), "/tmp");
  BOOST_CHECK(db->setUri(_T("nubo://h/d?dbfile=x")));
  // Path resolution applies only to local paths; a URI is kept as it was given.
  BOOST_CHECK_EQUAL(bytesOf(db->uri()), "nubo://h/d?dbfile=x");

  // Too long to keep: cut, terminated, and reported.
  const std::basic_string<_TCHAR> huge(400, _T('a'));
  BOOST_CHECK(!db->setUri(huge.c_str()));
  // The 400 characters are cut to 259 and a terminator.
  BOOST_CHECK_EQUAL(qlm::platform::textLength(db->uri()), 259u);
}

BOOST_FIXTURE_TEST_CASE(assignment_takes_settings_uri_and_binding, fakes)
{
  dbPtr source(new nsdatabase);
  // Must come before the lock waits are set, since switching to the engine library sets both to 0.
  source->setUseOstrel();
  source->setLockWaitCount(3);
  source->setLockWaitTime(7);
  source->setUri(_T("nubo://h/d?dbfile=s"));
  dbPtr copy(source->clone());
  BOOST_CHECK_EQUAL(copy->lockWaitCount(), 3);
  BOOST_CHECK_EQUAL(copy->lockWaitTime(), 7);
  BOOST_CHECK(copy->isUseOstrel());
  BOOST_CHECK_EQUAL(bytesOf(copy->uri()), "nubo://h/d?dbfile=s");
  // The slot and the reference count are not copied: the clone is a client of its own, and a
  // shared id would mix the two in the engine.
  BOOST_CHECK_NE(slotOf(*copy), slotOf(*source));
  BOOST_CHECK_EQUAL(copy->refCount(), 1);
}

BOOST_FIXTURE_TEST_CASE(reset_asks_about_an_open_transaction, fakes)
{
  // OK aborts with operation 21, and Cancel ends the transaction with operation 20.
  struct answerCase {
    int answer;
    int operation;
  } const cases[] = {{qlm::platform::idOk, 21}, {qlm::platform::idCancel, 20}};
  for (const answerCase& c : cases) {
    // The fixture clears only once, and both rounds count calls from zero.
    clearFakes();
    int asked = 0;
    // The handler refers to locals of this round, so it is removed right after the reset.
    qlm::platform::setMessageBoxHandler([&](const qlm::platform::messageBoxRequest& box) {
      ++asked;
      BOOST_CHECK_EQUAL(box.text, "Is an uncompleted transaction aborted?");
      return c.answer;
    });
    dbPtr db(new nsdatabase);
    db->setUseOstrel();  // a reset goes back to the Btrieve library
    db->beginTrn();
    // A second level shows that the question is asked once and one operation closes both levels.
    db->beginTrn();
    db->setUri(_T("nubo://h/d?dbfile=x"));
    // Drops the begin from the record, so that index 0 is the first call made by the reset.
    engine().clear();
    engine().reply(0);         // the transaction's end or abort
    engine().reply(0);         // 28
    engine().reply(3110);      // 25: nothing to stop, no error
    db->reset();
    qlm::platform::setMessageBoxHandler(nullptr);
    BOOST_CHECK_EQUAL(asked, 1);
    BOOST_REQUIRE_EQUAL(engine().calls.size(), 3u);
    BOOST_CHECK_EQUAL(engine().calls[0].operation, c.operation);
    BOOST_CHECK_EQUAL(engine().calls[1].operation, 28);
    BOOST_CHECK_EQUAL(engine().calls[2].operation, 25);
    // The scripted 3110 from operation 25 must not remain as the object's status.
    BOOST_CHECK_EQUAL(db->stat(), 0);
    BOOST_CHECK_EQUAL(db->enableTrn(), 0);
    BOOST_CHECK_EQUAL(db->lockWaitCount(), 10);
    // The wait time after a reset is 200, not the 100 of a newly constructed object.
    BOOST_CHECK_EQUAL(db->lockWaitTime(), 200);
    BOOST_CHECK_EQUAL(db->uri()[0], 0);
    BOOST_CHECK(!db->isUseOstrel());
    BOOST_CHECK(db->uriMode());  // unchanged by a reset
  }
}

BOOST_FIXTURE_TEST_CASE(status_report_has_the_caption_engin, fakes)
{
  dbPtr db(new nsdatabase);
  // Scripts a failure for the begin, which leaves 80 as the status to report.
  btrieve().reply(80);
  db->beginTrn();
  _TCHAR out[600];
  BOOST_CHECK_EQUAL(db->nuboErr(nullptr, out), 80);
  // The first 18 characters are the caption and its line break; the message after them is not
  // compared.
  BOOST_CHECK_EQUAL(bytesOf(out).substr(0, 18), "table_name:Engin \n");
}

BOOST_AUTO_TEST_SUITE_END()
