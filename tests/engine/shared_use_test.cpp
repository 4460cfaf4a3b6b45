// One file used by a transaction, a snapshot or several clients at once,
// through BTRCALLID: on an osclsrv of its own, or with "-- --local" on a
// local directory served in-process. Reads from the first record after the
// transaction's own writes, blob values of a refused write kept for its
// retry, auto-increment values taken side by side, never handed out again
// after a refused insert or a reopen of the storage, and the key widths they
// count in, counts as of a snapshot, and index changes refused at once while
// others read.

#define BOOST_TEST_MODULE engine_shared_use
#include <boost/test/unit_test.hpp>

#include "database_place.h"
#include "blob_file.h"
#include "create_images.h"
#include "engine_calls.h"
#include "forced_reopen.h"
#include "side_by_side_inserts.h"

#include "qlm/db/protocol/nubo/blob_records.h"
#include "qlm/db/protocol/nubo/schema_records.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace qlm::tests;

namespace {

std::string fileUri(const std::string& database, const std::string& file = "t.dat") {
  return databasePlace::instance().fileUri(database, file);
}

std::int16_t withPercent(table& t, std::uint16_t op, std::int8_t keyNumber, std::uint32_t value) {
  t.keyNumber = keyNumber;
  std::memcpy(t.data.data(), &value, 4);
  return t.call(op, op == 45 ? 4 : static_cast<std::uint32_t>(t.data.size()), sizeof t.key);
}

std::uint32_t firstFour(const table& t) {
  std::uint32_t value = 0;
  std::memcpy(&value, t.data.data(), 4);
  return value;
}

// The test file with key 0 counting by itself on the first `keyBytes`
// bytes of the id (signed, or of `type`); with `uniqueNames`, key 1 allows
// no duplicates.
std::int16_t createCounting(client& c, const std::string& uri, std::uint16_t keyBytes = 4,
                            bool uniqueNames = false, std::uint8_t type = nubo::ft_autoinc) {
  std::string spec = testFileSpec();
  nubo::keySpec* keys = reinterpret_cast<nubo::fileSpec*>(&spec[0])->keySpecs();
  keys[0].extendedType = type;
  keys[0].keyLen = keyBytes;
  if (uniqueNames) keys[1].flags &= static_cast<std::uint16_t>(~nubo::keyFlagDuplicates);
  return c.createWith(uri, spec);
}

// Every client that used a database ends its session, so that the engine
// can start again on it.
bool endSessions(std::initializer_list<client*> clients) {
  bool ended = true;
  for (client* c : clients) ended = c->call(25) == 0 && ended;
  return ended;
}

}  // namespace

// Whatever the transaction wrote first, reads from the first record of a
// key or of the file find the records around it.
BOOST_AUTO_TEST_CASE(reads_from_the_first_record_inside_a_transaction) {
  client c(1);
  table t(c);
  BOOST_REQUIRE(t.createAndOpen(fileUri("firsts")) == 0);
  const char* names[] = {"e", "d", "c", "b", "a"};
  for (std::int32_t id = 1; id <= 5; ++id) BOOST_REQUIRE(t.insert(makeRecord(id, names[id - 1])) == 0);
  struct firstWrite {
    const char* what;
    std::uint16_t op;
    testRecord record;
  };
  for (const firstWrite& w : {firstWrite{"insert", 2, makeRecord(9, "m")},
                              firstWrite{"update", 3, makeRecord(3, "cc")}}) {
    BOOST_TEST_CONTEXT(w.what) {
      BOOST_REQUIRE(c.call(19) == 0);
      BOOST_REQUIRE(t.read(5, 3) == 0);
      std::memcpy(t.data.data(), &w.record, sizeof w.record);
      BOOST_REQUIRE(t.call(w.op, recordLength, sizeof t.key) == 0);
      t.keyNumber = 1;
      BOOST_TEST(t.move(12) == 0);
      BOOST_TEST(std::string(t.record().name) == "a");
      BOOST_TEST(t.move(33) == 0);
      BOOST_TEST(t.record().id == 1);
      BOOST_TEST(withPercent(t, 44, 1, 0) == 0);
      BOOST_TEST(std::string(t.record().name) == "a");
      t.keyNumber = 1;
      BOOST_REQUIRE(t.move(13) == 0);
      BOOST_TEST(t.call(45, 4, sizeof t.key) == 0);
      BOOST_TEST(firstFour(t) == 10000u);
      BOOST_REQUIRE(c.call(21) == 0);
    }
  }
}

