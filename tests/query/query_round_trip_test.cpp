// Query texts read into lists, and queries printed back: the normal form
// (keywords in lower case, every value quoted and escaped, names and
// connectors as written) and its agreement with queries built by calls.

#include <boost/test/unit_test.hpp>

#include <iterator>

#include "qlm/check/query_print_cases.h"
#include "query_test_support.h"

using namespace qlm_test;
using qlm::check::queryPrintCase;
using qlm::check::queryPrintCases;

namespace {

// Each pointer becomes a text of its own, so an entry must not be null; an empty entry is written
// as an empty literal.
texts list(std::initializer_list<const _TCHAR*> entries) { return texts(entries.begin(), entries.end()); }

}  // namespace

BOOST_AUTO_TEST_SUITE(query_round_trip)

BOOST_AUTO_TEST_CASE(texts_and_calls_print_one_normal_form) {
  // The check program's cases, then cases of these tests alone.
  std::vector<queryPrintCase> cases(std::begin(queryPrintCases), std::end(queryPrintCases));
  // A row holds the text to read, the calls to make and the expected print. Printing goes by
  // position in groups of four: name, operator, value, connector, with only the value quoted. That
  // explains the row that starts with a connector: the entries and, id, =, 1 put the equals sign
  // in the value's place, so it is quoted, and the 1 prints bare as a connector.
  cases.insert(cases.end(), {
      // Where values read back whatever they hold; names print unquoted.
      {_T("name = 'a b' Or id = 3"), nullptr, _T("name = 'a b' Or id = '3'")},
      {_T("name = ''"), nullptr, _T("name = ''")},
      {_T("qty >= 10 or name = b*"), nullptr, _T("qty >= '10' or name = 'b*'")},
      {nullptr,
       [](queryBase& q) {
         q.addLogic(_T("id"), _T("="), _T("1"));
         q.addSeekKeyValue(_T("2"), false);
       },
       _T("id = '1' in '2'")},
      {nullptr, [](queryBase& q) { q.addLogic(_T("and"), _T("id"), _T("="), _T("1")); },
       _T("and id '=' 1")},
      // A where list read from a text may stop inside a condition: what is
      // there prints, and nothing past the list.
      {_T("id"), nullptr, _T("id")},
      {_T("id ="), nullptr, _T("id =")},
      {_T("id = 1 and"), nullptr, _T("id = '1' and")},
      {_T("id = 1 and name"), nullptr, _T("id = '1' and name")},
      {_T("id = 1 and name ="), nullptr, _T("id = '1' and name =")},
      {_T(""), nullptr, _T("")},
  });
  // One object for every case: each starts with queryString, which must
  // leave nothing of the case before.
  queryBase q;
  for (const queryPrintCase& c : cases) {
    // A row made of calls alone still reads an empty text first, which clears the lists that the
    // row before it filled.
    q.queryString(c.queryText ? c.queryText : _T(""));
    if (c.build)
      c.build(q);
    // Held as a separate text, so the second toString call below cannot alter what it is compared
    // with.
    const text printed = q.toString();
    BOOST_TEST(show(printed) == show(text(c.printed)),
               "from " << (c.queryText ? show(text(c.queryText)) : "calls"));
    // Printing again without a change gives the same text.
    BOOST_TEST(show(text(q.toString())) == show(printed));
  }
}

// A query text and what the four getters must return after reading it. Where all is true the three
// lists are empty.
struct parseCase {
  const _TCHAR* queryText;
  bool all;
  texts selects;
  texts wheres;
  texts seekKeyValues;
};

