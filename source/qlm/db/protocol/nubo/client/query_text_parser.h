#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_QUERY_TEXT_PARSER_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_QUERY_TEXT_PARSER_H

// The reader of query texts, behind queryBase::queryString. Internal to the
// client library.
//
// A text is, in this order: "*" alone (every record, all fields), or an
// optional "select a,b,c" followed by either "in v1,v2,..." (key values to
// seek) or a where clause "name op value [connector name op value ...]".
// Tokens are split at blanks; "'" quotes (blanks inside belong to the token),
// "&" escapes the next "&", "'" or separator, and "&n" is a line feed. The
// lists after "select" and "in" are split again at commas by the same rules.
// "select" and "in" are keywords in any letter case, and only where the
// grammar allows them and the next token is not a comparison operator.
//
// The reader only splits and sorts: it appends every where token unchanged
// and validates nothing; the filter judges the result.

#include "qlm/db/protocol/nubo/client/query_base.h"

namespace qlm::db::protocol::nubo::client {

// The characters that steer the reader; the printer escapes and quotes
// values with the same two.
const _TCHAR queryEscape = _T('&');
const _TCHAR queryQuote = _T('\'');

// Appends to the three lists and sets all (never clears it). Throws
// boost::escaped_list_error on a bad escape, after appending what it had
// read. queryText must not be null.
void parseQueryText(const _TCHAR* queryText, queryBase::texts& selects,
                    queryBase::texts& wheres, queryBase::texts& seekKeyValues, bool& all);

}  // namespace qlm::db::protocol::nubo::client

#endif
