// Query texts and the same queries built by member calls print back in one
// fixed form: keywords in lower case, values quoted with "'" and "&"
// escaped, connectors as given.

#include "qlm/check/filter_checks.h"

#include "qlm/check/text_compare.h"
#include "qlm/db/protocol/nubo/client/query_base.h"

#include <boost/test/unit_test.hpp>

namespace qlm {
namespace check {

using db::protocol::nubo::client::queryBase;

namespace {

// A step gives the query a text, or the empty text and then member calls.
struct roundTrip {
  const _TCHAR* text;
  void (*build)(queryBase& q);
  const _TCHAR* expected;
};

void selectIdName(queryBase& q) {
  q.addField(_T("id"));
  q.addField(_T("name"));
}

void selectIdNameFc(queryBase& q) {
  selectIdName(q);
  q.addField(_T("fc"));
}

void seekOneTwoThree(queryBase& q) {
  q.addSeekKeyValue(_T("1"), false);
  q.addSeekKeyValue(_T("2"), false);
  q.addSeekKeyValue(_T("3"), false);
}

const roundTrip steps[] = {
    {_T("id = 0 and name = 'Abc efg'"), nullptr, _T("id = '0' and name = 'Abc efg'")},
    {nullptr,
     [](queryBase& q) {
       q.addLogic(_T("id"), _T("="), _T("0"));
       q.addLogic(_T("and"), _T("name"), _T("="), _T("Abc efg"));
     },
     _T("id = '0' and name = 'Abc efg'")},
    {_T("select id,name id = 0 AND name = 'Abc&' efg'"), nullptr,
     _T("select id,name id = '0' AND name = 'Abc&' efg'")},
    {nullptr,
     [](queryBase& q) {
       selectIdName(q);
       q.addLogic(_T("id"), _T("="), _T("0"));
       q.addLogic(_T("AND"), _T("name"), _T("="), _T("Abc' efg"));
     },
     _T("select id,name id = '0' AND name = 'Abc&' efg'")},
    {_T("select id,name id = 0 AND name = 'Abc&& efg'"), nullptr,
     _T("select id,name id = '0' AND name = 'Abc&& efg'")},
    {nullptr,
     [](queryBase& q) {
       selectIdName(q);
       q.addLogic(_T("id"), _T("="), _T("0"));
       q.addLogic(_T("AND"), _T("name"), _T("="), _T("Abc& efg"));
     },
     _T("select id,name id = '0' AND name = 'Abc&& efg'")},
    {_T("*"), nullptr, _T("*")},
    {nullptr, [](queryBase& q) { q.all(); }, _T("*")},
    {_T("Select id,name id = 2"), nullptr, _T("select id,name id = '2'")},
    {nullptr,
     [](queryBase& q) {
       selectIdName(q);
       q.addLogic(_T("id"), _T("="), _T("2"));
     },
     _T("select id,name id = '2'")},
    {_T("SELECT id,name,fc id = 2"), nullptr, _T("select id,name,fc id = '2'")},
    {nullptr,
     [](queryBase& q) {
       selectIdNameFc(q);
       q.addLogic(_T("id"), _T("="), _T("2"));
     },
     _T("select id,name,fc id = '2'")},
    {_T("select id,name,fc id = 2 and name = '3'"), nullptr,
     _T("select id,name,fc id = '2' and name = '3'")},
    {nullptr,
     [](queryBase& q) {
       selectIdNameFc(q);
       q.addLogic(_T("id"), _T("="), _T("2"));
       q.addLogic(_T("and"), _T("name"), _T("="), _T("3"));
     },
     _T("select id,name,fc id = '2' and name = '3'")},
    {_T("select id,name,fc IN '1','2','3'"), nullptr, _T("select id,name,fc in '1','2','3'")},
    {nullptr,
     [](queryBase& q) {
       selectIdNameFc(q);
       seekOneTwoThree(q);
     },
     _T("select id,name,fc in '1','2','3'")},
    {_T("IN '1','2','3'"), nullptr, _T("in '1','2','3'")},
    {_T("IN 1,2,3"), nullptr, _T("in '1','2','3'")},
    {nullptr, seekOneTwoThree, _T("in '1','2','3'")},
    {_T("select = 1"), nullptr, _T("select = '1'")},
    {nullptr, [](queryBase& q) { q.addLogic(_T("select"), _T("="), _T("1")); }, _T("select = '1'")},
    {_T("in <> 1"), nullptr, _T("in <> '1'")},
    {nullptr, [](queryBase& q) { q.addLogic(_T("in"), _T("<>"), _T("1")); }, _T("in <> '1'")},
};

}  // namespace

void checkQueryBase() {
  // One object for every step: each queryString, the empty one included,
  // must leave nothing of the step before.
  queryBase query;
  for (const roundTrip& step : steps) {
    query.queryString(step.text ? step.text : _T(""));
    if (step.build) step.build(query);
    BOOST_CHECK_MESSAGE(textEquals(query.toString(), step.expected), "queryString");
  }
}

}  // namespace check
}  // namespace qlm
