// A count or a write in the middle of a filtered read, on a server and in a
// local directory: the read goes on with the rows it had not served, the row
// shown keeps its values (blob values included) and its refusal of updates,
// a lent record buffer stays as the program left it, and an exception from
// the count's progress hook reaches the program with the table as it was.
// A list of key values read through the iterator of the high-level API
// stands on the rows of keys that have no record.

#define BOOST_TEST_MODULE filter_walk_interrupted_server
#include <boost/test/unit_test.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qlm/db/protocol/nubo/client/query_base.h"
#ifdef _UNICODE
#include "qlm/db/protocol/nubo/client/oslboostapi"
#endif
#include "walk_table.h"

using qlm::db::protocol::nubo::client::queryBase;
using namespace qlm::tests;
using namespace qlm::tests::walk;

namespace {

bool showsOwnNote(table& tb) {
  return text(tb.getFVstr(static_cast<short>(fNote))) == noteOf(id(tb));
}

// A write that inserts record `key` as the fixture stores it.
std::function<void(table&)> insertAt(int key) {
  return [key](table& t) {
    setWalkRecord(t, key);
    t.insert();
  };
}

// A write that rewrites record `key` by its key value.
std::function<void(table&)> updateByKey(int key) {
  return [key](table& t) {
    setWalkRecord(t, key);
    t.setFV(static_cast<short>(fName), _T("rewritten"));
    t.update(table::updateByKey);
  };
}

// A write that rewrites the row shown.
void updateShown(table& t) {
  t.setFV(static_cast<short>(fName), _T("rewritten"));
  t.update();
}

// The same after the program cleared its record buffer.
std::function<void(table&)> clearing(const std::function<void(table&)>& act) {
  return [act](table& t) {
    t.clearBuffer();
    act(t);
  };
}

// What a walk served and how it ended.
struct walked {
  std::vector<int> ids;
  short end = 0;          // the status the walk ended with
  short actStatus = -1;   // the status `act` left
};

// Serves the read started on `tb` to its end; on the row numbered `row`
// (1 for the first) `act` runs. A selection without the id shows half of
// it in qty, as every record the walks meet stores it.
walked walkActing(table& tb, std::size_t row, const std::function<void(table&)>& act,
                  table::eFindType direction = table::findForward) {
  walked w;
  while (tb.stat() == 0 && w.ids.size() < 1000) {
    const int shown = id(tb);
    w.ids.push_back(shown != 0 ? shown : tb.getFVint(static_cast<short>(fQty)) / 2);
    if (w.ids.size() == row) {
      act(tb);
      w.actStatus = tb.stat();
      // The walk goes on whatever the act answered.
      tb.setStat(0);
    }
    if (direction == table::findForward)
      tb.findNext(true);
    else
      tb.findPrev(true);
  }
  w.end = tb.stat();
  return w;
}

// The same where `write` must succeed; the ids served.
std::vector<int> walkWriting(table& tb, std::size_t row, const std::function<void(table&)>& write,
                             table::eFindType direction = table::findForward) {
  const walked w = walkActing(tb, row, write, direction);
  BOOST_REQUIRE_EQUAL(w.actStatus, 0);
  return w.ids;
}

// Ids 10 to 300 in steps of 10 in the order a walk in `direction` serves
// them, with `added` (0 for none) in its place.
std::vector<int> walkOrder(table::eFindType direction, int added = 0) {
  std::vector<int> ids = range(10, 300, 10);
  if (added != 0) ids.insert(std::upper_bound(ids.begin(), ids.end(), added), added);
  if (direction == table::findBackward) std::reverse(ids.begin(), ids.end());
  return ids;
}

// The ids of the first reply of five rows of a walk in `direction`.
std::vector<int> firstReplyOf(table::eFindType direction) {
  const std::vector<int> all = walkOrder(direction);
  return std::vector<int>(all.begin(), all.begin() + 5);
}

// The selections of the walks with another client: every field (rows served
// in place), the key and a field after a gap, and no key at all.
const struct walkSelection {
  const char* name;
  const char* select;
  bool whole;        // every field: a row of it can be updated
  bool keySelected;  // the key value can say where a reply ended
} walkSelections[] = {{"every field", "", true, true},
                      {"the key and a gap", "select id,name ", false, true},
                      {"without the key", "select qty,name ", false, false}};

// The filtered read of ids 10 to 300 of that selection, five rows a reply,
// started at its first match in `direction`.
void startWalk(table& tb, const walkSelection& selection, table::eFindType direction) {
  tb.clearBuffer();
  const tstring query = toText(std::string(selection.select) + "id >= 10 and id <= 300");
  findFrom(tb, query.c_str(), direction == table::findForward ? 10 : 300, 5, direction);
  BOOST_REQUIRE_EQUAL(tb.stat(), 0);
}

// A table object whose count's progress hook throws while `throwing` is set.
class throwingTable : public table {
public:
  explicit throwingTable(database* db) : table(db) {}
  bool throwing = true;

protected:
  void onRecordCounting(unsigned int, bool&) override {
    if (throwing) throw std::runtime_error("count stopped by the program");
  }
};

}  // namespace

