// Random and mutated query texts: reading them either succeeds or raises the
// tokenizer's escape error, and printing whatever was read never fails.
// Random queries built by calls, within the shapes a text can carry, print
// and read back into the same lists.

#include <boost/test/unit_test.hpp>

#include <random>

#include "query_test_support.h"

using namespace qlm_test;

namespace {

// Characters that steer the reader, ordinary ones, and some outside ASCII
// (in the narrow build the bytes of a double-byte character).
const _TCHAR* const special = _T(" '&,*n=<>[]");
const _TCHAR* const ordinary = _T("aZ09\t\n_");

_TCHAR nonAscii(unsigned pick) {
#ifdef _UNICODE
  const wchar_t chars[] = {0x3042, 0x00E9, 0x1F600, 0xFF0C};
  return chars[pick % 4];
#else
  const unsigned char bytes[] = {0x82, 0xA0, 0x81, 0x5C};
  return static_cast<char>(bytes[pick % 4]);
#endif
}

class generator {
public:
  explicit generator(unsigned seed) : m_random(seed) {}

  unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(m_random); }

  _TCHAR anyChar() {
    switch (below(3)) {
    case 0: return special[below(11)];
    case 1: return ordinary[below(7)];
    default: return nonAscii(below(4));
    }
  }

  // A text of up to maxLength characters from the pool, or, with the
  // keywords and operators mixed in, one that reaches deeper into the reader.
  text randomText(unsigned maxLength) {
    static const _TCHAR* const words[] = {_T("select "), _T("In "), _T("*"), _T(">= "), _T("<> "),
                                          _T("and "), _T("'a b'"), _T("&&"), _T("&'"), _T(","),
                                          _T("&n")};
    text out;
    const unsigned length = below(maxLength + 1);
    while (out.size() < length)
      if (below(3) == 0)
        out += words[below(11)];
      else
        out += anyChar();
    return out;
  }

  text mutate(text source) {
    for (unsigned n = below(4) + 1; n > 0; --n) {
      const std::size_t at = source.empty() ? 0 : below(static_cast<unsigned>(source.size()));
      switch (below(3)) {
      case 0: source.insert(source.begin() + at, anyChar()); break;
      case 1: if (!source.empty()) source.erase(at, 1); break;
      default: if (!source.empty()) source[at] = anyChar(); break;
      }
    }
    return source;
  }

  // A token of up to 4 characters from chars (none when forbidden holds it).
  text token(const text& forbidden, bool allowEmpty) {
    text out;
    const unsigned length = below(5);
    while (out.size() < length || (!allowEmpty && out.empty())) {
      const _TCHAR c = anyChar();
      if (forbidden.find(c) == text::npos)
        out += c;
    }
    return out;
  }

private:
  std::mt19937 m_random;
};

void readAndPrint(queryBase& q, const text& queryText) {
  try {
    q.queryString(queryText.c_str());
  } catch (const boost::escaped_list_error&) {
    BOOST_TEST(!q.isAll());
  }
  const text printed = q.toString();
  if (q.isAll())
    BOOST_TEST((q.getSelects().empty() && q.getWheres().empty() && q.getSeekKeyValues().empty()));
  // The printed text reads too (or fails the same clean way).
  try {
    q.queryString(printed.c_str());
  } catch (const boost::escaped_list_error&) {
  }
  q.toString();
}

bool isOperator(const text& token) {
  return token == _T("=") || token == _T(">") || token == _T("<") || token == _T("<>") ||
         token == _T(">=") || token == _T("=>") || token == _T("<=") || token == _T("=<");
}

bool isWord(const text& token, const char* word) {
  if (token.size() != std::char_traits<char>::length(word))
    return false;
  for (std::size_t i = 0; i < token.size(); ++i)
    if (token[i] != word[i] && token[i] != word[i] - 'a' + 'A')
      return false;
  return true;
}

}  // namespace

BOOST_AUTO_TEST_SUITE(query_text_fuzz)

BOOST_AUTO_TEST_CASE(random_and_mutated_texts_read_or_fail_cleanly) {
  const text seeds[] = {
      _T("select id,name id = 0 AND name = 'Abc&' efg'"), _T("in '1','2','3'"),
      _T("id >= 10 and id < 20000"), _T("select a&&&'b In 1,,2"), _T("* name = 'R&D'"),
      _T("code = 'a&'b' and qty = [maxqty]"), _T("select = 1"),
  };
  generator random(20261217);
  queryBase q;
  for (int i = 0; i < 20000; ++i)
    readAndPrint(q, random.randomText(40));
  for (const text& seed : seeds)
    for (int i = 0; i < 3000; ++i)
      readAndPrint(q, random.mutate(seed));
}

BOOST_AUTO_TEST_CASE(random_queries_built_by_calls_read_back_unchanged) {
  // Within what a text can carry: select names hold no blank, quote,
  // ampersand or comma and are no operator; where names, operators and
  // connectors hold no blank, quote or ampersand; key values are not empty
  // and hold no ampersand, quote or comma; conditions and key values are not
  // mixed, and a lone key value is no operator. Where values hold anything.
  const text selectForbidden = _T(" '&,");
  const text whereForbidden = _T(" '&");
  const text keyForbidden = _T("&',");
  generator random(4711);
  queryBase built;
  queryBase read;
  for (int i = 0; i < 5000; ++i) {
    built.queryString(nullptr);
    for (unsigned n = random.below(3); n > 0; --n) {
      text name = random.token(selectForbidden, false);
      if (!isOperator(name))
        built.addField(name.c_str());
    }
    const bool hasSelects = !built.getSelects().empty();
    if (random.below(2) == 0) {
      for (unsigned n = random.below(3) + 1; n > 0; --n)
        built.addSeekKeyValue(random.token(keyForbidden, false).c_str(), false);
    } else {
      const unsigned conditions = random.below(3);
      for (unsigned n = 0; n < conditions; ++n) {
        const text name = random.token(whereForbidden, true);
        const text op = random.below(2) ? text(_T(">=")) : random.token(whereForbidden, true);
        const text value = random.token(text(), true);
        if (n == 0) {
          // A clause that would read as a keyword or as the all form.
          if ((!hasSelects && (name == _T("*") || isWord(name, "select"))) ||
              (isWord(name, "in") && !isOperator(op)) || (isWord(name, "select") && !isOperator(op)))
            break;
          built.addLogic(name.c_str(), op.c_str(), value.c_str());
        } else {
          built.addLogic(random.token(whereForbidden, true).c_str(), name.c_str(), op.c_str(),
                         value.c_str());
        }
      }
    }
    // A lone key value that is an operator makes "in" a where name.
    const texts& keys = built.getSeekKeyValues();
    if (keys.size() == 1 && isOperator(keys[0]))
      continue;
    const text printed = built.toString();
    read.queryString(printed.c_str());
    BOOST_TEST_CONTEXT("printed " << show(printed)) {
      BOOST_TEST(!read.isAll());
      BOOST_TEST(show(read.getSelects()) == show(built.getSelects()));
      BOOST_TEST(show(read.getWheres()) == show(built.getWheres()));
      BOOST_TEST(show(read.getSeekKeyValues()) == show(built.getSeekKeyValues()));
    }
    BOOST_TEST(show(text(read.toString())) == show(printed));
  }
}

BOOST_AUTO_TEST_SUITE_END()
