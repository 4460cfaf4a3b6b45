// The reader of query texts; the grammar is described in query_text_parser.h.

#include "qlm/db/protocol/nubo/client/query_text_parser.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/tokenizer.hpp>

#include "qlm/db/protocol/nubo/field_type_rules.h"

namespace qlm::db::protocol::nubo::client {

namespace {

typedef queryBase::text text;
typedef queryBase::texts texts;
typedef boost::escaped_list_separator<_TCHAR> esc_sep;
typedef boost::tokenizer<esc_sep, text::const_iterator, text> tokenizer;

const _TCHAR blank = _T(' ');
const _TCHAR comma = _T(',');

bool isOperator(const text& token) { return getFilterLogicTypeCode(token.c_str()) != 255; }

// Appends every token of source, split at separator, to out. Each token is
// appended once the one after it has been read, so on a bad escape the
// token before the bad one is not kept.
void appendTokens(const text& source, _TCHAR separator, texts& out) {
  const tokenizer tokens(source, esc_sep(queryEscape, separator, queryQuote));
  for (tokenizer::iterator it = tokens.begin(); it != tokens.end();) {
    text token = *it;
    ++it;
    out.push_back(std::move(token));
  }
}

// Whether the token at it is the keyword, followed by a token that can be
// its list (not an operator: then the keyword is an ordinary token, and so
// it is when nothing follows). On true, list points at that token.
bool keywordWithList(tokenizer::iterator it, const tokenizer::iterator& end,
                     const _TCHAR* keyword, tokenizer::iterator& list) {
  if (!boost::algorithm::iequals(*it, keyword))
    return false;
  ++it;
  if (it == end || isOperator(*it))
    return false;
  list = it;
  return true;
}

}  // namespace

void parseQueryText(const _TCHAR* queryText, texts& selects, texts& wheres,
                    texts& seekKeyValues, bool& all) {
  // The tokenizer walks the text by reference: it must outlive the walk.
  const text source(queryText);
  const tokenizer tokens(source, esc_sep(queryEscape, blank, queryQuote));
  tokenizer::iterator it = tokens.begin();
  const tokenizer::iterator end = tokens.end();
  if (it == end)
    return;
  if (*it == _T("*")) {
    // Nothing after the all form is read.
    all = true;
    return;
  }

  tokenizer::iterator list;
  if (keywordWithList(it, end, _T("select"), list)) {
    appendTokens(*list, comma, selects);
    it = ++list;
    if (it == end)
      return;
  }
  if (keywordWithList(it, end, _T("in"), list)) {
    // Nothing after the value list is read.
    appendTokens(*list, comma, seekKeyValues);
    return;
  }

  while (it != end) {
    text token = *it;
    ++it;
    wheres.push_back(std::move(token));
  }
}

}  // namespace qlm::db::protocol::nubo::client
