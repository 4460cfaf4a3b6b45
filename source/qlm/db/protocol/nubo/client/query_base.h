#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_QUERY_BASE_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_QUERY_BASE_H

// queryBase: the query object of a filtered read. It says which records a
// read returns (a where clause, or a list of key values to seek) and which
// fields each returned row carries (the select list), and holds the numbers
// that steer the read (reject count, row limit, direction, optimize flag).
// A program builds it by calls or from a query text (queryString) and hands
// it to table::setQuery, which compiles it into the table's filter.
//
// The object only stores tokens, exactly as given: it checks and interprets
// nothing of field names, operators, values or connectors; the filter does.
// The where list is a flat sequence read in groups of four: field name,
// operator, value, connector to the next condition.
//
// toString prints the query back as a query text; the text lives in the
// object and stays valid until the next toString, reset or all, or the
// object's destruction. The list references handed out by the getters stay
// valid for the object's whole life: reset and all clear the lists in place.
//
// queryString lets the tokenizer's boost::escaped_list_error through when a
// text holds a bad escape ("&" before a character it does not escape, or at
// the end); the lists then hold what was read before it.
//
// Threads: an object belongs to one thread at a time. toString is const but
// rewrites the print buffer, so even a const object is printed by one thread
// at a time.

#include <string>
#include <vector>

#include <boost/token_functions.hpp>  // boost::escaped_list_error, which queryString lets through

#include "qlm/db/protocol/nubo/client/nstable.h"
#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo::client {

class queryBase {
public:
  typedef std::basic_string<_TCHAR> text;
  typedef std::vector<text> texts;

  queryBase();
  virtual ~queryBase();
  queryBase(const queryBase&) = delete;
  queryBase& operator=(const queryBase&) = delete;

  // A query allocated by the library; free it with release().
  static queryBase* create();
  void release();

  // ---- Setters; each returns the query so that calls chain
  // Every field back to its initial value: reject count 1, limit 0,
  // findForward, optimize and all flags false, empty lists.
  queryBase& reset();
  // Empties the three lists and clears the all flag, then reads the text
  // (null or empty: an empty query). Reject count, limit, direction and
  // optimize flag stay as they are.
  queryBase& queryString(const _TCHAR* queryText);
  queryBase& reject(int count);
  queryBase& limit(int rows);
  queryBase& direction(nstable::eFindType findType);
  queryBase& optimize(bool join);
  // reset(), then the all flag: every record with all its fields.
  queryBase& all();

  // ---- Adders; texts must not be null (an empty text is an empty entry).
  // Each clears the all flag.
  void addField(const _TCHAR* name);
  // The first condition: empties the seek key values and the where list.
  void addLogic(const _TCHAR* name, const _TCHAR* logic, const _TCHAR* value);
  // A further condition, the connector ("and", "or") to the one before first.
  void addLogic(const _TCHAR* combine, const _TCHAR* name, const _TCHAR* logic,
                const _TCHAR* value);
  // One key value (one per key segment and row); with reset the where list
  // and the earlier key values are emptied first.
  void addSeekKeyValue(const _TCHAR* value, bool reset = false);
  // Neither touches the all flag.
  void clearSelectFields();
  void clearSeekKeyValues();

  // ---- Getters
  int getReject() const;
  int getLimit() const;
  nstable::eFindType getDirection() const;
  bool isAll() const;
  bool isOptimize() const;
  const texts& getSelects() const;
  const texts& getWheres() const;
  const texts& getSeekKeyValues() const;

  // The query as a query text: "*" for the all form, otherwise
  // "select a,b" then the conditions (values quoted and escaped) or
  // "in 'v1','v2'"; the empty text for an empty query.
  const _TCHAR* toString() const;

private:
  struct impl;
  impl* m_impl;
};

}  // namespace qlm::db::protocol::nubo::client

#endif