// Every single blank ends a token, so a doubled, leading or trailing blank yields an empty entry,
// while a tab is an ordinary character. Quotes are gone before a token is compared, so a quoted
// star or keyword works like a bare one. The keywords select and in count in any letter case, but
// only when a token follows that is not an operator; otherwise they are plain where names. After a
// leading star or an in list the rest is not read, which is why the broken escape in 'R&D' raises
// no error there.
BOOST_AUTO_TEST_CASE(texts_split_into_lists) {
  // The lists after select and in are unescaped twice, first as a token between blanks and then as
  // entries between commas. So a&&&'b becomes a&'b and then a'b, and a&&,b becomes a&,b and then
  // the single entry a,b. A where value goes through the first step only and keeps a&,b. Plain
  // quotes are used up by the first step, so 'a,b' still splits in two, whereas &'a,b&' reaches
  // the second step as a quoted entry and stays whole.
  const std::vector<parseCase> cases = {
      {_T("id >= 10 and id < 20000"), false, {}, list({_T("id"), _T(">="), _T("10"), _T("and"), _T("id"), _T("<"), _T("20000")}), {}},
      {_T("*"), true, {}, {}, {}},
      {_T("'*'"), true, {}, {}, {}},
      {_T("* name = 'R&D'"), true, {}, {}, {}},
      {_T("**"), false, {}, list({_T("**")}), {}},
      {_T(" *"), false, {}, list({_T(""), _T("*")}), {}},
      {_T(" "), false, {}, list({_T(""), _T("")}), {}},
      {_T("id  = 1"), false, {}, list({_T("id"), _T(""), _T("="), _T("1")}), {}},
      {_T("id = 1 "), false, {}, list({_T("id"), _T("="), _T("1"), _T("")}), {}},
      {_T("id\t=\t1"), false, {}, list({_T("id\t=\t1")}), {}},
      {_T("select id,name id > 5"), false, list({_T("id"), _T("name")}), list({_T("id"), _T(">"), _T("5")}), {}},
      {_T("SELECT id,name,qty"), false, list({_T("id"), _T("name"), _T("qty")}), {}, {}},
      {_T("SeLeCt a"), false, list({_T("a")}), {}, {}},
      {_T("'select' a"), false, list({_T("a")}), {}, {}},
      {_T("in 10,20,30"), false, {}, {}, list({_T("10"), _T("20"), _T("30")})},
      {_T("select id In '10','20' qty = 1"), false, list({_T("id")}), {}, list({_T("10"), _T("20")})},
      {_T("in 1,2 id = 3"), false, {}, {}, list({_T("1"), _T("2")})},
      {_T("in 1,2 id = 'R&D'"), false, {}, {}, list({_T("1"), _T("2")})},
      {_T("in 1,,2"), false, {}, {}, list({_T("1"), _T(""), _T("2")})},
      {_T("in '' id = 1"), false, {}, {}, {}},
      {_T("select a, id = 1"), false, list({_T("a"), _T("")}), list({_T("id"), _T("="), _T("1")}), {}},
      {_T("select '' id = 1"), false, {}, list({_T("id"), _T("="), _T("1")}), {}},
      {_T("select >= 5"), false, {}, list({_T("select"), _T(">="), _T("5")}), {}},
      {_T("in = 3"), false, {}, list({_T("in"), _T("="), _T("3")}), {}},
      {_T("select a in <> 3"), false, list({_T("a")}), list({_T("in"), _T("<>"), _T("3")}), {}},
      {_T("name = 'two words' OR name = b*"), false, {}, list({_T("name"), _T("="), _T("two words"), _T("OR"), _T("name"), _T("="), _T("b*")}), {}},
      {_T("code = 'a&'b' and qty = [maxqty]"), false, {}, list({_T("code"), _T("="), _T("a'b"), _T("and"), _T("qty"), _T("="), _T("[maxqty]")}), {}},
      {_T("select 'a b',c"), false, list({_T("a b"), _T("c")}), {}, {}},
      {_T("select 'a,b'"), false, list({_T("a"), _T("b")}), {}, {}},
      {_T("select &'a,b&'"), false, list({_T("a,b")}), {}, {}},
      {_T("select a&&,b"), false, list({_T("a,b")}), {}, {}},
      {_T("select a&&&'b"), false, list({_T("a'b")}), {}, {}},
      {_T("select a&&&&b"), false, list({_T("a&b")}), {}, {}},
      {_T("ab'c d'e"), false, {}, list({_T("abc de")}), {}},
      {_T("name = 'a b"), false, {}, list({_T("name"), _T("="), _T("a b")}), {}},
      {_T("v = 'x&ny' &n"), false, {}, list({_T("v"), _T("="), _T("x\ny"), _T("\n")}), {}},
      {_T("v = a&&,b"), false, {}, list({_T("v"), _T("="), _T("a&,b")}), {}},
      // A keyword with nothing after it is an ordinary token.
      {_T("select"), false, {}, list({_T("select")}), {}},
      {_T("IN"), false, {}, list({_T("IN")}), {}},
      {_T("select a in"), false, list({_T("a")}), list({_T("in")}), {}},
  };
  for (const parseCase& c : cases) {
    // A new object for each text, so no row can pass on what an earlier one left behind.
    queryBase q;
    q.queryString(c.queryText);
    BOOST_TEST_CONTEXT("text " << show(text(c.queryText))) {
      BOOST_TEST(q.isAll() == c.all);
      BOOST_TEST(show(q.getSelects()) == show(c.selects));
      BOOST_TEST(show(q.getWheres()) == show(c.wheres));
      BOOST_TEST(show(q.getSeekKeyValues()) == show(c.seekKeyValues));
    }
  }
}

// The errors can come from either unescaping step. In a& the escape ends the text at once, while
// 1,2&& passes the first step as 1,2& and fails in the second, where the lone ampersand is last. A
// comma may be escaped only inside a list, so a&,b fails as a where value. The escape for a line
// break is a small n, and &N is unknown.
BOOST_AUTO_TEST_CASE(bad_escapes_reach_the_caller) {
  struct {
    const _TCHAR* queryText;
    const char* message;
  } const cases[] = {
      {_T("name = 'R&D'"), "unknown escape sequence"},
      {_T("name = a&"), "cannot end with escape"},
      {_T("name = &N"), "unknown escape sequence"},
      {_T("v = a&,b"), "unknown escape sequence"},
      {_T("select a&&& b"), "unknown escape sequence"},  // "& " is no escape in a list
      {_T("in 1,2&&"), "cannot end with escape"},
  };
  for (const auto& c : cases) {
    queryBase q;
    // An entry from before the call shows whether a failing read still drops the old state.
    q.addField(_T("stale"));
    BOOST_TEST_CONTEXT("text " << show(text(c.queryText))) {
      try {
        q.queryString(c.queryText);
        // Reached only when queryString returns without throwing; it records a failure and the
        // loop goes on with the next text.
        BOOST_TEST(false, "no error");
      } catch (const boost::escaped_list_error& e) {
        BOOST_TEST(std::string(e.what()) == c.message);
      }
      // After an error the object must not claim to select everything and must not show the old
      // field. What else the lists hold at that point is left open.
      BOOST_TEST(!q.isAll());
      BOOST_TEST(q.getSelects() != list({_T("stale")}));
    }
  }
}

BOOST_AUTO_TEST_SUITE_END()
