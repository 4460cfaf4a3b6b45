// Members of the schema records that need no text conversion. Compiled once
// and shared by the client library and the engine.

#include "qlm/db/protocol/nubo/schema_records.h"

#include "qlm/db/protocol/nubo/field_type_rules.h"
#include "qlm/db/protocol/nubo/mysql/charset.h"

namespace qlm::db::protocol::nubo {

namespace {

// Copies at most width - 1 bytes of text and terminates the field.
void copyTerminated(char* field, std::size_t width, const char* text) {
  // A null text is stored as an empty string.
  if (text == nullptr) text = "";
  // Stopping at width - 1 reserves the terminator's byte: the 2-byte m_chainChar takes one byte of
  // text. Bytes behind the terminator keep their old contents.
  std::size_t n = 0;
  while (n + 1 < width && text[n] != '\0') ++n;
  std::memcpy(field, text, n);
  field[n] = '\0';
}

}  // namespace

// --- fielddef -------------------------------------------------------------

template <int N>
int fielddef_t<N>::align() const {
  return getTypeAlign(type);
}

template <int N>
bool fielddef_t<N>::isStringType() const {
  // The qualifier is needed because the member hides the namespace function of the same name.
  return nubo::isStringType(type);
}

template <int N>
unsigned fielddef_t<N>::codePage() const {
  return mysql::codePage(m_charsetIndex);
}

// Reads type and m_charsetIndex, so both must be set before this call.
template <int N>
void fielddef_t<N>::setLenByCharnum(unsigned short charCount) {
  len = lenByCharnum(type, m_charsetIndex, charCount);
}

template <int N>
unsigned short fielddef_t<N>::charNum() const {
  // Character types divide by the charset's maximum bytes per character, after removing any length
  // prefix. A utf8mb4 ft_myvarchar with len 41 has a 1-byte prefix, so (41 - 1) / 4 gives 10.
  switch (type) {
    case ft_mychar:
      return static_cast<unsigned short>(len / mysql::charsize(m_charsetIndex));
    case ft_mywchar:
      // UTF-16 types use the fixed index 33, whatever m_charsetIndex holds; its row counts 4 bytes
      // per character, so len 40 gives 10.
      return static_cast<unsigned short>(len / mysql::charsize(charsetIndexUtf16le));
    case ft_myvarchar:
      return static_cast<unsigned short>((len - varLenBytes()) / mysql::charsize(m_charsetIndex));
    case ft_mywvarchar:
      return static_cast<unsigned short>((len - varLenBytes()) /
                                         mysql::charsize(charsetIndexUtf16le));
    default:
      return len;
  }
}

template <int N>
void fielddef_t<N>::setNameA(const char* name) {
  copyTerminated(m_name, sizeof m_name, name);
}

template <int N>
void fielddef_t<N>::setChainCharA(const char* text) {
  copyTerminated(m_chainChar, sizeof m_chainChar, text);
}

// The template bodies are visible only in this source file, so other files link against these
// instantiations. They cover the 64-byte name form alone.
template int fielddef_t<64>::align() const;
template bool fielddef_t<64>::isStringType() const;
template unsigned fielddef_t<64>::codePage() const;
template void fielddef_t<64>::setLenByCharnum(unsigned short);
template unsigned short fielddef_t<64>::charNum() const;
template void fielddef_t<64>::setNameA(const char*);
template void fielddef_t<64>::setChainCharA(const char*);

void convertFieldDef(fielddef& to, const fielddef_t<20>& from) {
  // Both sides are 60 bytes: 124 - 64 and 80 - 20.
  static_assert(sizeof(fielddef) - sizeof(to.m_name) == sizeof(from) - sizeof(from.m_name),
                "both forms share everything behind the name");
  // Clearing first leaves bytes 20 to 63 of the new name zero, which terminates even an old name
  // that filled all its 20 bytes. It also means the two records must not overlap, since the source
  // is read afterwards.
  std::memset(static_cast<void*>(&to), 0, sizeof to);
  std::memcpy(to.m_name, from.m_name, sizeof from.m_name);
  std::memcpy(reinterpret_cast<char*>(&to) + sizeof to.m_name,
              reinterpret_cast<const char*>(&from) + sizeof from.m_name,
              sizeof from - sizeof from.m_name);
}

// --- tabledef -------------------------------------------------------------

void tabledef::cleanup() {
  // Clears the header alone; definitions stored behind it are untouched, but the zeroed counts
  // make fieldDef and keyDef answer null.
  std::memset(static_cast<void*>(this), 0, sizeof(tabledef));
  formatVersion = 1;
  primaryKeyNum = 255;
  parentKeyNum = 255;
  replicaKeyNum = 255;
  pageSize = 2048;
}

std::size_t tabledef::definitionLength() const {
  // With 3 fields and 2 keys this is 388 + 3 * 124 + 2 * 26 = 812 bytes.
  return nubo::definitionLength(fieldCount, keyCount);
}

fielddef* tabledef::fieldDef(int index) {
  return (index >= 0 && index < fieldCount) ? fieldDefs() + index : nullptr;
}

const fielddef* tabledef::fieldDef(int index) const {
  return (index >= 0 && index < fieldCount) ? fieldDefs() + index : nullptr;
}

// The keys start behind the last field, so changing fieldCount moves where this looks; a pointer
// obtained earlier does not follow.
keydef* tabledef::keyDef(int index) {
  return (index >= 0 && index < keyCount) ? keyDefs() + index : nullptr;
}

const keydef* tabledef::keyDef(int index) const {
  return (index >= 0 && index < keyCount) ? keyDefs() + index : nullptr;
}

// Two bounds apply: the segment must lie within the key's slots before it is read, and fieldDef
// then rejects a field number at or beyond fieldCount.
const fielddef* tabledef::segmentField(const keydef& key, int segment) const {
  if (segment < 0 || segment >= key.validSegmentCount()) return nullptr;
  return fieldDef(key.segments[segment].fieldNum);
}

definitionCheck tabledef::checkDefinition(std::size_t imageLength) const {
  // The header size is tested first because definitionLength reads the counts from the header. An
  // image longer than needed is accepted.
  if (imageLength < sizeof(tabledef) || imageLength < definitionLength())
    return definitionCheck::tooShort;
  const keydef* keys = keyDefs();
  for (int k = 0; k < keyCount; ++k) {
    // Must precede the segment loop, which would otherwise index past the 8 slots of the key.
    if (keys[k].segmentCount > keydef::maxSegments) return definitionCheck::badSegmentCount;
    for (int s = 0; s < keys[k].segmentCount; ++s)
      if (keys[k].segments[s].fieldNum >= fieldCount) return definitionCheck::badFieldNumber;
  }
  return definitionCheck::ok;
}

void tabledef::terminateNames() {
  // Overwrites the last byte unconditionally, so a name that filled its whole field loses its
  // final byte, while a shorter terminated name reads the same.
  m_fileName[sizeof m_fileName - 1] = '\0';
  m_tableName[sizeof m_tableName - 1] = '\0';
  fielddef* fields = fieldDefs();
  for (int i = 0; i < fieldCount; ++i) {
    fields[i].m_name[sizeof fields[i].m_name - 1] = '\0';
    fields[i].m_chainChar[sizeof fields[i].m_chainChar - 1] = '\0';
  }
}

void tabledef::setFileNameA(const char* name) { copyTerminated(m_fileName, sizeof m_fileName, name); }

void tabledef::setTableNameA(const char* name) {
  copyTerminated(m_tableName, sizeof m_tableName, name);
}

}  // namespace qlm::db::protocol::nubo