BOOST_AUTO_TEST_SUITE(filter_walk_interrupted)

BOOST_AUTO_TEST_CASE(a_count_from_the_start_keeps_the_blob_values_of_the_rows_shown) {
  // Positioning on the first record (id 1, a note of 100,000 bytes) or the
  // last must not bring that record's blob values in place of those of the
  // row shown and the rows still cached.
  walkDatabase w("count_blobs");
  tablePtr tb = w.open();
  for (const table::eFindType direction : {table::findForward, table::findBackward}) {
    BOOST_TEST_CONTEXT("count direction " << direction) {
      findFrom(*tb, _T("id > 1"), 2, 10);
      BOOST_REQUIRE_EQUAL(id(*tb), 2);
      BOOST_TEST(tb->recordCount(false, false, direction) == 299u);
      BOOST_TEST(tb->stat() == 0);
      for (int expected = 2; expected <= 11; ++expected) {
        BOOST_REQUIRE_EQUAL(tb->stat(), 0);
        BOOST_TEST(id(*tb) == expected);
        BOOST_TEST(showsOwnNote(*tb));
        tb->findNext(true);
      }
    }
  }

  // No read in progress: a record read by key, or by steps on a file
  // without keys.
  tb->setFilter(_T("id > 1"), 1, 0);
  tb->setFV(static_cast<short>(fId), 3);
  tb->seek();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  BOOST_TEST(tb->recordCount(false) == 299u);
  BOOST_TEST(id(*tb) == 3);
  BOOST_TEST(showsOwnNote(*tb));

  walkDatabase keyless("count_blobs_keyless", false);
  tablePtr steps = keyless.open();
  steps->setFilter(_T("id > 1"), 1, 0);
  steps->stepFirst();
  steps->stepNext();
  steps->stepNext();
  BOOST_REQUIRE_EQUAL(id(*steps), 3);
  BOOST_TEST(steps->recordCount(false) == 299u);
  BOOST_TEST(steps->recordCount(false, false, table::findBackward) == 299u);
  BOOST_TEST(id(*steps) == 3);
  BOOST_TEST(showsOwnNote(*steps));
}

