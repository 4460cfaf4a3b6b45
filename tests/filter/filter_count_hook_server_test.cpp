// A program's count hook and what it may do, on a server and in a local
// directory: another client deleting the record shown while the count runs
// (the count says so and a write after it fails instead of overwriting the
// record the count ended on), and the calls of the table and of its database
// object from the hook, each taking effect or refused with 41 while the count
// goes on undisturbed; and a program's subclass cannot lift that refusal.

#define BOOST_TEST_MODULE filter_count_hook_server
#include <boost/test/unit_test.hpp>

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "qlm/db/protocol/nubo/client/query_base.h"
#include "walk_table.h"

using qlm::db::protocol::nubo::client::queryBase;
using namespace qlm::tests;
using namespace qlm::tests::walk;

namespace {

const short refusedWhileCounting = 41;
const short badRecordAddress = 43;
const short noCurrentRecord = 8;

// A table object whose count calls `onCount` after each reply.
class hookedTable : public table {
public:
  explicit hookedTable(database* db) : table(db) {}
  std::function<void(hookedTable&, unsigned, bool&)> onCount;

protected:
  void onRecordCounting(unsigned int count, bool& cancel) override {
    if (onCount) onCount(*this, count, cancel);
  }
};

// A subclass of the table, as every program with a count hook writes one:
// what it can call, checked where it stands (a protected member it does
// reach shows that the check itself works).
class refusalProbe : public table {
public:
  template <template <class> class call, class T = refusalProbe, class = void>
  struct reaches : std::false_type {};
  template <template <class> class call, class T>
  struct reaches<call, T, std::void_t<call<T>>> : std::true_type {};

  template <class T>
  using liftRefusal = decltype(std::declval<T&>().setRefusal(short()));
  template <class T>
  using readRefusal = decltype(std::declval<T&>().refused());
  template <class T>
  using readWriteMove = decltype(std::declval<T&>().writeMovedCursor());
};
static_assert(refusalProbe::reaches<refusalProbe::readWriteMove>::value);
static_assert(!refusalProbe::reaches<refusalProbe::liftRefusal>::value,
              "a hook could lift its count's refusal and take the count apart");
static_assert(!refusalProbe::reaches<refusalProbe::readRefusal>::value);

// The ids of the matches the read serves from the current row on.
std::vector<int> restOfRead(table& tb) {
  std::vector<int> ids;
  for (tb.findNext(true); tb.stat() == 0 && ids.size() < 1000; tb.findNext(true))
    ids.push_back(id(tb));
  return ids;
}

// Whether a program can call isMissingKeyRow on a table.
template <class T, class = void>
struct offersMissingKeyRow : std::false_type {};
template <class T>
struct offersMissingKeyRow<T, std::void_t<decltype(std::declval<const T&>().isMissingKeyRow())>>
    : std::true_type {};

}  // namespace

BOOST_AUTO_TEST_SUITE(filter_count_hook)

