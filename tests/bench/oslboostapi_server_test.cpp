// The high-level API against a server of its own: opening with captions,
// seeks and their status check, key values, iterators, and the guards
// (a transaction guard aborts only what it began; a bulk commit reports).

#define BOOST_TEST_MODULE oslboostapi_server
#include <boost/test/unit_test.hpp>

#include <string>
#include <vector>

#include "qlm/db/protocol/nubo/client/dbdef.h"
#include "qlm/db/protocol/nubo/client/oslboostapi"
#include "server_process.h"

namespace nubo = qlm::db::protocol::nubo;
namespace client = nubo::client;
using client::database_ptr;
using client::table_ptr;

namespace {

// Widens byte by byte, which is right for ASCII only.
std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Started by the first case that asks and shared by the later ones, so the cases stay apart only
// through their different database names.
qlm::tests::serverProcess& server() {
  static qlm::tests::serverProcess process;
  return process;
}

// A database of its own per case with the table "user" (id: Integer with
// unique key 0; name: myVarChar 100), open in mode 0, holding ids 1 to 5.
struct userTable {
  database_ptr db;
  table_ptr tb;
  client::databaseOpenParams params;

  // The order matters: the database must exist before it is opened, and the table must be defined
  // before it can be opened and filled. A failure in any of these steps ends the case here.
  explicit userTable(const std::string& database) : db(client::createDatabasePtr()) {
    BOOST_REQUIRE(db);
    params.setUri(wide(server().uri(database + "?dbfile=test.bdf")).c_str());
    client::createDatabaseByUri(db, params);
    client::openDatabaseByUri(db, params);
    defineUser(db->dbDef());
    tb = client::openTablePtr(db, L"user");
    for (int id = 1; id <= 5; ++id) insert(id);
  }
  // Releases the table before the database, as the order of the members would also do.
  ~userTable() { tb.reset(); }

  // The number 1 given to the header is the table number that the field, key and update calls
  // below refer to.
  void defineUser(client::dbdef* def) {
    nubo::tabledef header;
    header.setTableName(L"user");
    header.setFileName(L"user");
    header.id = 1;
    def->insertTable(&header);
    const std::pair<const wchar_t*, std::uint8_t> fields[] = {{L"id", nubo::ft_integer},
                                                              {L"name", nubo::ft_myvarchar}};
    for (short i = 0; i < 2; ++i) {
      nubo::fielddef* field = def->insertField(1, i);
      BOOST_REQUIRE(field != nullptr);
      field->setName(fields[i].first);
      field->type = fields[i].second;
      field->len = i == 0 ? 4 : 100;
    }
    nubo::keydef* key = def->insertKey(1, 0);
    BOOST_REQUIRE(key != nullptr);
    key->segments[0].fieldNum = 0;
    key->segments[0].flags |= 0x0102;
    key->segmentCount = 1;
    def->updateTableDef(1, true);
    BOOST_REQUIRE_EQUAL(def->stat(), 0);
  }

  // Clears the buffer so that nothing of the previous record is carried over. The name is set from
  // ten times the id, so id 3 gets 30. Inside a bulk insert the status checked here does not yet
  // tell of a duplicate; that shows at the commit.
  void insert(int id) {
    tb->clearBuffer();
    tb->setFV(0, id);
    tb->setFV(1, id * 10);
    tb->insert(true);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  }
  // Seeks on the fixture's own table, so it replaces the table's status and current record. A
  // missing key gives false, while a seek that fails for another reason raises instead.
  bool exists(int id) {
    client::readIndexByKey(tb, client::seekEqual, 0, id);
    return tb->stat() == 0;
  }
};

// Expects an iterator already placed by a seek or step. The end is tested before the first read,
// so a walk without records gives an empty list.
template <class iterator>
std::vector<int> idsOf(iterator it) {
  std::vector<int> ids;
  for (; !it.isEnd(); ++it) ids.push_back(it->getInt(L"id"));
  return ids;
}

}  // namespace

BOOST_AUTO_TEST_SUITE(opening)