BOOST_AUTO_TEST_CASE(an_exception_from_the_counting_hook_leaves_the_read_as_it_was) {
  walkDatabase w("count_throws");
  auto tb = w.openAs<throwingTable>();

  // A range, counted from the start and from the row shown.
  for (const bool fromCurrent : {false, true}) {
    BOOST_TEST_CONTEXT("from the current record " << fromCurrent) {
      tb->throwing = true;
      findFrom(*tb, _T("id >= 10 and id < 40"), 10, 5);
      tb->findNext(true);
      BOOST_REQUIRE_EQUAL(id(*tb), 11);
      BOOST_CHECK_THROW(tb->recordCount(false, fromCurrent), std::runtime_error);
      BOOST_TEST(id(*tb) == 11);
      BOOST_TEST(showsOwnNote(*tb));
      std::vector<int> rest;
      for (tb->findNext(true); tb->stat() == 0 && rest.size() < 100; tb->findNext(true)) {
        rest.push_back(id(*tb));
        BOOST_TEST(showsOwnNote(*tb));
      }
      BOOST_TEST(rest == range(12, 39));
      BOOST_TEST(tb->stat() == 9);
      tb->throwing = false;
      BOOST_TEST(tb->recordCount(false) == 30u);
      BOOST_TEST(tb->stat() == 0);
    }
  }

  // A list of key values: the count sends rows of its own shape.
  queryBase keys;
  keys.addSeekKeyValue(_T("10"), true);
  for (const _TCHAR* v : {_T("99999"), _T("12"), _T("13")}) keys.addSeekKeyValue(v);
  tb->setQuery(&keys);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  tb->throwing = true;
  tb->find();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  BOOST_REQUIRE_EQUAL(id(*tb), 10);
  BOOST_CHECK_THROW(tb->recordCount(false), std::runtime_error);
  const int expected[] = {99999, 12, 13};
  const short statuses[] = {4, 0, 0};
  for (int k = 0; k < 3; ++k) {
    tb->findNext(true);
    BOOST_TEST(tb->stat() == statuses[k]);
    BOOST_TEST(id(*tb) == expected[k]);
  }
  BOOST_TEST(text(tb->getFVstr(static_cast<short>(fNote))) == noteOf(13));
  tb->findNext(true);
  BOOST_TEST(tb->stat() == 9);
  tb->throwing = false;
  BOOST_TEST(tb->recordCount(false) == 3u);
}

BOOST_AUTO_TEST_CASE(a_count_keeps_the_refusal_to_update_a_row_with_some_fields) {
  walkDatabase w("count_partial_row");
  tablePtr tb = w.open();
  tablePtr check = w.open();
  for (const bool fromCurrent : {false, true}) {
    BOOST_TEST_CONTEXT("from the current record " << fromCurrent) {
      findFrom(*tb, _T("select id,qty id > 0"), 3, 0);
      BOOST_REQUIRE_EQUAL(id(*tb), 3);
      BOOST_TEST(tb->recordCount(false, fromCurrent) == (fromCurrent ? 298u : 300u));
      tb->setFV(static_cast<short>(fQty), 77);
      tb->update();
      BOOST_TEST(tb->stat() == -5);
      BOOST_TEST(stored(*check, 3) == storedAsWritten(3));
    }
  }
}

BOOST_AUTO_TEST_CASE(a_count_leaves_a_lent_record_buffer_as_it_was) {
  walkDatabase w("count_lent_buffer");
  tablePtr tb = w.open();
  tb->setFilter(_T("id > 1"), 1, 0);
  tb->setFV(static_cast<short>(fId), 7);
  tb->seek();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  const unsigned char* own = static_cast<const unsigned char*>(tb->data());
  std::vector<unsigned char> lent(own, own + tb->buflen());
  const std::vector<unsigned char> asLent = lent;
  tb->attachBuffer(lent.data());
  for (const table::eFindType direction : {table::findForward, table::findBackward}) {
    BOOST_TEST(tb->recordCount(false, false, direction) == 299u);
    BOOST_TEST(tb->stat() == 0);
    BOOST_TEST(tb->data() == static_cast<void*>(lent.data()));
    BOOST_TEST(lent == asLent);
  }
  BOOST_TEST(id(*tb) == 7);
  tb->dettachBuffer();
}