BOOST_AUTO_TEST_CASE(a_write_after_a_count_that_lost_the_record_shown_fails) {
  // Another client deletes id 7, the record shown, while the count runs:
  // the count cannot bring the cursor back and says so; the update and the
  // delete that follow must not act on the record the count ended on
  // (id 100 after a count cancelled after its first reply, 300 otherwise).
  walkDatabase w("count_lost_row");
  auto tb = w.openAs<hookedTable>();
  databasePtr otherClient = w.openAnotherClient();
  tablePtr other = walkDatabase::openOn(*otherClient);
  tablePtr check = w.open();
  const std::function<void(table&)> showSeven[] = {
      [](table& t) {
        t.setFilter(_T("id > 0"), 0, 0);
        t.setFV(static_cast<short>(fId), 7);
        t.seek();
      },
      [](table& t) {
        findFrom(t, _T("id >= 5"), 5, 5);
        t.findNext(true);
        t.findNext(true);
      }};
  const char* const ways[] = {"by seek", "in a filtered read"};
  for (int way = 0; way < 2; ++way) {
    for (const bool cancelled : {true, false}) {
      BOOST_TEST_CONTEXT(ways[way] << ", count cancelled " << cancelled) {
        tb->clearBuffer();
        showSeven[way](*tb);
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
        BOOST_REQUIRE_EQUAL(id(*tb), 7);
        tb->onCount = [&](hookedTable&, unsigned, bool& cancel) {
          if (stored(*other, 7) == storedAsWritten(7)) removeRecord(*other, 7);
          cancel = cancelled;
        };
        tb->recordCount(false);
        BOOST_TEST(tb->stat() == badRecordAddress);
        tb->onCount = nullptr;
        tb->setFV(static_cast<short>(fQty), 99);
        tb->update();
        BOOST_TEST(tb->stat() == badRecordAddress);
        tb->del();
        BOOST_TEST(tb->stat() == badRecordAddress);
        for (const int untouched : {100, 104, 300})
          BOOST_TEST(stored(*check, untouched) == storedAsWritten(untouched));
        check->setFilter(_T("qty = 99"), 0, 0);
        BOOST_TEST(check->recordCount(false) == 0u);
        check->setFilter(_T("id > 0"), 0, 0);
        BOOST_TEST(check->recordCount(false) == 299u);
        restoreRecord(*other, 7);
      }
    }
  }
}

BOOST_AUTO_TEST_CASE(a_write_of_no_record_shown_fails_rather_than_act_on_the_cursor) {
  // A seek that found nothing, then a count; and the row of a listed key
  // without a record: the program was shown no record to write.
  walkDatabase w("count_no_row");
  tablePtr tb = w.open();
  tablePtr check = w.open();
  const auto unchanged = [&] {
    for (const int key : {10, 30, 300}) BOOST_TEST(stored(*check, key) == storedAsWritten(key));
    check->setFilter(_T("id > 0"), 0, 0);
    BOOST_TEST(check->recordCount(false) == 300u);
  };
  tb->setFilter(_T("id > 0"), 0, 0);
  tb->setFV(static_cast<short>(fId), 999);
  tb->seek();
  BOOST_REQUIRE_EQUAL(tb->stat(), 4);
  BOOST_TEST(tb->recordCount(false) == 300u);
  BOOST_TEST(tb->stat() == 0);
  tb->setFV(static_cast<short>(fQty), 99);
  tb->update();
  BOOST_TEST(tb->stat() == noCurrentRecord);
  tb->del();
  BOOST_TEST(tb->stat() == noCurrentRecord);
  unchanged();

  queryBase keys;
  keys.addSeekKeyValue(_T("10"), true);
  keys.addSeekKeyValue(_T("999"));
  keys.addSeekKeyValue(_T("30"));
  tb->setQuery(&keys);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  tb->find();
  tb->findNext(true);
  BOOST_REQUIRE_EQUAL(tb->stat(), 4);
  BOOST_REQUIRE_EQUAL(id(*tb), 999);
  tb->update();
  BOOST_TEST(tb->stat() == noCurrentRecord);
  tb->del();
  BOOST_TEST(tb->stat() == noCurrentRecord);
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(id(*tb) == 30);
  unchanged();
}

