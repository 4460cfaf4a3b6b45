// The keys of a table: the key image of the current key, its create-index
// spec, the uniqueness test, the field-name index and the text that
// describes a failed key.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/client/table_impl.h"
#include "qlm/db/protocol/nubo/client/text_helpers.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"

namespace qlm::db::protocol::nubo::client {

// Turns table and key definitions into what key operations need: a key image built from the record
// buffer, key specs for index creation, name lookups and an error text. This lookup gives null
// without a table definition or for a number outside 0 to keyCount - 1, and the spec, uniqueness
// and description code relies on that null. writeKeyData resolves its key through keyNumMap
// instead and falls back to definition 0.
const keydef* table::keyDefAt(int keyNum) const {
  if (m_tableDef == nullptr || keyNum < 0 || keyNum >= m_tableDef->keyCount) return nullptr;
  return m_tableDef->keyDefs() + keyNum;
}

// Packs the current key's segments one after another into keyBuffer and returns the bytes used; 0
// means there was no definition, key or record to build from.
std::uint16_t table::writeKeyData() {
  if (m_tableDef == nullptr || m_tableDef->keyCount == 0 || m_data == nullptr) return 0;
  // Only numbers below the map's size are mapped; any other selects the
  // first key definition, as an unmapped number does.
  const unsigned int number = static_cast<unsigned char>(m_keynum);
  unsigned int index = number < keyNumMapSize ? m_impl->keyNumMap[number] : 0;
  // A map entry past the last key would index outside the definitions: with two keys, entry 5
  // becomes 0. Definition 0 exists because a keyCount of 0 has already returned.
  if (index >= m_tableDef->keyCount) index = 0;
  const keydef& key = m_tableDef->keyDefs()[index];
  unsigned char* const start = m_impl->keyBuffer;
  const unsigned char* const end = start + keyBufferSize;
  const unsigned char* record = static_cast<const unsigned char*>(m_data);
  unsigned char* p = start;
  for (int s = 0; s < key.validSegmentCount(); ++s) {
    const fielddef* f = m_tableDef->segmentField(key, s);
    if (f == nullptr) continue;
    // A segment must lie wholly within the record: position 10 with length 4 needs m_buflen of at
    // least 14. A skipped segment leaves no gap in the image.
    if (static_cast<std::uint32_t>(f->pos) + f->len > m_buflen) continue;
    p = f->keyCopy(p, record + f->pos, end);
  }
  return static_cast<std::uint16_t>(p - start);
}

// Fills one entry per valid segment, so out must have room for validSegmentCount() entries.
// Nothing is written when the key has no definition.
void table::getKeySpec(keySpec* out, bool withKeyNumber) {
  const keydef* key = keyDefAt(m_keynum);
  if (key == nullptr || out == nullptr) return;
  for (int s = 0; s < key->validSegmentCount(); ++s, ++out) {
    // Clearing first leaves position, length and type at zero for a segment whose field is not
    // found.
    std::memset(out, 0, sizeof *out);
    const keySegment& segment = key->segments[s];
    out->flags = segment.flags;
    out->keyNumber = withKeyNumber ? static_cast<std::uint8_t>(m_keynum) : 0;
    const fielddef* f = m_tableDef->segmentField(*key, s);
    if (f == nullptr) continue;
    // Positions in a spec count from 1, so a field at offset 0 is sent as 1.
    out->keyPos = static_cast<std::uint16_t>(f->pos + 1);
    out->keyLen = f->len;
    out->extendedType = f->type;
    out->nullValue = (segment.flags & keyFlagNullKey) ? f->nullValue : 0;
  }
}

void table::doCreateIndex(bool withKeyNumber) {
  const keydef* key = keyDefAt(m_keynum);
  if (key == nullptr) {
    // A key number without a definition has no key spec to send.
    m_stat = statusInvalidKeyNumber;
    return;
  }
  const std::size_t size = sizeof(keySpec) * static_cast<std::size_t>(key->validSegmentCount());
  // calloc may return null for zero bytes, which would be mistaken for lack of memory; asking for
  // at least one byte avoids that.
  void* area = std::calloc(1, size ? size : 1);
  if (area == nullptr) {
    m_stat = statusNoMemory;
    return;
  }
  getKeySpec(static_cast<keySpec*>(area), withKeyNumber);
  // The record buffer may be one a program lent: it stays in place.
  void* const keptData = m_data;
  // The base class call takes the spec through m_data, which is restored before the block is freed
  // so that it never points to freed memory.
  m_data = area;
  m_datalen = static_cast<std::uint32_t>(size);
  nstable::doCreateIndex(withKeyNumber);
  m_data = keptData;
  std::free(area);
}

// The first segment's duplicates flag decides for the whole key; an unknown key number counts as
// not unique.
bool table::isUniqeKey(char keyNumber) {
  const keydef* key = keyDefAt(keyNumber);
  if (key == nullptr) return false;
  return (key->segments[0].flags & keyFlagDuplicates) == 0;
}

short table::fieldNumByName(const _TCHAR* name) {
  if (name == nullptr) return 0;
  std::vector<CFiledNameIndex>& index = m_impl->fieldNameIndex;
  // The index is built on the first lookup and then reused, so it must be emptied if the table
  // definition changes.
  if (index.empty() && m_tableDef != nullptr) {
    const fielddef* fields = m_tableDef->fieldDefs();
    index.reserve(m_tableDef->fieldCount);
    for (int i = 0; i < m_tableDef->fieldCount; ++i) {
#ifdef _UNICODE
      wchar_t buffer[sizeof fields[i].m_name + 1] = {};
      index.emplace_back(static_cast<short>(i), fields[i].name(buffer));
#else
      // The extra zeroed element ends a name that fills m_name completely.
      char buffer[sizeof fields[i].m_name + 1] = {};
      std::memcpy(buffer, fields[i].nameA(), sizeof fields[i].m_name);
      index.emplace_back(static_cast<short>(i), buffer);
#endif
    }
    // The binary search below needs this order to agree with fieldNameLess.
    std::sort(index.begin(), index.end());
  }
  const std::size_t length = std::char_traits<_TCHAR>::length(name);
  auto found = std::lower_bound(index.begin(), index.end(), name,
                                [length](const CFiledNameIndex& entry, const _TCHAR* key) {
                                  return fieldNameLess(entry.name.data(), entry.name.size(), key,
                                                       length);
                                });
  // lower_bound gives the first entry not less than the name, which may be another field: landing
  // on name2 when looking for name fails on length, 5 against 4.
  if (found == index.end() || found->name.size() != length ||
      found->name.compare(0, length, name, length) != 0)
    return -1;
  return found->fieldNum;
}

void table::keyValueDescription(_TCHAR* buffer, int size) {
  if (buffer == nullptr || size < 1) return;
  tstring values;
  auto describeKey = [this, &values](const keydef& key) {
    for (int s = 0; s < key.validSegmentCount(); ++s) {
      const int fieldNum = key.segments[s].fieldNum;
      if (m_tableDef->fieldDef(fieldNum) == nullptr) continue;
      const tstring name = m_tableDef->fieldDefs()[fieldNum].name();
      const _TCHAR* value = getFVstr(static_cast<short>(fieldNum));
      values += name + _T(" = ") + orEmpty(value) + _T("\n");
    }
  };
  if (m_tableDef != nullptr) {
    // A missing key concerns only the current key, while a duplicate may come from any key, so all
    // are listed. Other statuses give just the table name and status.
    if (m_stat == statusKeyNotFound) {
      if (const keydef* key = keyDefAt(m_keynum)) describeKey(*key);
    } else if (m_stat == statusDuplicateKey) {
      for (int k = 0; k < m_tableDef->keyCount; ++k) {
        values += _T("[key") + decimalText(k) + _T("]\n");
        describeKey(m_tableDef->keyDefs()[k]);
      }
    }
  }
  const tstring tableName = m_tableDef != nullptr ? tstring(m_tableDef->tableName()) : tstring();
  const tstring text =
      _T("table:") + tableName + _T("\nstat:") + decimalText(m_stat) + _T("\n") + values;
  // The terminator needs a place too: ten characters do not fit a size of 10. Text that does not
  // fit yields an empty string, not a shortened one.
  if (text.size() + 1 > static_cast<std::size_t>(size)) {
    buffer[0] = 0;
    return;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
}

}  // namespace qlm::db::protocol::nubo::client
