// What programs do around a filtered read, on a server and in a local
// directory: plain reads in the middle of a walk over rows with blob values,
// deleting the row shown, counting while reading (lists of key values, from
// the row shown, with key values set), updating a row that shows only some
// fields, reads from the first or last record, cancelled counts and counts
// on a file without keys.

#define BOOST_TEST_MODULE filter_walk_server
#include <boost/test/unit_test.hpp>

#include <functional>
#include <string>
#include <vector>

#include "qlm/db/protocol/nubo/client/query_base.h"
#include "walk_table.h"

namespace nubo = qlm::db::protocol::nubo;
using nubo::client::queryBase;
using namespace qlm::tests;
using namespace qlm::tests::walk;

namespace {

// A table object whose count stops after the first reply.
class cancellingTable : public table {
public:
  explicit cancellingTable(database* db) : table(db) {}
  int calls = 0;

protected:
  void onRecordCounting(unsigned int, bool& cancel) override {
    ++calls;
    cancel = true;
  }
};

}  // namespace

BOOST_AUTO_TEST_SUITE(filter_walks)

BOOST_AUTO_TEST_CASE(cached_rows_keep_their_blob_values_across_plain_reads) {
  walkDatabase w("walk_blobs");
  tablePtr tb = w.open();
  std::uint32_t third = 0;
  {
    tb->setFV(static_cast<short>(fId), 3);
    tb->seek();
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    third = tb->bookmark();
  }
  // Each plain read of the same table replaces the blob values the engine
  // library holds for the table's cursor; the cached rows still show their
  // own.
  const std::vector<std::function<void(table&)>> plainReads = {
      [](table& t) { t.setFV(static_cast<short>(fId), 1); t.seek(); },
      [](table& t) { t.seekNext(); },
      [](table& t) { t.stepNext(); },
      [third](table& t) { t.seekByBookmark(third); }};
  findFrom(*tb, _T("id >= 10 and id < 40"), 10, 20);
  std::vector<int> seen;
  for (int i = 0; tb->stat() == 0 && i < 20; ++i) {
    seen.push_back(id(*tb));
    BOOST_TEST(text(tb->getFVstr(static_cast<short>(fNote))) == noteOf(id(*tb)));
    if (i % 3 == 1) {
      const auto& read = plainReads[static_cast<std::size_t>(i / 3) % plainReads.size()];
      read(*tb);
      BOOST_REQUIRE_EQUAL(tb->stat(), 0);
      BOOST_TEST(id(*tb) <= 5);
      BOOST_TEST(text(tb->getFVstr(static_cast<short>(fNote))) == noteOf(id(*tb)));
    }
    tb->findNext(true);
  }
  BOOST_TEST(seen == range(10, 29));

  // Rows of a selection without the blob field show it empty.
  findFrom(*tb, _T("select id,qty id >= 10 and id < 13"), 10, 0);
  for (int i = 10; i < 13; ++i) {
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    BOOST_TEST(id(*tb) == i);
    BOOST_TEST(text(tb->getFVstr(static_cast<short>(fNote))) == "");
    tb->findNext(true);
  }
}

BOOST_AUTO_TEST_CASE(deleting_the_row_shown_goes_on_with_the_next_match) {
  walkDatabase w("walk_deletes");
  tablePtr tb = w.open();
  tablePtr check = w.open();
  // Five rows a reply: every fifth row deleted is the last of its reply.
  struct {
    int from, to;
    table::eFindType direction;
  } cases[] = {{20, 59, table::findForward}, {159, 120, table::findBackward}};
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT("from " << c.from) {
      const bool forward = c.direction == table::findForward;
      const tstring query = toText("id >= " + std::to_string(std::min(c.from, c.to)) +
                                   " and id <= " + std::to_string(std::max(c.from, c.to)));
      tb->clearBuffer();
      findFrom(*tb, query.c_str(), c.from, 5, c.direction);
      std::vector<int> deleted;
      while (tb->stat() == 0 && deleted.size() < 100) {
        deleted.push_back(id(*tb));
        tb->del();
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
        if (forward)
          tb->findNext(true);
        else
          tb->findPrev(true);
      }
      BOOST_TEST(tb->stat() == 9);
      BOOST_TEST(deleted == range(c.from, c.to, forward ? 1 : -1));
      check->setFilter(query.c_str(), 0, 0);
      BOOST_TEST(check->recordCount(false) == 0u);
    }
  }
}

BOOST_AUTO_TEST_CASE(counts_of_key_lists_match_their_reads) {
  walkDatabase w("walk_key_lists");
  tablePtr tb = w.open();
  // qty (key 1) is not at position 0 of the record.
  queryBase byQty;
  byQty.addSeekKeyValue(_T("20"), true);
  byQty.addSeekKeyValue(_T("99999"));
  byQty.addSeekKeyValue(_T("40"));
  tb->setKeyNum(1);
  tb->setQuery(&byQty);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  BOOST_TEST(tb->recordCount(false) == 2u);
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(tb->bookMarksCount() == 2);

  // Counted before, in the middle of and after the read: the keys that
  // exist; the read goes on with the keys it has not served.
  queryBase byId;
  byId.addSeekKeyValue(_T("10"), true);
  for (const _TCHAR* v : {_T("99999"), _T("12"), _T("13"), _T("-4")}) byId.addSeekKeyValue(v);
  tb->setKeyNum(0);
  tb->setQuery(&byId);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  BOOST_TEST(tb->recordCount(false) == 3u);
  tb->find();
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(id(*tb) == 10);
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 4);
  BOOST_TEST(tb->recordCount(false) == 3u);
  BOOST_TEST(tb->stat() == 0);
  const int expected[] = {12, 13, -4};
  const short statuses[] = {0, 0, 4};
  for (int k = 0; k < 3; ++k) {
    tb->findNext(true);
    BOOST_TEST(tb->stat() == statuses[k]);
    BOOST_TEST(id(*tb) == expected[k]);
  }
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 9);
  BOOST_TEST(tb->recordCount(false) == 3u);
}