// The library retries a write refused for a lock without sending its blob
// values again: they stay for the write that takes effect.
BOOST_AUTO_TEST_CASE(a_refused_write_leaves_its_blob_values_for_the_retry) {
  client c(2), other(3);
  table t(c), holder(other);
  BOOST_REQUIRE(createAndOpenBlobFile(t, fileUri("blobs", "b.dat")) == 0);
  BOOST_REQUIRE(holder.open(fileUri("blobs", "b.dat")) == 0);
  sendBlobRow(c, t, "first");
  BOOST_REQUIRE(writeBlobRecord(t, 2, 1) == 0);
  endBlobList(c, t);
  BOOST_REQUIRE(t.read(5, 1) == 0);
  // Another client's transaction holds record 1 while this one updates it.
  BOOST_REQUIRE(other.call(19) == 0);
  BOOST_REQUIRE(holder.read(5, 1) == 0);
  BOOST_REQUIRE(writeBlobRecord(holder, 3, 1) == 0);
  sendBlobRow(c, t, "retried update");
  BOOST_TEST(writeBlobRecord(t, 3, 1) == 84);
  BOOST_REQUIRE(other.call(21) == 0);
  BOOST_TEST(writeBlobRecord(t, 3, 1) == 0);
  endBlobList(c, t);
  BOOST_REQUIRE(t.read(5, 1) == 0);
  BOOST_TEST(blobOfCurrent(c, t) == "retried update");
  // An insert refused for a duplicate, then made with another id.
  sendBlobRow(c, t, "retried insert");
  BOOST_TEST(writeBlobRecord(t, 2, 1) == 5);
  BOOST_REQUIRE(writeBlobRecord(t, 2, 2) == 0);
  endBlobList(c, t);
  BOOST_REQUIRE(t.read(5, 2) == 0);
  BOOST_TEST(blobOfCurrent(c, t) == "retried insert");
  // The next 92 replaces what a refused write left.
  sendBlobRow(c, t, "never stored");
  BOOST_TEST(writeBlobRecord(t, 2, 1) == 5);
  sendBlobRow(c, t, "replaced");
  BOOST_REQUIRE(writeBlobRecord(t, 2, 3) == 0);
  endBlobList(c, t);
  BOOST_REQUIRE(t.read(5, 3) == 0);
  BOOST_TEST(blobOfCurrent(c, t) == "replaced");
}

// Auto-increment inserts of several clients each get a value of their own
// at once, also beside another client's transaction that holds one.
BOOST_AUTO_TEST_CASE(auto_increment_inserts_of_concurrent_clients) {
  const std::string uri = fileUri("counting");
  {
    client c(4), other(5);
    table t(c), holder(other);
    BOOST_REQUIRE(createCounting(c, uri) == 0);
    BOOST_REQUIRE(t.open(uri) == 0);
    BOOST_REQUIRE(holder.open(uri) == 0);
    BOOST_REQUIRE(other.call(19) == 0);
    BOOST_REQUIRE(holder.insert(makeRecord(0, "held")) == 0);
    const std::int32_t held = holder.record().id;
    BOOST_TEST(held != 0);
    BOOST_TEST(t.insert(makeRecord(0, "beside")) == 0);
    BOOST_TEST(t.record().id != held);
    BOOST_REQUIRE(other.call(21) == 0);
    // A value the program gives raises the counter.
    BOOST_REQUIRE(t.insert(makeRecord(500, "given")) == 0);
    BOOST_REQUIRE(t.insert(makeRecord(0, "after")) == 0);
    BOOST_TEST(t.record().id == 501);
    BOOST_TEST(t.close() == 0);
    BOOST_TEST(holder.close() == 0);
  }
  constexpr int each = 100;
  insertSideBySide(8, each, [&](int i, std::vector<std::int32_t>& values) {
    client c(static_cast<std::uint16_t>(10 + i));
    table t(c);
    if (t.open(uri) != 0) return each;
    int refused = 0;
    for (int k = 0; k < each; ++k) {
      const bool inTransaction = i % 2 == 1;
      if (inTransaction) c.call(1019);
      if (t.insert(makeRecord(0, "many")) != 0) ++refused;
      else values.push_back(t.record().id);
      if (inTransaction) c.call(20);
    }
    t.close();
    return refused;
  });
}