BOOST_AUTO_TEST_CASE(failures_carry_their_caption_and_status) {
  database_ptr db = client::createDatabasePtr();
  client::databaseOpenParams params;
  params.setUri(wide(server().uri("never_created?dbfile=test.bdf")).c_str());
  try {
    client::openDatabaseByUri(db, params);
    // BOOST_FAIL leaves by an exception of Boost.Test's own, which the catch below does not take.
    BOOST_FAIL("opening a missing database raised nothing");
  } catch (const qlm::rtl::exception& e) {
    // Only the start of the message is fixed: the caption and then the URI. What follows it is
    // left open.
    BOOST_TEST(e.message.find(L"Open database " + std::wstring(params.uri)) == 0);
    BOOST_TEST(e.code != 0);
  }

  userTable user("caption");
  try {
    client::openTablePtr(user.db, L"nosuch");
    BOOST_FAIL("opening a table without definition raised nothing");
  } catch (const qlm::rtl::exception& e) {
    BOOST_TEST(e.message.find(L"Open table nosuch") == 0);
  }
  BOOST_TEST(user.db->openTableCount() == 1);  // only the fixture's table
}

BOOST_AUTO_TEST_CASE(an_open_database_opens_again_without_the_server) {
  userTable user("reopen");
  client::databaseOpenParams elsewhere;
  // Points away from the fixture's server, to a port where no server is expected. An attempt to
  // connect would raise, so the silence shows that the open database was left as it is.
  elsewhere.setUri(L"nubo://127.0.0.1:1/nowhere?dbfile=test.bdf");
  elsewhere.mode = -4;
  BOOST_CHECK_NO_THROW(client::openDatabaseByUri(user.db, elsewhere));
}

