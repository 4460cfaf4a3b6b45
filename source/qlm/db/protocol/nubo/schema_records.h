#ifndef QLM_DB_PROTOCOL_NUBO_SCHEMA_RECORDS_H
#define QLM_DB_PROTOCOL_NUBO_SCHEMA_RECORDS_H

// The persisted schema record of one table and the key image of a field.
//
// A table definition is one contiguous, packed, little-endian block: a
// 388-byte `tabledef`, then `fieldCount` 124-byte `fielddef`s, then
// `keyCount` 26-byte `keydef`s. The same bytes are stored in the schema table,
// sent to the engine and held in memory, identical in the wide and the narrow
// build. `fieldDefs()` and `keyDefs()` are computed from the header's own
// counts; the two 4-byte slots at the end of the header hold no pointer.
//
// Ownership: the records are plain data inside a block that its creator owns
// (the schema dictionary for definitions it loads). Nothing here allocates.
//
// Values read from a stored record are not trusted: `checkDefinition` tells
// whether an image of a given length is consistent, and the accessors
// `fieldDef`, `keyDef`, `segmentField` and `validSegmentCount` answer null or
// a bounded count instead of reading outside the block.
//
// Thread safety: no locks. Distinct records may be used from any threads.
// The wide build's name accessors without a buffer (`name()`, `chainChar()`,
// `fileName()`, `tableName()`) share one buffer per thread, which the next
// call of any of them on that thread overwrites.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo {

// Characters of the per-thread name buffer: the widest name (the file name).
constexpr std::size_t sharedNameBufferChars = 266;

// The per-thread buffer behind the wide name accessors without a buffer.
wchar_t* sharedNameBuffer();

#pragma pack(push, 1)

template <int NameWidth>
struct fielddef_t {
  char m_name[NameWidth];        // field name, narrow, in schemaCodePage
  std::uint8_t type;             // fieldTypeCode
  std::uint16_t len;             // bytes in the record, length prefix included
  std::uint8_t decimals;
  std::int8_t viewNum;
  std::uint8_t m_reserved1[31];
  std::uint16_t pos;             // 0-based offset of the field in the record
  std::uint8_t m_reserved2[2];
  char m_chainChar[2];           // one character and its terminator
  std::uint16_t ddfid;
  std::uint8_t m_reserved3[3];
  std::uint8_t nullValue;        // null value of a null-key segment
  std::uint8_t m_reserved4[3];
  std::uint16_t keylen;          // key length as a segment; 0 = len
  std::uint8_t m_charsetIndex;   // charset table index; 33 for UTF-16 types
  std::uint32_t schemaCodePage;  // code page of name and chain character; 0 = ANSI
  std::uint8_t enableFlags;      // bit 0: shown at viewNum
  std::uint8_t m_reserved5;

  // --- type rules of this field -------------------------------------------
  const _TCHAR* typeName() const;
  int align() const;
  bool isStringType() const;

  unsigned char charsetIndex() const { return m_charsetIndex; }
  // The UTF-16 types always get charset 33 whatever is passed.
  void setCharsetIndex(unsigned char index) {
    m_charsetIndex = isUtf16Type(type) ? charsetIndexUtf16le : index;
  }
  // Windows code page of the field's charset (0 when it has none).
  unsigned codePage() const;
  void setLenByCharnum(unsigned short charCount);
  // Length of the field in characters for the character-counted types,
  // else `len`.
  unsigned short charNum() const;