// The count read in a snapshot is the number of records the snapshot reads.
BOOST_AUTO_TEST_CASE(a_snapshot_counts_as_of_its_beginning) {
  client c(6), other(7);
  table t(c), writer(other);
  BOOST_REQUIRE(t.createAndOpen(fileUri("snapshot")) == 0);
  BOOST_REQUIRE(writer.open(fileUri("snapshot")) == 0);
  for (std::int32_t id = 1; id <= 3; ++id) BOOST_REQUIRE(t.insert(makeRecord(id, "old")) == 0);
  BOOST_REQUIRE(c.call(88) == 0);
  for (std::int32_t id = 10; id < 15; ++id) BOOST_REQUIRE(writer.insert(makeRecord(id, "new")) == 0);
  BOOST_REQUIRE(writer.read(5, 1) == 0);
  BOOST_REQUIRE(writer.erase() == 0);
  std::uint32_t readable = 0;
  for (std::int16_t s = t.move(33); s == 0; s = t.move(24)) ++readable;
  BOOST_TEST(readable == 3u);
  BOOST_TEST(t.count() == 3u);
  BOOST_REQUIRE(c.call(89) == 0);
  BOOST_TEST(t.count() == 7u);
}

// Creating or dropping an index while others read answers 85 without
// waiting for a moment when nobody reads: the readers read until the
// changes have been refused or until they have made `cap` reads.
BOOST_AUTO_TEST_CASE(index_changes_are_refused_at_once_beside_readers) {
  client c(8);
  table t(c);
  BOOST_REQUIRE(t.createAndOpen(fileUri("indexes")) == 0);
  for (std::int32_t id = 1; id <= 50; ++id) BOOST_REQUIRE(t.insert(makeRecord(id, "r")) == 0);
  constexpr int readers = 6;
  const std::uint64_t cap = databasePlace::instance().local() ? 1000000 : 200000;
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::atomic<std::uint64_t> reads{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < readers; ++i) {
    threads.emplace_back([&, i] {
      client r(static_cast<std::uint16_t>(30 + i));
      table reader(r);
      if (reader.open(fileUri("indexes")) == 0) ++ready;
      while (!stop && reads < cap) {
        reader.read(5, 1 + static_cast<std::int32_t>(reads % 50));
        ++reads;
      }
      reader.close();
    });
  }
  while (ready < readers || reads < 1000) std::this_thread::yield();
  // Key 2 on the name's last four bytes.
  std::vector<char> spec(16, 0);
  auto* key = reinterpret_cast<nubo::keySpec*>(spec.data());
  key->keyPos = 42;
  key->keyLen = 4;
  key->flags = nubo::keyFlagExtendedType | nubo::keyFlagDuplicates;
  key->extendedType = nubo::ft_integer;
  const std::uint64_t before = reads;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::memcpy(t.data.data(), spec.data(), spec.size());
    t.keyNumber = 0;
    BOOST_TEST(t.call(31, 16, sizeof t.key) == 85);
    t.keyNumber = 1;
    BOOST_TEST(t.call(32, 0, sizeof t.key) == 85);
  }
  const std::uint64_t meanwhile = reads - before;
  stop = true;
  for (auto& r : threads) r.join();
  BOOST_TEST_MESSAGE(meanwhile << " reads while the changes were refused");
  BOOST_TEST(meanwhile < cap / 10);
}

