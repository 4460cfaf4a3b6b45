// The query object's state: initial values, what reset, all, queryString
// and the adders empty or keep, and list references that outlive a reset.

#include <boost/test/unit_test.hpp>

#include "query_test_support.h"

using namespace qlm_test;
using qlm::db::protocol::nubo::client::nstable;

namespace {

void checkInitial(const queryBase& q) {
  BOOST_TEST(q.getReject() == 1);
  BOOST_TEST(q.getLimit() == 0);
  BOOST_TEST(q.getDirection() == nstable::findForward);
  BOOST_TEST(!q.isOptimize());
  BOOST_TEST(!q.isAll());
  BOOST_TEST(q.getSelects().empty());
  BOOST_TEST(q.getWheres().empty());
  BOOST_TEST(q.getSeekKeyValues().empty());
}

void setNumbers(queryBase& q) {
  q.reject(5).limit(20).optimize(true).direction(nstable::findBackward);
}

}  // namespace

BOOST_AUTO_TEST_SUITE(query_object)

BOOST_AUTO_TEST_CASE(all_and_reset_start_over_but_queryString_keeps_the_numbers) {
  queryBase q;
  checkInitial(q);
  BOOST_TEST(show(text(q.toString())) == "");

  setNumbers(q);
  q.queryString(_T("select a b = 1"));
  BOOST_TEST(q.getReject() == 5);
  BOOST_TEST(q.getLimit() == 20);
  BOOST_TEST(q.isOptimize());
  BOOST_TEST(q.getDirection() == nstable::findBackward);

  q.all();
  BOOST_TEST(show(text(q.toString())) == "*");
  BOOST_TEST(q.isAll());
  q.queryString(nullptr);
  checkInitial(q);

  setNumbers(q);
  q.addField(_T("a"));
  q.reset();
  checkInitial(q);

  queryBase* heap = queryBase::create();
  heap->queryString(_T("*")).reject(3);
  BOOST_TEST(heap->isAll());
  heap->release();
}

BOOST_AUTO_TEST_CASE(the_adders_empty_what_they_replace) {
  queryBase q;
  q.queryString(_T("*"));
  q.addField(_T("name"));
  BOOST_TEST(!q.isAll());
  BOOST_TEST(show(text(q.toString())) == "select name");

  q.addSeekKeyValue(_T("1"), false);
  q.addLogic(_T("id"), _T("="), _T("1"));  // the first condition drops the key values
  BOOST_TEST(q.getSeekKeyValues().empty());
  q.addLogic(_T("or"), _T("id"), _T("="), _T("2"));
  q.addSeekKeyValue(_T("7"), false);  // kept beside the conditions
  BOOST_TEST(q.getWheres().size() == 7u);
  BOOST_TEST(show(text(q.toString())) == "select name id = '1' or id = '2' in '7'");

  q.addSeekKeyValue(_T("8"), true);  // drops conditions and earlier values
  BOOST_TEST(q.getWheres().empty());
  BOOST_TEST(show(q.getSeekKeyValues()) == "[8]");

  q.all();
  q.clearSelectFields();
  q.clearSeekKeyValues();
  BOOST_TEST(q.isAll());  // the two clears leave the all flag alone
}

BOOST_AUTO_TEST_CASE(list_references_stay_valid_across_reset_and_all) {
  // A filter keeps references to the lists while it compiles; reset or all
  // in between must not leave them pointing at freed memory.
  queryBase q;
  const texts& selects = q.getSelects();
  const texts& wheres = q.getWheres();
  const texts& seekKeyValues = q.getSeekKeyValues();
  q.addField(_T("a"));
  q.addLogic(_T("a"), _T("="), _T("1"));
  q.reset();
  BOOST_TEST(selects.empty());
  BOOST_TEST(wheres.empty());
  q.addSeekKeyValue(_T("5"), false);
  BOOST_TEST(seekKeyValues.size() == 1u);
  q.all();
  BOOST_TEST(seekKeyValues.empty());
  BOOST_TEST(&selects == &q.getSelects());
  BOOST_TEST(&wheres == &q.getWheres());
  BOOST_TEST(&seekKeyValues == &q.getSeekKeyValues());
}

BOOST_AUTO_TEST_SUITE_END()