  // --- the field's bytes in a record image --------------------------------
  int varLenBytes() const {
    if (isLengthPrefixedType(type)) return len >= 256 ? 2 : 1;
    return 0;
  }
  // Length bytes of a blob slot (len - 8). A stored length outside 9..12
  // would make the slot unreadable, so it counts as no length bytes.
  unsigned blobLenBytes() const {
    if (!isBlobType(type) || len <= 8 || len > 12) return 0;
    return static_cast<unsigned>(len) - 8;
  }
  unsigned dataLen(const unsigned char* value) const {
    const int v = varLenBytes();
    if (v == 0) return len;
    if (v == 1) return value[0];
    return static_cast<unsigned>(value[0]) | (static_cast<unsigned>(value[1]) << 8);
  }
  // Writes count into the length prefix; nothing for a type without one.
  void setDataLen(unsigned char* value, unsigned count) const {
    const int v = varLenBytes();
    if (v >= 1) value[0] = static_cast<unsigned char>(count);
    if (v == 2) value[1] = static_cast<unsigned char>(count >> 8);
  }
  unsigned blobDataLen(const unsigned char* value) const {
    if (!isBlobType(type)) return len;
    unsigned n = 0;
    for (unsigned i = blobLenBytes(); i > 0; --i) n = (n << 8) | value[i - 1];
    return n;
  }
  // The largest size the blob slot's length bytes can hold (0 without any).
  std::uint64_t maxBlobDataLen() const {
    return (std::uint64_t(1) << (8 * blobLenBytes())) - 1;
  }
  // Writes size into the blob slot's length bytes, little-endian, keeping
  // as many low bytes as they have.
  void setBlobDataLen(unsigned char* value, std::uint64_t size) const {
    for (unsigned i = 0; i < blobLenBytes(); ++i)
      value[i] = static_cast<unsigned char>(size >> (8 * i));
  }
  // A blob slot holds its length bytes, then one 8-byte address of the data.
  // A slot of an impossible width (no length bytes) holds no address either:
  // it may be shorter than one.
  const unsigned char* blobDataPtr(const unsigned char* value) const {
    if (blobLenBytes() == 0) return nullptr;
    const unsigned char* p = nullptr;
    std::memcpy(&p, value + blobLenBytes(), sizeof p);
    return p;
  }
  void setBlobDataPtr(unsigned char* value, const unsigned char* data) const {
    if (blobLenBytes() == 0) return;
    std::memcpy(value + blobLenBytes(), &data, sizeof data);
  }
  const unsigned char* keyData(const unsigned char* value) const {
    return isBlobType(type) ? blobDataPtr(value) : value + varLenBytes();
  }
  unsigned keyDataLen(const unsigned char* value) const {
    return isBlobType(type) ? blobDataLen(value) : dataLen(value);
  }

  // --- key image ----------------------------------------------------------
  unsigned short maxKeylen() const { return keylen ? keylen : len; }
  // Width of the length the field's value carries in the record: the prefix
  // of types 40 to 43, the length bytes of a blob; 0 for every other type
  // (an LString key part is its whole field, prefix byte included).
  unsigned short keyFromVarlen() const {
    if (type >= ft_myvarchar && type <= ft_mywvarbinary) return len > 255 ? 2 : 1;
    if (isBlobType(type)) return static_cast<unsigned short>(blobLenBytes());
    return 0;
  }
  bool isKeyVarType() const {
    return (type >= ft_myvarchar && type <= ft_mywvarbinary) || isBlobType(type);
  }
  // Bytes the field's part takes in a key image: maxKeylen() for fixed
  // parts; a 2-byte count and maxKeylen() - keyFromVarlen() data bytes for
  // variable parts (never less than the count itself).
  unsigned keyPartLength() const {
    const unsigned m = maxKeylen();
    const unsigned v = keyFromVarlen();
    if (v == 0) return m;
    return m > v ? 2 + m - v : 2;
  }

  // Writes the field's part of a key image at `to` from the field's bytes in
  // a record image and returns where the next segment's part begins. Writes
  // exactly keyPartLength() bytes. A variable part is a 16-bit little-endian
  // count c followed by c data bytes, zero-filled to the part's end; c is
  // the value's length, at most the part's data room, so the count always
  // describes bytes that are in the part.
  unsigned char* keyCopy(unsigned char* to, const unsigned char* value) const {
    return keyCopy(to, value, to + keyPartLength());
  }
  // The same, writing nothing at or past `end`: a part that does not fit is
  // cut there and the returned position is `end`.
  unsigned char* keyCopy(unsigned char* to, const unsigned char* value,
                         const unsigned char* end) const {
    if (to >= end) return to;
    const std::size_t room = static_cast<std::size_t>(end - to);
    const std::size_t part = keyPartLength();
    const std::size_t written = part < room ? part : room;
    std::memset(to, 0, written);
    if (keyFromVarlen() == 0) {
      // A key length above the field's own would read the next fields.
      std::memcpy(to, value, written < len ? written : len);
      return to + written;
    }
    // The count comes from the image: in the record it may describe no
    // more than the field holds, whatever the key length allows. A field
    // too short for its own length prefix holds no value at all, and its
    // prefix bytes (outside the field) are not read.
    std::size_t count = 0;
    const unsigned char* data = nullptr;
    if (isBlobType(type)) {
      data = keyData(value);
      if (data != nullptr) count = keyDataLen(value);  // a blob slot without data is empty
    } else if (len > keyFromVarlen()) {
      data = keyData(value);
      count = std::min<std::size_t>(keyDataLen(value), len - keyFromVarlen());
    }
    const std::size_t dataRoom = part - 2;
    if (count > dataRoom) count = dataRoom;
    to[0] = static_cast<unsigned char>(count & 0xff);
    if (written > 1) to[1] = static_cast<unsigned char>(count >> 8);
    if (written > 2) {
      const std::size_t copy = count < written - 2 ? count : written - 2;
      if (copy) std::memcpy(to + 2, data, copy);
    }
    return to + written;
  }