BOOST_AUTO_TEST_CASE(a_write_elsewhere_goes_on_with_the_next_match_after_the_row_shown) {
  // Ids 10 to 3000 in steps of 10; five rows a reply. On the second row the
  // program writes a record that lies ahead of the read, behind it, or
  // farther on by key: the read goes on from the row shown all the same.
  walkDatabase w("write_in_walk", true, 10);
  tablePtr tb = w.open();
  tablePtr check = w.open();
  std::vector<int> withInserted = range(10, 250, 10);
  withInserted.push_back(255);
  for (int k = 260; k <= 3000; k += 10) withInserted.push_back(k);
  const struct {
    const char* name;
    std::function<void(table&)> write;
    int added;  // the record the write added, 0 for none
    std::vector<int> walk;
  } cases[] = {{"insert ahead", insertAt(255), 255, withInserted},
               {"insert behind", insertAt(5), 5, range(10, 3000, 10)},
               {"update by key", updateByKey(2000), 0, range(10, 3000, 10)}};
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT(c.name) {
      tb->clearBuffer();
      findFrom(*tb, _T("id >= 10"), 10, 5);
      const std::vector<int> seen = walkWriting(*tb, 2, c.write);
      BOOST_TEST(tb->stat() == 9);
      BOOST_TEST(seen == c.walk);
      if (c.added != 0) removeRecord(*check, c.added);
    }
  }
}

BOOST_AUTO_TEST_CASE(deleting_the_record_written_on_the_last_row_of_a_reply_keeps_the_read) {
  // Ids 10 to 3000 in steps of 10, the read up to 300, five rows a reply.
  // On the fifth row (the reply's last) the program writes a record and
  // deletes it again: the record deleted is the one written, and the read
  // goes on with the next match after the row shown.
  walkDatabase w("delete_after_write", true, 10);
  tablePtr tb = w.open();
  tablePtr check = w.open();
  const auto thenDelete = [](const std::function<void(table&)>& write) {
    return [write](table& t) {
      write(t);
      BOOST_REQUIRE_EQUAL(t.stat(), 0);
      t.del();
    };
  };
  std::vector<int> without200 = range(10, 190, 10);
  for (int k = 210; k <= 300; k += 10) without200.push_back(k);
  const struct {
    const char* name;
    std::function<void(table&)> write;
    int deleted;
    std::vector<int> walk;
  } cases[] = {{"insert ahead", thenDelete(insertAt(255)), 255, range(10, 300, 10)},
               {"insert behind", thenDelete(insertAt(5)), 5, range(10, 300, 10)},
               {"update by key", thenDelete(updateByKey(200)), 200, without200}};
  for (const auto& c : cases) {
    BOOST_TEST_CONTEXT(c.name) {
      tb->clearBuffer();
      findFrom(*tb, _T("id >= 10 and id <= 300"), 10, 5);
      const std::vector<int> seen = walkWriting(*tb, 5, c.write);
      BOOST_TEST(tb->stat() == 9);
      BOOST_TEST(seen == c.walk, boost::test_tools::per_element());
      BOOST_TEST(stored(*check, c.deleted) == "status 4");
      BOOST_TEST(stored(*check, 50) == storedAsWritten(50));
      if (c.deleted == 200) restoreRecord(*check, 200);
    }
  }
}

BOOST_AUTO_TEST_CASE(a_read_goes_on_when_another_client_deletes_the_last_record_of_its_reply) {
  // After a write on the second row, another client deletes the reply's
  // last record: the read serves that row from its reply and goes on with
  // the matches beyond it, forward and backward.
  walkDatabase w("reply_end_deleted", true, 10);
  tablePtr tb = w.open();
  tablePtr check = w.open();
  databasePtr otherClient = w.openAnotherClient();
  tablePtr other = walkDatabase::openOn(*otherClient);
  const std::function<void(table&)> writes[] = {
      [](table& t) {
        t.setFV(static_cast<short>(fName), _T("rewritten"));
        t.update();
      },
      insertAt(5), updateByKey(200)};
  const char* const writeNames[] = {"update of the row shown", "insert behind", "update by key"};
  const struct {
    table::eFindType direction;
    int from, replyEnd;
  } reads[] = {{table::findForward, 10, 50}, {table::findBackward, 300, 260}};
  for (int k = 0; k < 3; ++k) {
    for (const auto& r : reads) {
      BOOST_TEST_CONTEXT(writeNames[k] << ", direction " << r.direction) {
        const bool forward = r.direction == table::findForward;
        tb->clearBuffer();
        findFrom(*tb, _T("id >= 10 and id <= 300"), r.from, 5, r.direction);
        const int replyEnd = r.replyEnd;
        const std::vector<int> seen = walkWriting(*tb, 2, [&](table& t) {
          writes[k](t);
          BOOST_REQUIRE_EQUAL(t.stat(), 0);
          removeRecord(*other, replyEnd);
        }, r.direction);
        BOOST_TEST(tb->stat() == 9);
        BOOST_TEST(seen == (forward ? range(10, 300, 10) : range(300, 10, -10)),
                   boost::test_tools::per_element());
        restoreRecord(*other, r.replyEnd);
        if (k == 1) removeRecord(*other, 5);
      }
    }
  }
}

