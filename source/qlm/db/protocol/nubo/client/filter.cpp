// The filter: compiling a query into logic entries and result fields, and
// sizing and writing the extended-get request.

#include "qlm/db/protocol/nubo/client/filter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <boost/algorithm/string/case_conv.hpp>

#include "qlm/db/protocol/nubo/client/query_base.h"
#include "qlm/db/protocol/nubo/client/record_cache.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/client/table_impl.h"

namespace qlm::db::protocol::nubo::client {

namespace {

// Turns a query into the entries and result fields of an extended-get request, then sizes and
// writes that request. applyQuery clears the old state and fills m_fields and either condition
// entries or, for seeks, one key image per entry in m_logics. For each request prepareRequest must
// run first, to join conditions, choose the range of entries and grow the buffer;
// serializeRequest(false) then writes that range. A multi-seek may take several such rounds, with
// m_seeksSent marking where the next one begins.
typedef std::basic_string<_TCHAR> tstring;

constexpr std::size_t whereGroup = 4;

template <class T>
void deleteAll(std::vector<T*>& items) {
  for (T* item : items) delete item;
  // The vector owned these pointers, so it is emptied at once; a second reset then finds nothing
  // to free twice.
  items.clear();
}

}  // namespace

filter::filter(table* tb) : m_table(tb) {}

filter::~filter() { resetFilter(); }

void filter::resetFilter() {
  deleteAll(m_logics);
  deleteAll(m_fields);
  m_header = header();
  m_resultDef = resultDef();
  m_countOnly = false;
  m_multiSeek = false;
  m_seeksSent = 0;
  m_logicsToSend = 0;
  m_lastSent = 0;
  m_optimize = true;
  m_seekValues.clear();
}

void filter::addWholeRecordField() {
  resultField* f = new resultField;
  f->len = m_table->tableDef()->maxRecordLen;
  f->pos = 0;
  m_fields.push_back(f);
}

bool filter::applyQuery(const queryBase* query) {
  // Resetting comes before the checks, so even a refused query leaves nothing of the previous one.
  // A failure further down can leave entries compiled so far, which the next reset frees.
  resetFilter();
  if (query == nullptr || m_table->tableDef() == nullptr) return false;
  m_header.rejectCount = static_cast<std::uint16_t>(query->getReject());
  m_resultDef.maxRows = static_cast<std::uint16_t>(query->getLimit());
  m_direction = query->getDirection();
  m_optimize = query->isOptimize();
  // A read of everything ends here: selects, wheres and seek values of such a query are not looked
  // at.
  if (query->isAll()) {
    addWholeRecordField();
    return true;
  }
  if (query->getSelects().empty()) {
    addWholeRecordField();
  } else if (!addSelectFields(query->getSelects())) {
    return false;
  }
  const bool seeks = !query->getSeekKeyValues().empty();
  const bool wheres = !query->getWheres().empty();
  // Both kinds would share m_logics, but m_multiSeek gives the whole list one meaning, so a query
  // mixing them is refused.
  if (seeks && wheres) return false;
  if (seeks) return addSeekKeys(query->getSeekKeyValues());
  if (wheres) return addWhereLogic(query->getWheres());
  return true;
}

bool filter::addSelectFields(const std::vector<tstring>& names) {
  for (const tstring& name : names) {
    resultField* f = new resultField;
    if (!f->setParam(m_table, name.c_str())) {
      // The field is not in m_fields yet, so resetFilter would not reach it; fields pushed earlier
      // stay owned by the filter.
      delete f;
      return false;
    }
    m_fields.push_back(f);
  }
  return true;
}

bool filter::addWhereLogic(const std::vector<tstring>& tokens) {
  if (tokens.empty()) return true;
  // Groups of field, operator, value and connector; a last group may lack
  // only its connector.
  if (tokens.size() < 3 || tokens.size() % whereGroup == 1 || tokens.size() % whereGroup == 2)
    return false;
  // Seven tokens give two conditions: the one at 0 takes token 3 as its connector, the one at 4
  // has no token 7 and keeps logicEnd. With eight tokens the last connector is stored, but
  // serializeRequest still sends 0 for the final entry.
  for (std::size_t i = 0; i < tokens.size(); i += whereGroup) {
    tstring value = tokens[i + 2];
    bool compField = false;
    // A value in brackets names another field: "[abc]" becomes "abc". The last character is
    // dropped unchecked by kind, and a lone "[" becomes an empty name.
    if (!value.empty() && value[0] == _T('[')) {
      compField = true;
      value = value.size() >= 2 ? value.substr(1, value.size() - 2) : tstring();
    }
    char connector = logicEnd;
    if (i + 3 < tokens.size()) {
      const tstring word = boost::algorithm::to_lower_copy(tokens[i + 3]);
      if (word == _T("or"))
        connector = logicOr;
      else if (word == _T("and"))
        connector = logicAnd;
      else
        return false;
    }
    logic* entry = new logic;
    if (!entry->setParam(m_table, tokens[i].c_str(), tokens[i + 1].c_str(), value.c_str(),
                         connector, compField)) {
      delete entry;
      return false;
    }
    m_logics.push_back(entry);
  }
  return true;
}

bool filter::addSeekKeys(const std::vector<tstring>& values) {
  table& tb = *m_table;
  const keydef* key = tb.keyDefAt(tb.keyNum());
  // A key number without a key, or a key without segments, has no key image
  // to look up.
  if (key == nullptr || key->validSegmentCount() == 0) return false;
  const std::size_t segments = static_cast<std::size_t>(key->validSegmentCount());
  // Values come flattened, one per segment: with 3 segments, 6 values make 2 keys, and 5 are
  // refused.
  if (values.size() % segments != 0) return false;
  // Every seek entry is counted as one reply row, which a key allowing duplicates could exceed.
  if (key->segments[0].flags & keyFlagDuplicates) return false;
  for (std::size_t s = 0; s < segments; ++s)
    if (tb.tableDef()->segmentField(*key, static_cast<int>(s)) == nullptr) return false;
  m_seekValues = values;
  for (std::size_t i = 0; i < values.size(); i += segments) {
    // All segments of one key must be in the record fields before the key image is built. The
    // image is copied out afterwards because the next key reuses the same fields and m_keybuf.
    for (std::size_t s = 0; s < segments; ++s)
      tb.setFV(static_cast<short>(key->segments[s].fieldNum), values[i + s].c_str());
    const std::uint16_t keyLength = tb.writeKeyData();
    logic* entry = new logic;
    entry->type = 0;
    entry->len = keyLength;
    entry->pos = 0;
    entry->logType = 1;
    entry->opr = logicOr;
    // Allocated with calloc because the logic destructor releases it with free; the 2 extra bytes
    // keep the len + 2 size that logic data has elsewhere.
    entry->data = static_cast<unsigned char*>(std::calloc(1, keyLength + 2u));
    if (entry->data == nullptr) {
      delete entry;
      return false;
    }
    std::memcpy(entry->data, tb.m_keybuf, keyLength);
    m_logics.push_back(entry);
  }
  if (!m_logics.empty()) m_logics.back()->opr = logicEnd;
  m_multiSeek = true;
  m_seeksSent = 0;
  return true;
}

void filter::joinAdjacentLogic() {
  if (!m_optimize || m_multiSeek || m_logics.size() < 2) return;
  // Walking from the back lets a joined entry be joined again and keeps lower indexes valid after
  // the erase. Fields at 0, 4 and 6 with lengths 4, 2 and 8 first become position 4, length 10,
  // then position 0, length 14.
  for (std::size_t i = m_logics.size() - 1; i-- > 0;) {
    logic* earlier = m_logics[i];
    logic* later = m_logics[i + 1];
    if (later->canJoin(false) && earlier->canJoin(true) && earlier->isNextFiled(later)) {
      earlier->joinAfter(later);
      delete later;
      m_logics.erase(m_logics.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    }
  }
}

std::uint32_t filter::resultRowSize(bool countOnly) const {
  std::uint32_t size = replyRowHeadSize;
  if (countOnly) return size;
  for (const resultField* f : m_fields) size += f->len;
  return size;
}

bool filter::isWholeRecord() const {
  return m_fields.size() == 1 && m_fields[0]->pos == 0 && m_table->tableDef() != nullptr &&
         m_fields[0]->len == m_table->tableDef()->maxRecordLen;
}

bool filter::selectsEveryField() const {
  const tabledef* def = m_table->tableDef();
  return def != nullptr && selectsBytes(0, def->maxRecordLen);
}

bool filter::selectsBytes(unsigned from, unsigned to) const {
  std::vector<std::pair<unsigned, unsigned>> spans;
  for (const resultField* f : m_fields) spans.emplace_back(f->pos, f->pos + f->len);
  std::sort(spans.begin(), spans.end());
  // The sorted spans push covered forward until a gap shows. For bytes 0 to 10, spans 0-4 and 4-10
  // succeed, while 0-4 and 6-10 fail because 6 lies beyond 4. An empty range counts as covered.
  unsigned covered = from;
  for (const auto& span : spans) {
    // Fields past the bytes asked about say nothing of them.
    if (covered >= to) break;
    if (span.second <= covered) continue;
    if (span.first > covered) return false;
    covered = span.second;
  }
  return covered >= to;
}

unsigned filter::firstToSend() const { return m_multiSeek ? static_cast<unsigned>(m_seeksSent) : 0; }

unsigned filter::endToSend() const {
  if (!m_multiSeek) return m_logicsToSend;
  // Each seek entry may need a reply row, so the reply limits the entries too: rows of 26 bytes
  // allow 57000 / 26 = 2192.
  const unsigned perRequest = maxExtendedBytes / resultRowSize(m_countOnly);
  return std::min<unsigned>(m_logicsToSend, firstToSend() + perRequest);
}

bool filter::prepareRequest() {
  table& tb = *m_table;
  const tabledef* def = tb.tableDef();
  const std::uint32_t rowSize = resultRowSize(m_countOnly);
  // A row that does not fit one reply cannot be read at all.
  if (def == nullptr || rowSize + 2 > maxExtendedBytes) return false;
  joinAdjacentLogic();
  // Set anew for each request, since fitLogicToBuffer may have lowered it for the previous one. It
  // must follow the join, which can shrink m_logics.
  m_logicsToSend = static_cast<unsigned>(m_logics.size());
  int n = serializeRequest(true);
  if (n > static_cast<int>(maxExtendedBytes)) {
    // Conditions only make sense together, so an oversized where clause fails; independent key
    // lookups can be spread over requests.
    if (!m_multiSeek) return false;
    n -= fitLogicToBuffer(n - static_cast<int>(maxExtendedBytes) + 1);
    if (n > static_cast<int>(maxExtendedBytes)) return false;
  }
  m_header.len = static_cast<std::uint16_t>(n);
  std::uint64_t reply = static_cast<std::uint64_t>(rowSize) * m_resultDef.maxRows + 2;
  // With 26-byte rows and maxRows 3000 the reply would take 78002 bytes; 2192 rows bring it to
  // 56994.
  if (reply > maxExtendedBytes) {
    m_resultDef.maxRows = static_cast<std::uint16_t>(maxExtendedBytes / rowSize);
    reply = static_cast<std::uint64_t>(rowSize) * m_resultDef.maxRows + 2;
  }
  // Request and reply share one buffer, so it must hold the larger of them, and at least one full
  // record.
  const std::uint64_t size = std::max<std::uint64_t>(
      {static_cast<std::uint64_t>(n), reply, static_cast<std::uint64_t>(def->maxRecordLen)});
  m_bufferSize = static_cast<int>(size);
  return tb.impl()->recCache->reserve(static_cast<std::uint32_t>(size));
}

unsigned char* filter::requestBuffer() const { return m_table->impl()->recCache->buffer(); }

int filter::serializeRequest(bool estimate) {
  const unsigned first = firstToSend();
  // The end can lie before the first entry once seeks have been sent; without the clamp the
  // unsigned difference would wrap.
  const unsigned end = std::max(endToSend(), first);
  const std::uint32_t rowSize = resultRowSize(m_countOnly);
  m_header.logicalCount = static_cast<std::uint16_t>(end - first);
  m_resultDef.fieldCount = m_countOnly ? 0 : static_cast<std::uint16_t>(m_fields.size());
  if (m_multiSeek) {
    m_header.rejectCount = 0;
    m_resultDef.maxRows = static_cast<std::uint16_t>(end - first);
  }
  // A limit of 0 means as many rows as fit. The computed number is kept in m_resultDef, so later
  // calls see it as the limit.
  if (m_resultDef.maxRows == 0) m_resultDef.maxRows = static_cast<std::uint16_t>(maxExtendedBytes / rowSize);
  unsigned char* const start = requestBuffer();
  unsigned char* p = start;
  p = m_header.writeBuffer(p, estimate);
  // The last entry of this batch gets connector 0, even when its stored connector is "or" because
  // more seeks follow in a later request.
  for (unsigned i = first; i < end; ++i) p = m_logics[i]->writeBuffer(p, estimate, i + 1 == end);
  p = m_resultDef.writeBuffer(p, estimate);
  if (!m_countOnly)
    for (const resultField* f : m_fields) p = f->writeBuffer(p, estimate);
  const int length = static_cast<int>(p - start);
  if (!estimate) {
    const std::uint16_t total = static_cast<std::uint16_t>(length);
    std::memcpy(start, &total, sizeof total);
    // Only a real write moves the batch forward; measuring must not, or the following write would
    // skip entries.
    m_lastSent = static_cast<int>(end - first);
    if (m_multiSeek) m_seeksSent += m_lastSent;
  }
  return length;
}

int filter::fitLogicToBuffer(int excess) {
  const unsigned first = firstToSend();
  const unsigned end = endToSend();
  int taken = 0;
  // Entries go from the back, and the first always stays so that each request makes progress. At
  // 57010 bytes the caller passes 11, so dropping one 20-byte entry is enough and leaves 56990.
  for (unsigned i = end; i-- > first + 1;) {
    taken += static_cast<int>(7 + m_logics[i]->dataSize());
    if (taken > excess) {
      m_logicsToSend = i;
      return taken;
    }
  }
  // Even one entry is too much: nothing was changed, and prepareRequest fails on the unchanged
  // length.
  return 0;
}

}  // namespace qlm::db::protocol::nubo::client
