#ifndef QLM_CHECK_QUERY_PRINT_CASES_H
#define QLM_CHECK_QUERY_PRINT_CASES_H

// Queries given as text and the same queries built by member calls, with
// the one form in which both print back: keywords in lower case, values
// quoted with "'" and "&" escaped, names and connectors as given. The check
// program runs these cases in this order on one query object; the query
// tests run them too, with cases of their own after them.

#include "qlm/db/protocol/nubo/client/query_base.h"

namespace qlm::check {

// A case gives the query a text, or the empty text and then member calls.
struct queryPrintCase {
  const _TCHAR* queryText;  // null: built by `build` from an empty query
  void (*build)(db::protocol::nubo::client::queryBase& q);
  const _TCHAR* printed;
};

namespace queryPrintSteps {

using db::protocol::nubo::client::queryBase;

inline void selectIdName(queryBase& q) {
  q.addField(_T("id"));
  q.addField(_T("name"));
}

inline void selectIdNameFc(queryBase& q) {
  selectIdName(q);
  q.addField(_T("fc"));
}

inline void seekOneTwoThree(queryBase& q) {
  q.addSeekKeyValue(_T("1"), false);
  q.addSeekKeyValue(_T("2"), false);
  q.addSeekKeyValue(_T("3"), false);
}

}  // namespace queryPrintSteps

inline const queryPrintCase queryPrintCases[] = {
    {_T("id = 0 and name = 'Abc efg'"), nullptr, _T("id = '0' and name = 'Abc efg'")},
    {nullptr,
     [](db::protocol::nubo::client::queryBase& q) {
       q.addLogic(_T("id"), _T("="), _T("0"));
       q.addLogic(_T("and"), _T("name"), _T("="), _T("Abc efg"));
     },
     _T("id = '0' and name = 'Abc efg'")},
    {_T("select id,name id = 0 AND name = 'Abc&' efg'"), nullptr,
     _T("select id,name id = '0' AND name = 'Abc&' efg'")},
    {nullptr,
     [](db::protocol::nubo::client::queryBase& q) {
       queryPrintSteps::selectIdName(q);
       q.addLogic(_T("id"), _T("="), _T("0"));
       q.addLogic(_T("AND"), _T("name"), _T("="), _T("Abc' efg"));
     },
     _T("select id,name id = '0' AND name = 'Abc&' efg'")},
    {_T("select id,name id = 0 AND name = 'Abc&& efg'"), nullptr,
     _T("select id,name id = '0' AND name = 'Abc&& efg'")},
    {nullptr,
     [](db::protocol::nubo::client::queryBase& q) {
       queryPrintSteps::selectIdName(q);
       q.addLogic(_T("id"), _T("="), _T("0"));
       q.addLogic(_T("AND"), _T("name"), _T("="), _T("Abc& efg"));
     },
     _T("select id,name id = '0' AND name = 'Abc&& efg'")},
    {_T("*"), nullptr, _T("*")},
    {nullptr, [](db::protocol::nubo::client::queryBase& q) { q.all(); }, _T("*")},
    {_T("Select id,name id = 2"), nullptr, _T("select id,name id = '2'")},
    {nullptr,
     [](db::protocol::nubo::client::queryBase& q) {
       queryPrintSteps::selectIdName(q);
       q.addLogic(_T("id"), _T("="), _T("2"));
     },
     _T("select id,name id = '2'")},
    {_T("SELECT id,name,fc id = 2"), nullptr, _T("select id,name,fc id = '2'")},
    {nullptr,
     [](db::protocol::nubo::client::queryBase& q) {
       queryPrintSteps::selectIdNameFc(q);
       q.addLogic(_T("id"), _T("="), _T("2"));
     },
     _T("select id,name,fc id = '2'")},
    {_T("select id,name,fc id = 2 and name = '3'"), nullptr,
     _T("select id,name,fc id = '2' and name = '3'")},
    {nullptr,
     [](db::protocol::nubo::client::queryBase& q) {
       queryPrintSteps::selectIdNameFc(q);
       q.addLogic(_T("id"), _T("="), _T("2"));
       q.addLogic(_T("and"), _T("name"), _T("="), _T("3"));
     },
     _T("select id,name,fc id = '2' and name = '3'")},
    {_T("select id,name,fc IN '1','2','3'"), nullptr, _T("select id,name,fc in '1','2','3'")},
    {nullptr,
     [](db::protocol::nubo::client::queryBase& q) {
       queryPrintSteps::selectIdNameFc(q);
       queryPrintSteps::seekOneTwoThree(q);
     },
     _T("select id,name,fc in '1','2','3'")},
    {_T("IN '1','2','3'"), nullptr, _T("in '1','2','3'")},
    {_T("IN 1,2,3"), nullptr, _T("in '1','2','3'")},
    {nullptr, queryPrintSteps::seekOneTwoThree, _T("in '1','2','3'")},
    {_T("select = 1"), nullptr, _T("select = '1'")},
    {nullptr,
     [](db::protocol::nubo::client::queryBase& q) { q.addLogic(_T("select"), _T("="), _T("1")); },
     _T("select = '1'")},
    {_T("in <> 1"), nullptr, _T("in <> '1'")},
    {nullptr,
     [](db::protocol::nubo::client::queryBase& q) { q.addLogic(_T("in"), _T("<>"), _T("1")); },
     _T("in <> '1'")},
};

}  // namespace qlm::check

#endif