BOOST_AUTO_TEST_CASE(a_selected_row_inserted_whole_is_the_stored_record) {
  walkDatabase w("insert_partial_row");
  tablePtr tb = w.open();
  tablePtr check = w.open();
  findFrom(*tb, _T("select id,qty id > 0"), 3, 0);
  BOOST_REQUIRE_EQUAL(id(*tb), 3);
  setWalkRecord(*tb, 1001);
  tb->insert();
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  tb->setFV(static_cast<short>(fQty), 7);
  tb->update();
  BOOST_TEST(tb->stat() == 0);
  BOOST_TEST(stored(*check, 1001) == "7 n1001 " + noteOf(1001));
  BOOST_TEST(stored(*check, 3) == storedAsWritten(3));
  // The rows that follow still show only the fields selected.
  tb->findNext(true);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  BOOST_TEST(id(*tb) == 4);
  tb->update();
  BOOST_TEST(tb->stat() == -5);
}

BOOST_AUTO_TEST_CASE(a_walk_serves_every_match_once_whatever_the_program_does_on_its_rows) {
  // On one row of the first reply (each of its five in turn) the program
  // writes or clears its record buffer; then another client deletes the
  // last record of that reply, or nothing. Each walk serves every match
  // once (the record inserted ahead of it too), or, where the cursor left
  // the reply's end and nothing says where that end was, ends with 43
  // after the reply.
  walkDatabase w("act_on_each_row", true, 10);
  tablePtr tb = w.open();
  databasePtr otherClient = w.openAnotherClient();
  tablePtr other = walkDatabase::openOn(*otherClient);
  enum cursorAfter { stays, onWritten, onRowShown };
  const struct {
    const char* name;
    std::function<void(table&)> act;
    int inserted;         // the record a write added, 0 for none
    short partialStatus;  // what it answers on a row of some fields (0 on a whole row)
    cursorAfter cursor;   // where it leaves the engine's cursor when it writes
  } acts[] = {{"insert", insertAt(255), 255, 0, onWritten},
              {"clear, insert", clearing(insertAt(255)), 255, 0, onWritten},
              {"update by key", updateByKey(200), 0, -5, onWritten},
              {"clear, update by key", clearing(updateByKey(200)), 0, 0, onWritten},
              // Refused on some fields, after it put the cursor on the row.
              {"update of the row shown", updateShown, 0, -5, onRowShown},
              {"clear", [](table& t) { t.clearBuffer(); }, 0, 0, stays}};
  for (const auto& selection : walkSelections)
    for (const auto& a : acts)
      for (const table::eFindType direction : {table::findForward, table::findBackward})
        for (const bool deleting : {false, true})
          for (std::size_t row = 1; row <= 5; ++row) {
            BOOST_TEST_CONTEXT(selection.name << ", " << a.name << " on row " << row
                                              << ", direction " << direction
                                              << ", reply's end deleted " << deleting) {
              const std::vector<int> firstReply = firstReplyOf(direction);
              const int replyEnd = firstReply.back();
              const short status = selection.whole ? 0 : a.partialStatus;
              const bool wrote = a.cursor != stays && status == 0;
              const bool leftReplyEnd = a.cursor == onRowShown ? row != 5 : wrote;
              const bool cannotGoOn = deleting && leftReplyEnd && !selection.keySelected;
              startWalk(*tb, selection, direction);
              const walked seen = walkActing(*tb, row, [&](table& t) {
                a.act(t);
                const short acted = t.stat();
                if (deleting) removeRecord(*other, replyEnd);
                t.setStat(acted);
              }, direction);
              BOOST_TEST(seen.actStatus == status);
              const int added = wrote ? a.inserted : 0;
              BOOST_TEST(seen.ids == (cannotGoOn ? firstReply : walkOrder(direction, added)),
                         boost::test_tools::per_element());
              BOOST_TEST(seen.end == (cannotGoOn ? 43 : 9));
              if (added != 0) removeRecord(*other, added);
              if (deleting) restoreRecord(*other, replyEnd);
            }
          }
}