BOOST_AUTO_TEST_CASE(calls_from_the_count_hook_take_effect_or_are_refused) {
  walkDatabase w("count_hook_calls");
  auto tb = w.openAs<hookedTable>();
  tablePtr check = w.open();
  std::vector<unsigned char> lent;
  const struct {
    const char* name;
    std::function<void(hookedTable&)> call;
    short status;      // the call's status inside the hook
    int shownAfter;    // the id the record buffer shows after the count
  } cases[] = {
      {"setFilter, same text", [](hookedTable& t) { t.setFilter(_T("id >= 10 and id < 40"), 1, 5); },
       refusedWhileCounting, 11},
      {"setFilter, none", [](hookedTable& t) { t.setFilter(nullptr, 0, 0); }, refusedWhileCounting,
       11},
      {"setQuery, other", [](hookedTable& t) {
         queryBase q;
         q.queryString(_T("id > 200"));
         t.setQuery(&q);
       }, refusedWhileCounting, 11},
      {"findNext", [](hookedTable& t) { t.findNext(true); }, refusedWhileCounting, 11},
      {"find", [](hookedTable& t) { t.find(); }, refusedWhileCounting, 11},
      {"recordCount", [](hookedTable& t) { t.recordCount(false); }, refusedWhileCounting, 11},
      {"seek", [](hookedTable& t) {
         t.setFV(static_cast<short>(fId), 200);
         t.seek();
       }, refusedWhileCounting, 200},
      {"stepFirst", [](hookedTable& t) { t.stepFirst(); }, refusedWhileCounting, 11},
      {"bookmark", [](hookedTable& t) { t.bookmark(); }, refusedWhileCounting, 11},
      {"seekByBookmark", [](hookedTable& t) { t.seekByBookmark(1); }, refusedWhileCounting, 11},
      {"update", [](hookedTable& t) { t.update(); }, refusedWhileCounting, 11},
      {"del", [](hookedTable& t) { t.del(); }, refusedWhileCounting, 11},
      {"insert", [](hookedTable& t) {
         setWalkRecord(t, 5000);
         t.insert();
       }, refusedWhileCounting, 5000},
      {"close", [](hookedTable& t) { t.close(); }, refusedWhileCounting, 11},
      {"init", [](hookedTable& t) {
         t.init(const_cast<qlm::db::protocol::nubo::tabledef*>(t.tableDef()), 1, false);
       }, refusedWhileCounting, 11},
      {"release of the last reference", [](hookedTable& t) { t.release(); },
       refusedWhileCounting, 11},
      {"bulk insert", [](hookedTable& t) { t.beginBulkInsert(1000); }, refusedWhileCounting, 11},
      {"field values", [](hookedTable& t) {
         t.setStat(id(t) == 11 ? 0 : 1);
         t.setFV(static_cast<short>(fName), _T("changed"));
       }, 0, 11},
      {"clearBuffer", [](hookedTable& t) { t.clearBuffer(); }, 0, 0},
      {"attachBuffer", [&lent](hookedTable& t) {
         lent.assign(t.buflen(), 0);
         t.attachBuffer(lent.data());
       }, refusedWhileCounting, 11},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT(c.name) {
      for (const bool fromCurrent : {false, true}) {
        tb->clearBuffer();
        findFrom(*tb, _T("id >= 10 and id < 40"), 10, 5);
        tb->findNext(true);
        BOOST_REQUIRE_EQUAL(id(*tb), 11);
        short inHook = -1000;
        tb->onCount = [&](hookedTable& t, unsigned, bool&) {
          if (inHook != -1000) return;
          t.setStat(0);
          c.call(t);
          inHook = t.stat();
        };
        BOOST_TEST(tb->recordCount(false, fromCurrent) == (fromCurrent ? 29u : 30u));
        tb->onCount = nullptr;
        BOOST_TEST(tb->stat() == 0);
        BOOST_TEST(inHook == c.status);
        BOOST_TEST(tb->isOpen());
        BOOST_TEST(id(*tb) == c.shownAfter);
        if (c.shownAfter == 11) {
          BOOST_TEST(restOfRead(*tb) == range(12, 39));
          BOOST_TEST(tb->stat() == 9);
        }
        tb->dettachBuffer();
      }
    }
  }
  BOOST_TEST(stored(*check, 11) == storedAsWritten(11));
  BOOST_TEST(stored(*check, 5000) == "status 4");
  BOOST_TEST(tb->refCount() == 1);

  // A count of a list of key values holds a result field of its own.
  queryBase keys;
  keys.addSeekKeyValue(_T("10"), true);
  for (const _TCHAR* v : {_T("99999"), _T("12"), _T("13")}) keys.addSeekKeyValue(v);
  tb->setQuery(&keys);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  tb->find();
  BOOST_REQUIRE_EQUAL(id(*tb), 10);
  short inHook = 0;
  tb->onCount = [&](hookedTable& t, unsigned, bool&) {
    t.setFilter(_T("in 10,12"), 0, 0);
    inHook = t.stat();
  };
  BOOST_TEST(tb->recordCount(false) == 3u);
  BOOST_TEST(inHook == refusedWhileCounting);
  const int expected[] = {99999, 12, 13};
  for (const int key : expected) {
    tb->findNext(true);
    BOOST_TEST(id(*tb) == key);
  }
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 9);
}