BOOST_AUTO_TEST_CASE(a_uri_that_does_not_fit_is_refused_whole) {
  client::databaseOpenParams params;
  // 259 characters are the longest URI accepted, and one more is refused.
  BOOST_TEST(params.setUri(std::wstring(259, L'a').c_str()));
  BOOST_TEST(!params.setUri(std::wstring(260, L'b').c_str()));
  // The refused text was neither cut to fit nor partly copied: the earlier one is still whole.
  BOOST_CHECK(params.uri == std::wstring(259, L'a'));
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(seeks_and_iterators)

BOOST_AUTO_TEST_CASE(a_missing_key_gives_an_ended_iterator_and_a_failure_raises) {
  userTable user("seeks");
  client::indexIterator found = client::readIndexByKey(user.tb, client::seekEqual, 0, 3);
  BOOST_TEST(!found.isEnd());
  BOOST_TEST(found->getInt(0) == 3);

  client::indexIterator missing = client::readIndexByKey(user.tb, client::seekEqual, 0, 42);
  BOOST_TEST(missing.isEnd());
  // Read before the next line, whose own seek sets the status anew.
  BOOST_TEST(user.tb->stat() == 4);
  // Ended iterators are equal even when they come from different keys. The extra parentheses hand
  // the macro a plain bool, so it need not print an iterator.
  BOOST_TEST((missing == client::readIndexByKey(user.tb, client::seekEqual, 0, 43)));

  // Unlike a missing key, a closed table is a real failure, so the same seek must now raise
  // instead of giving an ended iterator.
  user.tb->close();
  try {
    client::readIndexByKey(user.tb, client::seekEqual, 0, 3);
    BOOST_FAIL("a seek on a closed table raised nothing");
  } catch (const qlm::rtl::exception& e) {
    BOOST_TEST(e.message.find(L"[tableIterator]") == 0);
    BOOST_TEST(e.code == user.tb->stat());
    BOOST_TEST(e.code != 0);
  }
}

// Each walk begins with a seek of its own, so the end reached by one does not affect the next. The
// seeks around 3 show which bounds include the key: greater-than gives 4 and 5, greater-or-equal
// also gives 3.
BOOST_AUTO_TEST_CASE(iterators_walk_in_their_navigators_order) {
  userTable user("walks");
  BOOST_TEST(idsOf(client::readIndex(user.tb, client::seekFirstKey)) == std::vector<int>({1, 2, 3, 4, 5}),
             boost::test_tools::per_element());
  BOOST_TEST(idsOf(client::readIndexByKey(user.tb, client::seekGreaterThan, 0, 3)) ==
                 std::vector<int>({4, 5}),
             boost::test_tools::per_element());
  BOOST_TEST(idsOf(client::readIndexByKey(user.tb, client::seekGreaterOrEqual, 0, 3)) ==
                 std::vector<int>({3, 4, 5}),
             boost::test_tools::per_element());
  BOOST_TEST(idsOf(client::readIndexRvByKey(user.tb, client::seekLessThan, 0, 3)) ==
                 std::vector<int>({2, 1}),
             boost::test_tools::per_element());
  BOOST_TEST(idsOf(client::readIndexRv(user.tb, client::seekLastKey)) ==
                 std::vector<int>({5, 4, 3, 2, 1}),
             boost::test_tools::per_element());

  // Physical order: the records went in by ascending id.
  user.tb->stepFirst();
  // The iterator receives only the table and starts from its current record, which is why
  // stepFirst() comes before it and stepLast() before the reverse one.
  BOOST_TEST(idsOf(client::stepIterator(*user.tb)) == std::vector<int>({1, 2, 3, 4, 5}),
             boost::test_tools::per_element());
  user.tb->stepLast();
  BOOST_TEST(idsOf(client::stepRvIterator(*user.tb)) == std::vector<int>({5, 4, 3, 2, 1}),
             boost::test_tools::per_element());
}

BOOST_AUTO_TEST_CASE(a_filterd_iterator_skips_and_stops_as_its_filter_says) {
  userTable user("filterd");
  // The casts give both return statements the type int, as the deduced return type of a lambda
  // requires.
  const auto oddBelowFive = [](const client::fields& f) {
    const int id = f.getInt(0);
    if (id >= 5) return int(client::filterStop);
    return id % 2 == 1 ? int(client::filterMatch) : int(client::filterSkip);
  };
  // Ids 1 and 3 match, 2 and 4 are skipped, and 5 stops the walk.
  client::filterdIndexIterator odd(client::readIndex(user.tb, client::seekFirstKey), oddBelowFive);
  std::vector<int> ids;
  for (; !odd.isEnd(); ++odd) ids.push_back(odd->getInt(0));
  BOOST_TEST(ids == std::vector<int>({1, 3}), boost::test_tools::per_element());

  // A filter that accepts nothing ends at once.
  client::filterdIndexIterator none(client::readIndex(user.tb, client::seekFirstKey),
                                    [](const client::fields&) { return 0; });
  // True without any increment: constructing the iterator already looks for the first match.
  BOOST_TEST(none.isEnd());
}

BOOST_AUTO_TEST_CASE(a_filtered_find_starts_at_its_key_value_and_walks_the_rows) {
  userTable user("filtered");
  // Two rows per request, so that the walk crosses requests.
  client::filterParams all(L"*", 1, 2);
  // The last argument is the key value to start from, so id 1 is left out although the filter
  // accepts every row. The four rows left take two requests.
  BOOST_TEST(idsOf(client::findByFilter(user.tb, 0, all, 2)) == std::vector<int>({2, 3, 4, 5}),
             boost::test_tools::per_element());
  client::filterParams above(L"id > 3", 0, 0);
  // Here the start at 1 excludes nothing; the filter alone drops ids 1 to 3.
  BOOST_TEST(idsOf(client::findByFilter(user.tb, 0, above, 1)) == std::vector<int>({4, 5}),
             boost::test_tools::per_element());
  client::filterParams none(L"id > 9", 0, 0);
  BOOST_TEST(client::findByFilter(user.tb, 0, none, 1).isEnd());
  // A filter that finds nothing leaves status 9, not the 4 of a missing key, yet both count as an
  // end and neither raises.
  BOOST_TEST(user.tb->stat() == 9);
}

BOOST_AUTO_TEST_CASE(a_failed_field_access_in_the_loop_body_ends_no_walk) {
  userTable user("accessors");
  // A name the table does not have sets the table's status; the walk goes
  // on and ends on its own step's end.
  const auto withMisspeltName = [](auto it) {
    std::vector<int> ids;
    for (; !it.isEnd(); ++it) {
      ids.push_back(it->getInt(L"id"));
      // The result is dropped; only the status it leaves matters. A walk that took its end from
      // that status would stop after the first id.
      it->getInt(L"nosuch");
    }
    return ids;
  };
  BOOST_TEST(withMisspeltName(client::readIndex(user.tb, client::seekFirstKey)) ==
                 std::vector<int>({1, 2, 3, 4, 5}),
             boost::test_tools::per_element());
  client::filterParams above(L"id > 1", 1, 2);
  BOOST_TEST(withMisspeltName(client::findByFilter(user.tb, 0, above, 2)) ==
                 std::vector<int>({2, 3, 4, 5}),
             boost::test_tools::per_element());
  client::filterdIndexIterator all(client::readIndex(user.tb, client::seekFirstKey),
                                   [](const client::fields&) { return 1; });
  BOOST_TEST(withMisspeltName(all) == std::vector<int>({1, 2, 3, 4, 5}),
             boost::test_tools::per_element());
  // A step that fails raises.
  client::indexIterator it = client::readIndex(user.tb, client::seekFirstKey);
  // The iterator already holds its first record, so the increment is the first operation to meet
  // the closed table.
  user.tb->close();
  BOOST_CHECK_THROW(++it, qlm::rtl::exception);
}

BOOST_AUTO_TEST_CASE(key_values_go_only_into_a_key_of_the_table) {
  userTable user("keyvalues");
  client::setKeyValues(user.tb, 0, 77);
  // The value went into field 0, the only segment of key 0.
  BOOST_TEST(user.tb->getFVint(0) == 77);
  // The fixture's last insert had left 50 in this field.
  BOOST_CHECK(user.tb->getFVstr(1) == std::wstring());  // the buffer was cleared

  user.tb->setFV(1, L"kept");
  // The table has only key 0, so these are the number just past it, one further out and a negative
  // one. For each of them the buffer must keep 77 and the name, while the table still takes over
  // the key number.
  for (const std::int8_t outside : {std::int8_t(1), std::int8_t(5), std::int8_t(-1)}) {
    client::setKeyValues(user.tb, outside, 12);
    BOOST_TEST(user.tb->getFVint(0) == 77);
    BOOST_CHECK(user.tb->getFVstr(1) == std::wstring(L"kept"));
    BOOST_TEST(user.tb->keyNum() == outside);
  }
}

BOOST_AUTO_TEST_SUITE_END()

BOOST_AUTO_TEST_SUITE(guards)

BOOST_AUTO_TEST_CASE(a_transaction_guard_aborts_only_what_it_began) {
  userTable user("transactions");
  {  // left by an exception between begin and end: undone
    client::transaction trn(user.db, 1700);
    BOOST_REQUIRE(trn.begin());
    user.insert(10);
  }
  // No transaction is left open, so the guard's destructor closed the one it began as well as
  // undoing the insert.
  BOOST_TEST(user.db->enableTrn() == 0);
  BOOST_TEST(!user.exists(10));

  {  // ended: kept
    client::transaction trn(user.db, 1700);
    BOOST_REQUIRE(trn.begin());
    user.insert(11);
    trn.end();
    BOOST_TEST(user.db->stat() == 0);
  }
  BOOST_TEST(user.exists(11));

  // A guard that never began leaves an outer transaction alone, and so does
  // one that nested in it and ended.
  user.db->beginTrn(1700);
  user.insert(12);
  { client::transaction idle(user.db, 1700); }
  {
    client::transaction nested(user.db, 1700);
    BOOST_REQUIRE(nested.begin());
    user.insert(13);
    nested.end();
  }
  // The nested guard's end closed only its own level. The outer transaction still has to be ended
  // before both records are checked.
  BOOST_TEST(user.db->enableTrn() == 1);
  user.db->endTrn();
  BOOST_TEST(user.db->stat() == 0);
  BOOST_TEST(user.exists(12));
  BOOST_TEST(user.exists(13));
}

BOOST_AUTO_TEST_CASE(a_bulk_commit_reports_what_the_engine_refused) {
  userTable user("bulk");
  {
    client::autoBulkinsert bulk(user.tb, 64535);
    user.insert(20);
    user.insert(21);
    // The return value counts the records inserted by the batch.
    BOOST_TEST(bulk.commit() == 2);
    BOOST_TEST(user.tb->stat() == 0);
  }
  BOOST_TEST(user.exists(21));
  {
    client::autoBulkinsert bulk(user.tb, 64535);
    user.insert(22);
    // The fixture inserted id 3, but insert() still sees status 0 because the record is only
    // waiting in the batch. The refusal shows as status 5 after the commit.
    user.insert(3);  // already there
    bulk.commit();
    BOOST_TEST(user.tb->stat() == 5);
  }
  {  // left without commit: the destructor still sends the batch
    client::autoBulkinsert bulk(user.tb, 64535);
    user.insert(30);
  }
  // Must come after the block, since the batch is sent when the guard is destroyed.
  BOOST_TEST(user.exists(30));
}

BOOST_AUTO_TEST_SUITE_END()