// An insert that leaves an auto-increment key 0 gets one past the highest
// value the key holds, negative values included, passing over 0: the same
// values whether the key's values were stored in this run of the engine or
// before it started again, one insert at a time or in bulk.
BOOST_AUTO_TEST_CASE(auto_increment_values_follow_the_highest_stored_across_a_restart) {
  struct counting {
    const char* name;
    std::vector<std::int16_t> stored;  // in this order, before the inserts of 0
    bool bulk;
    std::vector<std::int16_t> handedOut;
  };
  const std::vector<counting> cases = {
      {"below-zero", {-10, -5}, false, {-4, -3}},
      {"across-zero", {-3}, false, {-2, -1, 1, 2}},
      {"across-zero-in-bulk", {-3}, true, {-2, -1, 1, 2}},
      {"highest-given-first", {5, -7}, true, {6, 7}},
      {"nothing-stored", {}, false, {1, 2}},
  };
  const auto store = [](table& t, const counting& k) {
    for (const std::int16_t value : k.stored)
      if (t.insert(makeRecord(value, "given")) != 0) return false;
    return true;
  };
  // The key values of the file once the inserts of 0 are in, in key order.
  const auto insertZeros = [](table& t, const counting& k) {
    const std::vector<testRecord> zeros(k.handedOut.size(), makeRecord(0, "counted"));
    std::uint16_t inserted = 0;
    if (k.bulk) t.bulkInsert(zeros, inserted);
    else
      for (const testRecord& r : zeros) t.insert(r);
    std::vector<std::int16_t> keys;
    t.keyNumber = 0;
    for (std::int16_t st = t.move(12); st == 0; st = t.move(6)) {
      std::int16_t key = 0;
      std::memcpy(&key, t.data.data(), 2);
      keys.push_back(key);
    }
    return keys;
  };
  const auto expected = [](const counting& k) {
    std::vector<std::int16_t> keys = k.stored;
    std::sort(keys.begin(), keys.end());
    keys.insert(keys.end(), k.handedOut.begin(), k.handedOut.end());
    return keys;
  };
  const std::string database = "counting-on";
  {
    client c(6);
    for (const counting& k : cases) {
      table t(c);
      BOOST_REQUIRE(createCounting(c, fileUri(database, std::string("before-") + k.name), 2) == 0);
      BOOST_REQUIRE(t.open(fileUri(database, std::string("before-") + k.name)) == 0);
      BOOST_REQUIRE(store(t, k));
      BOOST_REQUIRE(t.close() == 0);
    }
    BOOST_REQUIRE(c.call(25) == 0);
  }
  BOOST_REQUIRE(databasePlace::instance().restartEngine(database));
  client c(6);
  for (const counting& k : cases) {
    BOOST_TEST_CONTEXT(k.name << ", stored before the restart") {
      table t(c);
      BOOST_REQUIRE(t.open(fileUri(database, std::string("before-") + k.name)) == 0);
      BOOST_TEST(insertZeros(t, k) == expected(k), boost::test_tools::per_element());
      BOOST_TEST(t.close() == 0);
    }
    BOOST_TEST_CONTEXT(k.name << ", stored in the same run") {
      table t(c);
      BOOST_REQUIRE(createCounting(c, fileUri(database, std::string("now-") + k.name), 2) == 0);
      BOOST_REQUIRE(t.open(fileUri(database, std::string("now-") + k.name)) == 0);
      BOOST_REQUIRE(store(t, k));
      BOOST_TEST(insertZeros(t, k) == expected(k), boost::test_tools::per_element());
      BOOST_TEST(t.close() == 0);
    }
  }
  BOOST_TEST(c.call(25) == 0);
}

// A key that counts by itself in one byte is refused at create, signed or
// unsigned, from a create layout or a table definition: a counter counts in
// 2, 4 or 8 bytes.
BOOST_AUTO_TEST_CASE(a_one_byte_auto_increment_key_is_refused_at_create) {
  struct oneByte {
    const char* name;
    std::uint8_t type;
    bool fromDefinition;
  };
  const oneByte cases[] = {
      {"signed-layout", nubo::ft_autoinc, false},
      {"unsigned-layout", nubo::ft_autoIncUnsigned, false},
      {"signed-definition", nubo::ft_autoinc, true},
      {"unsigned-definition", nubo::ft_autoIncUnsigned, true},
  };
  client c(12);
  for (const oneByte& k : cases) {
    BOOST_TEST_CONTEXT(k.name) {
      const std::string uri = fileUri("one-byte", k.name);
      const std::int16_t created =
          k.fromDefinition
              ? c.createFromDefinition(uri, definitionOf({{k.type, 1}, {nubo::ft_zstring, 44}},
                                                         {{0, nubo::keyFlagExtendedType}}))
              : createCounting(c, uri, 1, false, k.type);
      BOOST_TEST(created == 29);
      table t(c);
      BOOST_TEST(t.open(uri) == 12);  // nothing was made
      BOOST_TEST(createCounting(c, uri, 2, false, k.type) == 0);
    }
  }
  BOOST_TEST(c.call(25) == 0);
}