BOOST_AUTO_TEST_CASE(the_database_of_a_counting_table_holds_still) {
  // The hook calls what would end the table or free its definition (the
  // database's dictionary) under the count: each answers 41 and does
  // nothing. Another database object is no part of the count.
  walkDatabase w("count_hook_database");
  auto tb = w.openAs<hookedTable>();
  database& db = *w.db;
  dbdef* const dictionary = db.dbDef();
  const int references = db.refCount();
  const struct {
    const char* name;
    // Makes the call and answers the status of the object it called.
    std::function<short(database& counting, database& other)> call;
    short status;
  } cases[] = {
      {"close", [](database& d, database&) { d.close(); return d.stat(); }, refusedWhileCounting},
      {"destroy", [](database& d, database&) { database::destroy(&d); return d.stat(); },
       refusedWhileCounting},
      {"reset", [](database& d, database&) { d.reset(); return d.stat(); }, refusedWhileCounting},
      {"release", [](database& d, database&) { d.release(); return d.stat(); },
       refusedWhileCounting},
      {"drop", [](database& d, database&) { d.drop(); return d.stat(); }, refusedWhileCounting},
      {"assignment", [](database& d, database& other) { d = other; return d.stat(); },
       refusedWhileCounting},
      {"another object's close", [](database&, database& other) {
         other.close();
         return other.stat();
       }, 0},
  };
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT(c.name) {
      databasePtr other = w.openAnotherClient();
      tb->clearBuffer();
      findFrom(*tb, _T("id >= 10 and id < 40"), 10, 5);
      tb->findNext(true);
      BOOST_REQUIRE_EQUAL(id(*tb), 11);
      std::vector<short> inHook;
      tb->onCount = [&](hookedTable&, unsigned, bool&) {
        _TCHAR uri[database::uriBufferSize];
        BOOST_REQUIRE(db.getTableUri(uri, 1) != nullptr);  // status 0 before the call
        inHook.push_back(c.call(db, *other));
      };
      BOOST_TEST(tb->recordCount(false) == 30u);
      tb->onCount = nullptr;
      BOOST_TEST(tb->stat() == 0);
      BOOST_TEST(!inHook.empty());
      for (const short status : inHook) BOOST_TEST(status == c.status);
      BOOST_TEST(tb->isOpen());
      BOOST_TEST(id(*tb) == 11);
      BOOST_TEST(restOfRead(*tb) == range(12, 39));
      BOOST_TEST(tb->stat() == 9);
      BOOST_TEST(db.isOpened());
      BOOST_TEST(db.dbDef() == dictionary);
      BOOST_TEST(tb->tableDef() == dictionary->tableDefs(1));
      BOOST_TEST(db.refCount() == references);
      tablePtr fresh = w.open();
      BOOST_TEST(stored(*fresh, 300) == storedAsWritten(300));
    }
  }
  // The hook has ended: the calls work again.
  tb.reset();
  w.db->close();
  BOOST_TEST(w.db->stat() == 0);
  BOOST_TEST(!w.db->isOpened());
}

BOOST_AUTO_TEST_CASE(the_missing_key_row_test_is_no_call_of_the_table) {
  BOOST_TEST(!offersMissingKeyRow<table>::value);
}

BOOST_AUTO_TEST_SUITE_END()