  // --- names ----------------------------------------------------------------
  // The stored bytes, no conversion.
  const char* nameA() const { return m_name; }
  void setNameA(const char* name);
  const char* chainCharA() const { return m_chainChar; }

  // Wide forms, converted with schemaCodePage (0: the ANSI code page). The
  // forms without a buffer return the calling thread's shared name buffer.
  const wchar_t* nameW() const;
  const wchar_t* nameW(wchar_t* buffer) const;  // buffer of NameWidth chars
  void setNameW(const wchar_t* name);
  const wchar_t* chainCharW() const;
  void setChainCharW(const wchar_t* text);
  void setChainCharA(const char* text);

  // The build's text: wide forms in the wide build, stored bytes in the
  // narrow build.
  const _TCHAR* name() const;
  void setName(const _TCHAR* name);
  const _TCHAR* chainChar() const;
  void setChainChar(const _TCHAR* text);
#ifdef _UNICODE
  const wchar_t* name(wchar_t* buffer) const;
#endif
};

typedef fielddef_t<64> fielddef;

struct keySegment {
  std::uint8_t fieldNum;  // index into the table's field definitions
  std::uint16_t flags;    // keySegmentFlag bits
};

struct keydef {
  static constexpr int maxSegments = 8;

  std::uint8_t segmentCount;
  keySegment segments[maxSegments];
  std::uint8_t keyNumber;  // explicit key number (tableFlagExplicitKeyNumbers)

  // segmentCount, never above the 8 slots the record has.
  int validSegmentCount() const {
    return segmentCount > maxSegments ? maxSegments : segmentCount;
  }
};

// Result of tabledef::checkDefinition.
enum class definitionCheck {
  ok,
  tooShort,          // the image is shorter than its header and counts say
  badSegmentCount,   // a key claims more than 8 segments
  badFieldNumber     // a key segment names a field that does not exist
};

struct tabledef {
  std::int16_t id;              // table id 1..512
  std::uint16_t pageSize;
  std::uint16_t preAlloc;
  std::uint16_t fieldCount;
  std::uint8_t keyCount;
  char m_fileName[266];
  char m_tableName[32];
  std::uint8_t m_reserved1[2];
  std::uint8_t m_charsetIndex;  // 0 = the charset of the ANSI code page
  std::uint8_t m_reserved2[17];
  std::uint16_t flags;          // tableFlag bits and other Btrieve file flags
  std::uint8_t primaryKeyNum;   // 255 = none
  std::uint8_t parentKeyNum;    // 255 = none
  std::uint8_t replicaKeyNum;   // 255 = none
  std::uint16_t optionFlags;    // tableOptionFlag bits
  std::uint8_t m_reserved3[2];
  std::uint16_t maxRecordLen;
  std::uint8_t m_reserved4[2];
  std::uint16_t ddfid;
  std::uint16_t fixedRecordLen;
  std::uint32_t autoIncSpace;
  std::uint8_t m_reserved5[2];
  std::uint32_t schemaCodePage;  // code page of the names; 0 = ANSI
  std::uint8_t formatVersion;    // 1 current form, 0 old 80-byte fields
  std::uint8_t m_reserved6[25];
  // Where a 32-bit image kept the addresses of its field and key
  // definitions. Stored as read, never used: see fieldDefs()/keyDefs().
  std::uint8_t m_fieldDefsSlot[4];
  std::uint8_t m_keyDefsSlot[4];

  tabledef() { cleanup(); }
  // All bytes zero, then the construction defaults.
  void cleanup();

