// The records an extended-get request is built from, checked in memory:
// the selected field, the reply limits, the compare entry and the header.
// Their field information comes from the table "user" of "test".

#include "qlm/check/filter_checks.h"

#include "qlm/check/test_database.h"
#include "qlm/db/protocol/nubo/client/filter.h"

#include <boost/test/unit_test.hpp>

#include <cstdint>
#include <cstring>
#include <string>

namespace qlm::check {

namespace client = db::protocol::nubo::client;
using client::database;
using client::table;

namespace {

// Room for any entry these checks build: the longest is the 33-byte field.
unsigned char scratch[256];

// Bytes a record writes at the start of a buffer.
template <class record>
long written(const record& r) {
  return r.writeBuffer(scratch, false) - scratch;
}

long written(const client::logic& l) { return l.writeBuffer(scratch, false, false) - scratch; }

// The compare bytes read as a terminated narrow text.
bool dataEquals(const client::logic& l, const char* expected) {
  return l.data != nullptr && std::strcmp(reinterpret_cast<const char*>(l.data), expected) == 0;
}

std::uint16_t dataNumber(const client::logic& l) {
  std::uint16_t n = 0;
  if (l.data) std::memcpy(&n, l.data, sizeof n);
  return n;
}

// An entry on "name" (ZString, 33 bytes at 4) with the connector "end".
void checkNameEntry(const client::logic& l, std::uint16_t len, std::uint8_t logType,
                    const char* logTypeMessage) {
  BOOST_CHECK_MESSAGE(l.type == 11, " logic.type");
  BOOST_CHECK_MESSAGE(l.len == len, " logic.len");
  BOOST_CHECK_MESSAGE(l.pos == 4, " logic.pos");
  BOOST_CHECK_MESSAGE(l.logType == logType, logTypeMessage);
  BOOST_CHECK_MESSAGE(l.opr == 0, " logic.opr");
}

// "name" = "abc", compared whole.
void checkWholeCompare(client::logic& l, table* tb) {
  l.setParam(tb, _T("name"), _T("="), _T("abc"), 0, false);
  checkNameEntry(l, 33, 1, " logic.logType");
  BOOST_CHECK_MESSAGE(dataEquals(l, "abc"), " logic.data");
  BOOST_CHECK_MESSAGE(written(l) == 40, " logic.writeBuffer");
}

// The value names the field compared with.
void checkFieldCompare(client::logic& l, table* tb) {
  BOOST_CHECK_MESSAGE(!l.setParam(tb, _T("name"), _T("="), _T("1"), 0, true),
                      " logic invalid filed name");
  BOOST_CHECK_MESSAGE(l.setParam(tb, _T("name"), _T("="), _T("id"), 0, true), " logic filed name");
  checkNameEntry(l, 33, 65, " logic.logType compField");
  BOOST_CHECK_MESSAGE(dataNumber(l) == 0, " logic.data");
  BOOST_CHECK_MESSAGE(written(l) == 9, " logic.writeBuffer");
  BOOST_CHECK_MESSAGE(!l.setParam(tb, _T("name1"), _T("="), _T("id"), 0, true),
                      " logic invalid filed name2");
}

// A value ending in '*' compares the bytes before it only.
void checkPrefixCompare(client::logic& l, table* tb) {
  l.setParam(tb, _T("name"), _T("="), _T("abc*"), 0, false);
  checkNameEntry(l, 3, 1, " logic.logType");
  BOOST_CHECK_MESSAGE(dataEquals(l, "abc"), " logic.data");
  BOOST_CHECK_MESSAGE(written(l) == 10, " logic.writeBuffer");

  // "漢字" in the ANSI code page (932): four bytes.
  l.setParam(tb, _T("name"), _T("="), _T("漢字*"), 0, false);
  BOOST_CHECK_MESSAGE(dataEquals(l, "\x8A\xBF\x8E\x9A"), " logic.data");
  const long kanjiBytes = written(l);
  BOOST_CHECK_MESSAGE(kanjiBytes == 11, " logic.writeBuffer len =" << kanjiBytes);

  l.setParam(tb, _T("name"), _T("="), _T("abc*"), 2, false);
  BOOST_CHECK_MESSAGE(l.opr == 2, " logic.opr or");
  l.setParam(tb, _T("name"), _T("="), _T("abc*"), 1, false);
  BOOST_CHECK_MESSAGE(l.opr == 1, " logic.opr and");
  const bool accepted = l.setParam(tb, _T("name"), _T("!="), _T("abc*"), 0, false);
  BOOST_CHECK_MESSAGE(l.logType == 255, " logic.logType !=");
  BOOST_CHECK_MESSAGE(!accepted, " logic invalid logType");
}

// Only an equality on a fixed field joins; as the earlier entry it also
// needs "and" to the next.
void checkCanJoin(client::logic& l, table* tb) {
  l.setParam(tb, _T("name"), _T("="), _T("1"), 1, false);
  BOOST_CHECK_MESSAGE(!l.canJoin(false), " logic canJoin");
  BOOST_CHECK_MESSAGE(!l.canJoin(true), " logic canJoin");

  l.setParam(tb, _T("id"), _T("="), _T("1"), 1, false);
  BOOST_CHECK_MESSAGE(l.canJoin(false), " logic canJoin");
  BOOST_CHECK_MESSAGE(l.canJoin(true), " logic canJoin");
  for (std::int8_t connector : {client::logicEnd, client::logicOr}) {
    l.opr = connector;
    BOOST_CHECK_MESSAGE(!l.canJoin(true), " logic canJoin");
    BOOST_CHECK_MESSAGE(l.canJoin(false), " logic canJoin");
  }
}

void checkJoin(client::logic& l, table* tb) {
  l.opr = client::logicAnd;
  client::logic next;
  next.setParam(tb, _T("id"), _T("="), _T("1"), 0, false);
  next.pos = 3;
  BOOST_CHECK_MESSAGE(!l.isNextFiled(&next), " logic isNextFiled");
  next.pos = 4;
  BOOST_CHECK_MESSAGE(l.isNextFiled(&next), " logic isNextFiled");
  l.joinAfter(&next);
  BOOST_CHECK_MESSAGE(l.len == 8, " logic joinAfter");
  BOOST_CHECK_MESSAGE(l.opr == 0, " logic joinAfter");
}

}  // namespace

void checkResultField(database* db) {
  // The table stays open until the case's database object goes.
  table* tb = openUserTable(db);
  if (!tb) return;
  client::resultField rf;
  rf.setParam(tb, _T("name"));
  BOOST_CHECK_MESSAGE(rf.len == 33, " resultField.setParam");
  BOOST_CHECK_MESSAGE(rf.pos == 4, " resultField.setParam");
  BOOST_CHECK_MESSAGE(written(rf) == 4, " resultField.writeBuffer");
}

void checkResultDef() {
  client::resultDef rd;
  BOOST_CHECK_MESSAGE(rd.maxRows == 0, " resultDef.maxRows");
  BOOST_CHECK_MESSAGE(rd.fieldCount == 0, " resultDef.fieldCount");
  BOOST_CHECK_MESSAGE(written(rd) == 4, " resultDef.writeBuffer");
}

void checkLogic(database* db) {
  table* tb = openUserTable(db);
  if (!tb) return;
  client::logic l;
  checkWholeCompare(l, tb);
  checkFieldCompare(l, tb);
  checkPrefixCompare(l, tb);
  checkCanJoin(l, tb);
  checkJoin(l, tb);
  client::header h;
  BOOST_CHECK_MESSAGE(written(h) == 8, " header.writeBuffer");
}

}  // namespace qlm::check
