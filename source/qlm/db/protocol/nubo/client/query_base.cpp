// The storing members of queryBase: construction, the setters, the adders and
// the getters. The printer is in query_text_printer.cpp, the reader of query
// texts in query_text_parser.cpp.

#include "qlm/db/protocol/nubo/client/query_base.h"

#include "qlm/db/protocol/nubo/client/query_base_impl.h"
#include "qlm/db/protocol/nubo/client/query_text_parser.h"

namespace qlm::db::protocol::nubo::client {

queryBase::queryBase() : m_impl(new impl) {}

queryBase::~queryBase() { delete m_impl; }

queryBase* queryBase::create() { return new queryBase; }

void queryBase::release() { delete this; }

queryBase& queryBase::reset() {
  // In place, not by a new impl: references to the lists that a caller (the
  // filter, for one) took earlier must stay valid.
  *m_impl = impl();
  return *this;
}

queryBase& queryBase::queryString(const _TCHAR* queryText) {
  m_impl->selects.clear();
  m_impl->wheres.clear();
  m_impl->seekKeyValues.clear();
  m_impl->all = false;
  if (queryText != nullptr && queryText[0] != 0)
    parseQueryText(queryText, m_impl->selects, m_impl->wheres, m_impl->seekKeyValues, m_impl->all);
  return *this;
}

queryBase& queryBase::reject(int count) {
  m_impl->rejectCount = count;
  return *this;
}

queryBase& queryBase::limit(int rows) {
  m_impl->limit = rows;
  return *this;
}

queryBase& queryBase::direction(nstable::eFindType findType) {
  m_impl->direction = findType;
  return *this;
}

queryBase& queryBase::optimize(bool join) {
  m_impl->optimize = join;
  return *this;
}

queryBase& queryBase::all() {
  reset();
  m_impl->all = true;
  return *this;
}

void queryBase::addField(const _TCHAR* name) {
  m_impl->selects.push_back(name);
  m_impl->all = false;
}

void queryBase::addLogic(const _TCHAR* name, const _TCHAR* logic, const _TCHAR* value) {
  m_impl->seekKeyValues.clear();
  m_impl->wheres.clear();
  m_impl->wheres.push_back(name);
  m_impl->wheres.push_back(logic);
  m_impl->wheres.push_back(value);
  m_impl->all = false;
}

void queryBase::addLogic(const _TCHAR* combine, const _TCHAR* name, const _TCHAR* logic,
                         const _TCHAR* value) {
  // The connector goes first: it closes the group of the condition before.
  m_impl->wheres.push_back(combine);
  m_impl->wheres.push_back(name);
  m_impl->wheres.push_back(logic);
  m_impl->wheres.push_back(value);
  m_impl->all = false;
}

void queryBase::addSeekKeyValue(const _TCHAR* value, bool reset) {
  if (reset) {
    m_impl->wheres.clear();
    m_impl->seekKeyValues.clear();
  }
  m_impl->seekKeyValues.push_back(value);
  m_impl->all = false;
}

void queryBase::clearSelectFields() { m_impl->selects.clear(); }

void queryBase::clearSeekKeyValues() { m_impl->seekKeyValues.clear(); }

int queryBase::getReject() const { return m_impl->rejectCount; }
int queryBase::getLimit() const { return m_impl->limit; }
nstable::eFindType queryBase::getDirection() const { return m_impl->direction; }
bool queryBase::isAll() const { return m_impl->all; }
bool queryBase::isOptimize() const { return m_impl->optimize; }
const queryBase::texts& queryBase::getSelects() const { return m_impl->selects; }
const queryBase::texts& queryBase::getWheres() const { return m_impl->wheres; }
const queryBase::texts& queryBase::getSeekKeyValues() const { return m_impl->seekKeyValues; }

}  // namespace qlm::db::protocol::nubo::client