// A value an insert brings raises the counter only once the insert is
// stored: an insert of 5000 refused with 5 (its name is taken), alone, in a
// bulk insert or in a transaction, leaves the next value where it was.
BOOST_AUTO_TEST_CASE(a_refused_insert_leaves_the_next_auto_increment_value_where_it_was) {
  struct refusal {
    const char* name;
    std::vector<testRecord> records;  // one: a single insert; more: a bulk insert
    bool inTransaction;
  };
  const std::vector<refusal> refusals = {
      {"single", {makeRecord(5000, "taken")}, false},
      {"bulk", {makeRecord(6000, "free"), makeRecord(7000, "taken")}, false},
      {"bulk-of-one", {makeRecord(8000, "taken")}, false},
      {"in-a-transaction", {makeRecord(9000, "taken")}, true},
  };
  const std::string uri = fileUri("refused");
  client c(13);
  table t(c);
  BOOST_REQUIRE(createCounting(c, uri, 4, true) == 0);
  BOOST_REQUIRE(t.open(uri) == 0);
  BOOST_REQUIRE(t.insert(makeRecord(0, "taken")) == 0);
  std::int32_t expected = t.record().id;
  BOOST_TEST(expected == 1);
  for (const refusal& k : refusals) {
    BOOST_TEST_CONTEXT(k.name) {
      if (k.inTransaction) BOOST_REQUIRE(c.call(19) == 0);
      std::uint16_t inserted = 0;
      BOOST_TEST((k.records.size() == 1 ? t.insert(k.records[0])
                                        : t.bulkInsert(k.records, inserted)) == 5);
      BOOST_TEST(t.insert(makeRecord(0, std::string("after-") + k.name)) == 0);
      BOOST_TEST(t.record().id == ++expected);
      if (k.inTransaction) BOOST_TEST(c.call(20) == 0);
    }
  }
  BOOST_TEST(t.count() == 1u + refusals.size());
  BOOST_TEST(t.close() == 0);
  BOOST_TEST(c.call(25) == 0);
}

// Values 1, 2, 3 stored, 3 deleted, the next insert gets 4, 4 deleted, and
// 5 handed to an insert of a transaction that the reopen ends: after the
// reopen the next insert gets 6, never a value handed out before. A restart
// starts again from the highest value stored.
BOOST_AUTO_TEST_CASE(auto_increment_values_handed_out_before_a_reopen_are_not_handed_out_again) {
  const std::string database = "reopened";
  const std::string uri = fileUri(database);
  client c(14), other(15), prober(16);
  {
    table t(c), pending(other), probe(prober);
    BOOST_REQUIRE(createCounting(c, uri) == 0);
    BOOST_REQUIRE(t.open(uri) == 0);
    BOOST_REQUIRE(pending.open(uri) == 0);
    BOOST_REQUIRE(probe.createAndOpen(fileUri(database, "probe.dat")) == 0);
    const auto insertZero = [&](table& on) {
      return on.insert(makeRecord(0, "counted")) == 0 ? on.record().id : -1;
    };
    const auto erase = [&](std::int32_t id) { return t.read(5, id) == 0 && t.erase() == 0; };
    for (std::int32_t id = 1; id <= 3; ++id) BOOST_REQUIRE(insertZero(t) == id);
    BOOST_REQUIRE(erase(3));
    BOOST_TEST(insertZero(t) == 4);
    BOOST_REQUIRE(erase(4));
    BOOST_REQUIRE(other.call(19) == 0);
    BOOST_TEST(insertZero(pending) == 5);

    std::int32_t probeId = 1;
    BOOST_TEST_REQUIRE(forceReopen(
        databasePlace::instance().storageRoot(database),
        [&] { return probe.insert(makeRecord(probeId++, "refused")); },
        [&] { return probe.insert(makeRecord(probeId++, "probe")); }));
    other.call(21);  // the reopen ended its transaction
    BOOST_TEST(insertZero(t) == 6);
    BOOST_TEST(insertZero(pending) == 7);
    BOOST_REQUIRE(erase(6));
    BOOST_REQUIRE(erase(7));
    BOOST_TEST(t.close() == 0);
    BOOST_TEST(pending.close() == 0);
    BOOST_TEST(probe.close() == 0);
  }
  BOOST_REQUIRE(endSessions({&c, &other, &prober}));
  BOOST_REQUIRE(databasePlace::instance().restartEngine(database));
  table t(c);
  BOOST_REQUIRE(t.open(fileUri(database)) == 0);
  BOOST_TEST(t.insert(makeRecord(0, "after a restart")) == 0);
  BOOST_TEST(t.record().id == 3);
  BOOST_TEST(t.close() == 0);
  BOOST_TEST(c.call(25) == 0);
}