  // --- the definitions behind the header ------------------------------------
  fielddef* fieldDefs() {
    return reinterpret_cast<fielddef*>(reinterpret_cast<char*>(this) + sizeof(tabledef));
  }
  const fielddef* fieldDefs() const {
    return reinterpret_cast<const fielddef*>(reinterpret_cast<const char*>(this) +
                                             sizeof(tabledef));
  }
  keydef* keyDefs() {
    return reinterpret_cast<keydef*>(reinterpret_cast<char*>(fieldDefs()) +
                                     sizeof(fielddef) * fieldCount);
  }
  const keydef* keyDefs() const {
    return reinterpret_cast<const keydef*>(reinterpret_cast<const char*>(fieldDefs()) +
                                           sizeof(fielddef) * fieldCount);
  }
  // Bytes of the whole definition: header, fields and keys.
  std::size_t definitionLength() const;

  // Checked access: null when the index is outside the definition.
  fielddef* fieldDef(int index);
  const fielddef* fieldDef(int index) const;
  keydef* keyDef(int index);
  const keydef* keyDef(int index) const;
  // The field of a key's segment; null when the segment is beyond the key's
  // segments or names no field of this table.
  const fielddef* segmentField(const keydef& key, int segment) const;

  // Whether an image of imageLength bytes starting at this header is a
  // consistent definition. Call before trusting a definition read from
  // storage or received from a client.
  definitionCheck checkDefinition(std::size_t imageLength) const;
  // Puts a terminator into the last byte of every name field of the header
  // and of the field definitions, so that a stored name never runs past its
  // field. Needs a definition that passed checkDefinition.
  void terminateNames();

  // --- names ----------------------------------------------------------------
  const char* fileNameA() const { return m_fileName; }
  const char* tableNameA() const { return m_tableName; }
  void setFileNameA(const char* name);
  void setTableNameA(const char* name);

  const wchar_t* fileNameW() const;
  const wchar_t* tableNameW() const;
  void setFileNameW(const wchar_t* name);
  void setTableNameW(const wchar_t* name);
  // Converts text into buffer (size bytes) in the schema code page, cut at a
  // whole character and terminated; returns buffer.
  char* toCharW(char* buffer, const wchar_t* text, int size) const;

  const _TCHAR* fileName() const;
  const _TCHAR* tableName() const;
  void setFileName(const _TCHAR* name);
  void setTableName(const _TCHAR* name);
  char* toChar(char* buffer, const _TCHAR* text, int size) const;
};

#pragma pack(pop)

static_assert(sizeof(fielddef_t<64>) == 124, "field definition is 124 bytes");
static_assert(sizeof(fielddef_t<20>) == 80, "old field definition is 80 bytes");
static_assert(offsetof(fielddef, type) == 64 && offsetof(fielddef, pos) == 100 &&
                  offsetof(fielddef, m_chainChar) == 104 &&
                  offsetof(fielddef, nullValue) == 111 && offsetof(fielddef, keylen) == 115 &&
                  offsetof(fielddef, m_charsetIndex) == 117 &&
                  offsetof(fielddef, schemaCodePage) == 118 &&
                  offsetof(fielddef, enableFlags) == 122,
              "field definition layout");
static_assert(sizeof(keySegment) == 3, "key segment is 3 bytes");
static_assert(sizeof(keydef) == 26, "key definition is 26 bytes");
static_assert(sizeof(tabledef) == 388, "table definition header is 388 bytes");
static_assert(offsetof(tabledef, m_fileName) == 9 && offsetof(tabledef, m_tableName) == 275 &&
                  offsetof(tabledef, m_charsetIndex) == 309 &&
                  offsetof(tabledef, flags) == 327 && offsetof(tabledef, optionFlags) == 332 &&
                  offsetof(tabledef, maxRecordLen) == 336 && offsetof(tabledef, ddfid) == 340 &&
                  offsetof(tabledef, autoIncSpace) == 344 &&
                  offsetof(tabledef, schemaCodePage) == 350 &&
                  offsetof(tabledef, formatVersion) == 354 &&
                  offsetof(tabledef, m_fieldDefsSlot) == 380,
              "table definition layout");

// The current form of an old 80-byte field definition: all 124 bytes zero,
// the 20-byte name copied, and the 60 bytes behind the old name placed
// behind the 64-byte name.
void convertFieldDef(fielddef& to, const fielddef_t<20>& from);

// Bytes of a definition with the given counts (header, fields, keys).
constexpr std::size_t definitionLength(std::size_t fieldCount, std::size_t keyCount) {
  return sizeof(tabledef) + sizeof(fielddef) * fieldCount + sizeof(keydef) * keyCount;
}

}  // namespace qlm::db::protocol::nubo

#endif
