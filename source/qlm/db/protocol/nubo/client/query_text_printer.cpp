// queryBase::toString: the query laid out again as a query text that the
// reader (query_text_parser.cpp) reads back into the same lists, as long as
// the names hold no blank, quote or ampersand. Keywords print in lower case,
// every value in quotes with "&" before each "&" and "'" in it; names,
// operators and connectors print as stored.

#include "qlm/db/protocol/nubo/client/query_base.h"

#include "qlm/db/protocol/nubo/client/query_base_impl.h"
#include "qlm/db/protocol/nubo/client/query_text_parser.h"

namespace qlm::db::protocol::nubo::client {

namespace {

// Appends value in quotes, escaped so that the first level of splitting
// gives it back unchanged.
void appendQuotedValue(queryBase::text& out, const queryBase::text& value) {
  out += queryQuote;
  for (_TCHAR c : value) {
    if (c == queryEscape || c == queryQuote)
      out += queryEscape;
    out += c;
  }
  out += queryQuote;
}

}  // namespace

const _TCHAR* queryBase::toString() const {
  text& out = m_impl->printed;
  out.clear();
  if (m_impl->all)
    return _T("*");

  const texts& selects = m_impl->selects;
  if (!selects.empty()) {
    out += _T("select ");
    for (const text& name : selects) {
      out += name;
      out += _T(',');
    }
    out.back() = _T(' ');
  }

  // Every group ends in a blank. A list read from a text may end inside a
  // condition (one or two entries): print what is there and no more.
  const texts& wheres = m_impl->wheres;
  for (std::size_t k = 0; k < wheres.size(); k += 4) {
    out += wheres[k];
    out += _T(' ');
    if (k + 1 < wheres.size()) {
      out += wheres[k + 1];
      out += _T(' ');
    }
    if (k + 2 < wheres.size()) {
      appendQuotedValue(out, wheres[k + 2]);
      out += _T(' ');
    }
    if (k + 3 < wheres.size()) {
      out += wheres[k + 3];
      out += _T(' ');
    }
  }

  const texts& seekKeyValues = m_impl->seekKeyValues;
  if (!seekKeyValues.empty()) {
    out += _T("in ");
    for (const text& value : seekKeyValues) {
      appendQuotedValue(out, value);
      out += _T(',');
    }
  }

  // The blank or comma the last section ended with.
  if (!out.empty())
    out.pop_back();
  return out.c_str();
}

}  // namespace qlm::db::protocol::nubo::client