BOOST_AUTO_TEST_CASE(counts_while_reading_start_at_the_row_shown_and_keep_the_read) {
  walkDatabase w("walk_counts");
  tablePtr tb = w.open();
  findFrom(*tb, _T("id >= 10 and id < 50"), 10, 5);
  BOOST_REQUIRE_EQUAL(id(*tb), 10);
  BOOST_TEST(tb->recordCount(false, true) == 40u);
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(id(*tb) == 10);
  for (int i = 11; i <= 13; ++i) {
    tb->findNext(true);
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    BOOST_TEST(id(*tb) == i);
  }
  BOOST_TEST(tb->recordCount(false, true) == 37u);
  BOOST_TEST(tb->recordCount(false, true, table::findBackward) == 4u);
  BOOST_TEST(text(tb->getFVstr(static_cast<short>(fNote))) == noteOf(13));
  std::vector<int> rest;
  for (tb->findNext(true); tb->stat() == 0 && rest.size() < 100; tb->findNext(true))
    rest.push_back(id(*tb));
  BOOST_TEST(rest == range(14, 49));
  BOOST_TEST(tb->stat() == 9);

  // Without a current record: the key value set stays, and the read that
  // follows starts there.
  tablePtr fresh = w.open();
  fresh->setFilter(_T("id >= 100 and id < 120"), 1, 0);
  fresh->setFV(static_cast<short>(fId), 110);
  BOOST_TEST(fresh->recordCount(false) == 20u);
  BOOST_TEST(fresh->stat() == 0);
  BOOST_TEST(id(*fresh) == 110);
  fresh->find();
  BOOST_TEST(fresh->stat() == 0);
  BOOST_TEST(id(*fresh) == 110);
}

BOOST_AUTO_TEST_CASE(a_row_with_some_fields_is_not_written_back) {
  walkDatabase w("walk_updates");
  tablePtr tb = w.open();
  tablePtr check = w.open();
  findFrom(*tb, _T("select id,qty id >= 10 and id < 20"), 10, 0);
  BOOST_REQUIRE_EQUAL(id(*tb), 10);
  tb->setFV(static_cast<short>(fQty), 7);
  tb->update();
  BOOST_TEST(tb->stat() == -5);
  BOOST_TEST(stored(*check, 10) == "20 n10 " + noteOf(10));
  tb->findNext(true);
  BOOST_REQUIRE_EQUAL(id(*tb), 11);
  tb->update();
  BOOST_TEST(tb->stat() == -5);

  // Every field selected, or the whole record read again: written.
  findFrom(*tb, _T("select name,note,id,qty id >= 10 and id < 20"), 12, 0);
  BOOST_REQUIRE_EQUAL(id(*tb), 12);
  tb->setFV(static_cast<short>(fQty), 7);
  tb->update();
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(stored(*check, 12) == "7 n12 " + noteOf(12));
  findFrom(*tb, _T("select id id >= 10 and id < 20"), 13, 0);
  BOOST_REQUIRE_EQUAL(id(*tb), 13);
  tb->seek();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  tb->setFV(static_cast<short>(fQty), 9);
  tb->update();
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(stored(*check, 13) == "9 n13 " + noteOf(13));
}

BOOST_AUTO_TEST_CASE(reads_from_the_first_and_the_last_record) {
  walkDatabase w("walk_first_last");
  tablePtr tb = w.open();
  // No reject limit: the records before the first match are passed over.
  tb->setFilter(_T("id >= 10 and id < 20"), 0, 4);
  tb->findFirst();
  std::vector<int> ids;
  for (; tb->stat() == 0 && ids.size() < 50; tb->findNext(true)) ids.push_back(id(*tb));
  BOOST_TEST(ids == range(10, 19));
  BOOST_TEST(tb->stat() == 9);
  tb->findLast();
  ids.clear();
  for (; tb->stat() == 0 && ids.size() < 50; tb->findPrev(true)) ids.push_back(id(*tb));
  BOOST_TEST(ids == range(19, 10, -1));
  BOOST_TEST(tb->stat() == 9);
}

BOOST_AUTO_TEST_CASE(a_cancelled_count_and_counts_on_a_file_without_keys) {
  walkDatabase w("walk_cancel");
  tablePtr plain = w.open();
  auto tb = w.openAs<cancellingTable>();
  tb->setFV(static_cast<short>(fId), 250);
  tb->seek();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  tb->setFilter(_T("id >= 2"), 1, 0);
  // The first request asks for 100 rows.
  BOOST_TEST(tb->recordCount(false) == 100u);
  BOOST_TEST(tb->calls == 1);
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(tb->bookMarksCount() == 100);
  BOOST_TEST(id(*tb) == 250);
  tb->seekNext();
  BOOST_TEST(id(*tb) == 251);

  walkDatabase keyless("walk_keyless", false);
  tablePtr steps = keyless.open();
  steps->setFilter(_T("id >= 100 and id < 150"), 1, 0);
  BOOST_TEST(steps->recordCount(false) == 50u);
  BOOST_TEST(steps->stat() == 0);
  BOOST_TEST(steps->recordCount(false, false, table::findBackward) == 50u);
  steps->setFilter(_T("id > 1000"), 1, 0);
  BOOST_TEST(steps->recordCount(false) == 0u);
  BOOST_TEST(steps->stat() == 0);
}

BOOST_AUTO_TEST_SUITE_END()
