// Prefix and whole-value string filters on the string-filter tables:
// filtered finds forward and backward in the order of key 0, their end,
// filtered counts, and a record buffer that compiling a filter leaves alone.

#include "qlm/check/string_filter_checks.h"

#include "qlm/check/client_names.h"
#include "qlm/check/text_compare.h"

#include <boost/test/unit_test.hpp>

namespace qlm::check {

namespace {

// Rows 1 and 3 begin with "あい"; none is exactly "あい"; none is empty.
const _TCHAR prefixEqual[] = _T("name = 'あい*'");
const _TCHAR prefixNotEqual[] = _T("name <> 'あい*'");
const _TCHAR wholeEqual[] = _T("name = 'あい'");
const _TCHAR notEmpty[] = _T("name <> ''");

const short nameNumber = 1;
const short namewNumber = 2;
const short statusEndOfFile = 9;
// Rows per reply: more than the table holds.
const unsigned short cacheCount = 10;

void setFilter(table* tb, const _TCHAR* query) { tb->setFilter(query, 0, cacheCount); }

std::uint32_t filteredCount(table* tb) { return tb->recordCount(true, false, nstable::findForward); }

void checkStatus(table* tb, short expected) {
  BOOST_CHECK_MESSAGE(tb->stat() == expected, "doTestReadSF1");
}

void checkText(table* tb, short field, const _TCHAR* expected, const char* message) {
  BOOST_CHECK_MESSAGE(textEquals(tb->getFVstr(field), expected), message);
}

// Filter A from the first record: the first record itself matches.
void checkPrefixEqual(table* tb) {
  tb->setKeyNum(0);
  tb->clearBuffer();
  setFilter(tb, prefixEqual);
  checkStatus(tb, 0);
  tb->seekFirst(0);
  checkStatus(tb, 0);
  tb->findNext(false);
  checkStatus(tb, 0);
  checkText(tb, nameNumber, _T("あいうえおかきくこ"), "doTestReadSF2");
  BOOST_CHECK_MESSAGE(filteredCount(tb) == 2, "doTestReadSF2");
}

// Filter B forward from the first record, which it passes over, to its end.
void checkPrefixNotEqualForward(table* tb) {
  setFilter(tb, prefixNotEqual);
  BOOST_CHECK_MESSAGE(filteredCount(tb) == 3, "doTestReadSF2");
  tb->clearBuffer();
  tb->seekFirst(0);
  tb->findNext(false);
  checkStatus(tb, 0);
  checkText(tb, namewNumber, _T("A123456"), "doTestReadSF1");
  tb->findNext(true);
  checkStatus(tb, 0);
  checkText(tb, namewNumber, _T("おはようございます"), "doTestReadSF1");
  tb->findNext(true);
  checkStatus(tb, 0);
  checkText(tb, namewNumber, _T("おめでとうございます。"), "doTestReadSF1");
  tb->findNext(true);
  checkStatus(tb, statusEndOfFile);
}

// Filter B backward from the last record, which matches; while rows of the
// reply remain, the flag does not matter.
void checkPrefixNotEqualBackward(table* tb) {
  tb->clearBuffer();
  tb->seekLast(0);
  tb->findPrev(false);
  checkStatus(tb, 0);
  checkText(tb, namewNumber, _T("おめでとうございます。"), "doTestReadSF1");
  tb->findPrev(true);
  checkStatus(tb, 0);
  checkText(tb, namewNumber, _T("おはようございます"), "doTestReadSF1");
  tb->findPrev(false);
  checkStatus(tb, 0);
  checkText(tb, namewNumber, _T("A123456"), "doTestReadSF1");
  tb->findPrev(true);
  checkStatus(tb, statusEndOfFile);
}

}  // namespace

void checkStringFilterFinds(table* tb) {
  checkPrefixEqual(tb);
  checkPrefixNotEqualForward(tb);
  checkPrefixNotEqualBackward(tb);

  setFilter(tb, wholeEqual);
  BOOST_CHECK_MESSAGE(filteredCount(tb) == 0, "doTestReadSF2");
  setFilter(tb, notEmpty);
  BOOST_CHECK_MESSAGE(filteredCount(tb) == 5, "doTestReadSF2");

  tb->clearBuffer();
  tb->setFV(_T("name"), _T("ABCDE"));
  setFilter(tb, wholeEqual);
  checkText(tb, nameNumber, _T("ABCDE"), "doTestReadSF2 field value");
}

}  // namespace qlm::check