BOOST_AUTO_TEST_CASE(a_count_after_another_client_deleted_the_row_shown_keeps_the_walk) {
  // On one row of the first reply another client deletes that row's
  // record, and the program counts. The walk goes on from the reply's end;
  // where that end was the row deleted and the key is not selected, nothing
  // says where it was: the count answers 43, and so does the walk after
  // the reply.
  walkDatabase w("count_after_delete", true, 10);
  tablePtr tb = w.open();
  databasePtr otherClient = w.openAnotherClient();
  tablePtr other = walkDatabase::openOn(*otherClient);
  for (const auto& selection : walkSelections)
    for (const table::eFindType direction : {table::findForward, table::findBackward})
      for (std::size_t row = 1; row <= 5; ++row) {
        BOOST_TEST_CONTEXT(selection.name << ", row " << row << ", direction " << direction) {
          const std::vector<int> firstReply = firstReplyOf(direction);
          const bool cannotGoOn = row == 5 && !selection.keySelected;
          startWalk(*tb, selection, direction);
          std::uint32_t counted = 0;
          const walked seen = walkActing(*tb, row, [&](table& t) {
            removeRecord(*other, firstReply[row - 1]);
            counted = t.recordCount(false);
          }, direction);
          BOOST_TEST(counted == 29u);
          BOOST_TEST(seen.actStatus == (cannotGoOn ? 43 : 0));
          BOOST_TEST(seen.ids == (cannotGoOn ? firstReply : walkOrder(direction)),
                     boost::test_tools::per_element());
          BOOST_TEST(seen.end == (cannotGoOn ? 43 : 9));
          restoreRecord(*other, firstReply[row - 1]);
        }
      }
}

#ifdef _UNICODE
BOOST_AUTO_TEST_CASE(a_key_list_iterator_stands_on_the_rows_of_keys_without_a_record) {
  namespace client = qlm::db::protocol::nubo::client;
  walkDatabase w("iterator_key_list");
  client::table_ptr tb(w.open().release(), client::tableDeleter());
  const struct {
    const wchar_t* query;
    std::vector<int> ids;
    std::vector<short> statuses;
  } cases[] = {{L"in 10,999,30", {10, 999, 30}, {0, 4, 0}}, {L"in 999,10", {999, 10}, {4, 0}}};
  for (const auto& c : cases) {
    client::filterParams keys(c.query, 0, 0);
    std::vector<int> ids;
    std::vector<short> statuses;
    for (client::findIterator it = client::findByFilter(tb, 0, keys, 10); !it.isEnd(); ++it) {
      ids.push_back(it->getInt(L"id"));
      statuses.push_back(tb->stat());
    }
    BOOST_TEST(ids == c.ids, boost::test_tools::per_element());
    BOOST_TEST(statuses == c.statuses, boost::test_tools::per_element());
  }
  BOOST_TEST(tb->stat() == 9);
}
#endif

BOOST_AUTO_TEST_SUITE_END()
