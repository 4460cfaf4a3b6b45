/*
 * Runs the workloads through the high-level table API. benchWork maps a function number to a
 * workload, a mode and a group size; forEachGroup cuts the key range into groups, and the mode
 * decides what surrounds the record loops: nothing, a transaction, a bulk insert or a snapshot.
 * Those loops share the one table object, whose status is checked after the operations and turned
 * into an exception.
 */
#include "qlm/bench/bench_workloads.h"

#include <cwchar>
#include <string>

namespace qlm::bench {

using client::database_ptr;
using client::nstable;
using client::table_ptr;

namespace {

// The keys of the range go in groups of step; work(from, to) runs per group.
template <class groupWork>
void forEachGroup(int first, int end, int step, groupWork work) {
  // The test is for equality, so the length of the range must be a multiple of step; otherwise
  // from would jump over end and go on. Keys 1 to 20001 with step 20 give 1000 groups, the last
  // from 19981 to 20001.
  for (int from = first; from != end; from += step) work(from, from + step);
}

// A transaction's begin and end report through the database object's
// status; a failed end would otherwise pass as committed work.
void beginOrThrow(client::transaction& trn, const database_ptr& db) {
  if (!trn.begin()) nstable::throwError(L"Begin transaction", db->stat());
}
void endOrThrow(client::transaction& trn, const database_ptr& db) {
  trn.end();
  if (db->stat() != 0) nstable::throwError(L"End transaction", db->stat());
}

void insertRecords(const table_ptr& tb, int from, int to) {
  for (int i = from; i != to; ++i) {
    tb->clearBuffer();
    tb->setFV(0, i);
    tb->setFV(1, i);
    tb->insert(true);
    if (tb->stat() != 0) nstable::throwError(L"Insert record", tb.get());
  }
}

template <class iterator>
void verifyReadValue(iterator& it, int expected) {
  table_ptr::element_type& tb = it.tb();
  const int value = it->getInt(0);
  if (tb.stat() == 0 && value == expected) return;
  wchar_t text[256];
  std::swprintf(text, 256, L"read error.Can not found value %d = %d\r\n", expected, value);
  // A wrong key can arrive with status 0. The exception then carries 4, so that it does not report
  // success.
  throw rtl::exception(tb.stat() != 0 ? tb.stat() : 4, text);
}

void readEachRecords(const table_ptr& tb, int first, int end) {
  for (int i = first; i != end; ++i) {
    client::indexIterator it = client::readIndexByKey(tb, client::seekEqual, 0, i);
    verifyReadValue(it, i);
  }
}

// Reads the range as one continuous pass that starts at first. The groups merely split the loop;
// the iterator carries on from one group to the next.
void readRangeRecords(const table_ptr& tb, int first, int end, int step) {
  client::filterParams params(L"*", 1, 20);
  client::findIterator it = client::findByFilter(tb, 0, params, first);
  forEachGroup(first, end, step, [&](int from, int to) {
    for (int i = from; i != to; ++i) {
      verifyReadValue(it, i);
      // The iterator is never advanced itself: moving the table on is what gives the next
      // verifyReadValue a new record.
      tb->findNext(true);
      const short status = tb->stat();
      // Statuses 4 and 9 are let through because nothing need follow the last key of the range. If
      // the records end too early, the next verifyReadValue sees the status and throws.
      if (status != 0 && status != 4 && status != 9) nstable::throwError(L"Find next", status);
    }
  });
}

void updateRecords(const table_ptr& tb, int from, int to, int shift) {
  for (int i = from; i != to; ++i) {
    tb->setFV(0, i);
    // For key 5 the plain update writes "6" (shift 0) and the transaction update "7" (shift 1), so
    // running one after the other still changes the record.
    tb->setFV(1, std::to_wstring(i + shift + 1).c_str());
    // The update finds its record through key 0, whose value is the field 0 set above.
    tb->setKeyNum(0);
    tb->update(nstable::updateByKey);
    if (tb->stat() != 0) nstable::throwError(L"Update record", tb.get());
  }
}

}  // namespace

void deleteRecordRange(database_ptr db, table_ptr tb, int first, int end) {
  client::transaction trn(db, benchTransactionBias);
  beginOrThrow(trn, db);
  for (int i = first; i != end; ++i) {
    client::readIndexByKey(tb, client::seekEqual, 0, i);
    // A key that cannot be read is passed over, so clearing a range that was never filled
    // succeeds.
    if (tb->stat() != 0) continue;
    tb->del(false);
    if (tb->stat() != 0) nstable::throwError(L"Delete record", tb.get());
  }
  endOrThrow(trn, db);
}

void insertBench(database_ptr db, table_ptr tb, int first, int end, int mode, int step) {
  forEachGroup(first, end, step, [&](int from, int to) {
    if (mode == modeTransaction) {
      // One transaction covers one group: 20000 keys in steps of 20 make 1000 transactions.
      client::transaction trn(db, benchTransactionBias);
      beginOrThrow(trn, db);
      insertRecords(tb, from, to);
      endOrThrow(trn, db);
    } else if (mode == modeBulk) {
      client::autoBulkinsert bulk(tb, benchBulkBufferSize);
      insertRecords(tb, from, to);
      bulk.commit();
      // The commit needs a check of its own, as the status tested after each insert is from before
      // it.
      if (tb->stat() != 0) nstable::throwError(L"Commit bulk insert", tb.get());
    } else {
      insertRecords(tb, from, to);
    }
  });
}

void readEachBench(database_ptr db, table_ptr tb, int first, int end, int mode) {
  if (mode == modeSnapshot) {
    // Must be a named local: it has to live until the reads below are done.
    client::autoSnapshot snapshot(db);
    readEachRecords(tb, first, end);
  } else {
    readEachRecords(tb, first, end);
  }
}

void readRangeBench(database_ptr db, table_ptr tb, int first, int end, int step, int mode) {
  if (mode == modeSnapshot) {
    client::autoSnapshot snapshot(db);
    readRangeRecords(tb, first, end, step);
  } else {
    readRangeRecords(tb, first, end, step);
  }
}

void updateBench(database_ptr db, table_ptr tb, int first, int end, int mode, int step) {
  forEachGroup(first, end, step, [&](int from, int to) {
    if (mode == modeTransaction) {
      client::transaction trn(db, benchTransactionBias);
      beginOrThrow(trn, db);
      updateRecords(tb, from, to, 1);
      endOrThrow(trn, db);
    } else {
      updateRecords(tb, from, to, 0);
    }
  });
}

// Numbers outside 0 to 8 do nothing. Note the argument order when adding a case: readRangeBench
// takes step before mode, while insertBench and updateBench take mode before step, and the
// compiler accepts either since both are int.
void benchWork(int number, database_ptr db, table_ptr tb, int first, int end) {
  switch (number) {
    case 0: insertBench(db, tb, first, end, modePlain, 1); break;
    case 1: insertBench(db, tb, first, end, modeTransaction, 20); break;
    case 2: insertBench(db, tb, first, end, modeBulk, 20); break;
    case 3: readEachBench(db, tb, first, end, modePlain); break;
    case 4: readEachBench(db, tb, first, end, modeSnapshot); break;
    case 5: readRangeBench(db, tb, first, end, 20, modePlain); break;
    case 6: readRangeBench(db, tb, first, end, 20, modeSnapshot); break;
    case 7: updateBench(db, tb, first, end, modePlain, 1); break;
    case 8: updateBench(db, tb, first, end, modeTransaction, 20); break;
  }
}

}  // namespace qlm::bench
