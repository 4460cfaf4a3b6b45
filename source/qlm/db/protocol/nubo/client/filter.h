#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_FILTER_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_FILTER_H

// The filter of a table: a query compiled into the extended-get request that
// the table sends to the engine, kept as small records that write themselves
// byte for byte into the read's buffer (the table's record cache's, apart
// from the record buffer the program reads and writes).
//
// Request (little-endian, packed), at the start of the read's buffer:
//   u16 total length | 2 letters "UC" or "EG" | u16 reject count |
//   u16 logic count  | logic entries | u16 max rows | u16 field count |
//   per result field: u16 length, u16 position (none when only counting).
// A logic entry is a 7-byte head (u8 field type, u16 compare length, u16
// field position, u8 comparison, u8 connector: 1 and, 2 or, 0 in the last
// entry) and its compare data: 2 bytes holding the other field's number when
// the comparison carries 0x40, else `len` bytes. The comparison is 1 =, 2 >,
// 3 <, 4 <>, 5 >=, 6 <=, plus 0x10 for a whole-value compare of a
// variable-length or blob field. In the multi-seek form every entry is one
// key image (type 0, position 0, "=", connector "or") to be looked up.
//
// The reply the engine writes over the request: u16 row count, then per row
// u16 image length, u32 bookmark and the image (the result fields one after
// the other, or the whole record).
//
// The request records are packed, have no virtual functions, and are used
// directly by programs that check the request bytes, without an engine.
//
// Ownership: a table owns its filter; the filter owns its entries, and each
// logic entry owns its compare data. The filter borrows the table.
// Threads: like its table, used by one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "qlm/db/protocol/nubo/client/nstable.h"
#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo::client {

class table;
class queryBase;

// Bytes one engine call carries at most: the request, and the reply's rows.
constexpr unsigned maxExtendedBytes = 57000;
// Bytes of a reply row before its image: the length word and the bookmark.
constexpr unsigned replyRowHeadSize = 6;

// Comparison bits beside the operator code 1 to 6.
constexpr std::uint8_t logicCompareField = 0x40;
constexpr std::uint8_t logicWholeValue = 0x10;
// Connectors of a logic entry to the next one.
constexpr std::int8_t logicEnd = 0;
constexpr std::int8_t logicAnd = 1;
constexpr std::int8_t logicOr = 2;

#pragma pack(push, 1)

struct header {
  std::uint16_t len = 0;
  char type[2] = {'U', 'C'};
  std::uint16_t rejectCount = 1;
  std::uint16_t logicalCount = 0;

  // Copies the 8 bytes to p unless only measuring; returns p + 8.
  unsigned char* writeBuffer(unsigned char* p, bool estimate) const;
  void setType(char first, char second) {
    type[0] = first;
    type[1] = second;
  }
};

struct resultDef {
  std::uint16_t maxRows = 0;
  std::uint16_t fieldCount = 0;

  unsigned char* writeBuffer(unsigned char* p, bool estimate) const;
};

struct resultField {
  std::uint16_t len = 0;
  std::uint16_t pos = 0;

  // The field's length (length bytes included) and position; false, with
  // nothing changed, when the table has no field of that name.
  bool setParam(table* tb, const _TCHAR* name);
  unsigned char* writeBuffer(unsigned char* p, bool estimate) const;
};

struct logic {
  std::uint8_t type = 0;
  std::uint16_t len = 0;
  std::uint16_t pos = 0;
  std::uint8_t logType = 0;
  std::int8_t opr = 0;
  unsigned char* data = nullptr;  // len + 2 bytes, owned

  logic() = default;
  ~logic();
  logic(const logic&) = delete;
  logic& operator=(const logic&) = delete;

  // Fills the entry from a field name, an operator text ("=", "<>", ...), a
  // value text and the connector to the next entry. With compField the value
  // names the field compared with. The record buffer holds the same bytes
  // afterwards. False for an unknown operator (logType 255) or field name.
  bool setParam(table* tb, const _TCHAR* name, const _TCHAR* operatorText, const _TCHAR* value,
                char connector, bool compField);
  // Copies the head (connector 0 when last) and the compare data to p unless
  // only measuring; returns the position behind the entry.
  unsigned char* writeBuffer(unsigned char* p, bool estimate, bool last) const;
  // Whether the entry may take part in a join: an equality on a field that
  // is neither a ZString nor length-prefixed, and, as the earlier of the
  // two, joined to the next by "and".
  bool canJoin(bool after) const;
  // Whether the next entry's field starts where this one's ends.
  bool isNextFiled(const logic* next) const;
  // Appends the next entry's compare data to this one (a plain byte compare
  // over both fields) and takes its connector. The caller frees next.
  void joinAfter(const logic* next);

  // Bytes of compare data the entry sends.
  unsigned dataSize() const { return (logType & logicCompareField) ? 2u : len; }

private:
  void replaceData(unsigned size);
};

#pragma pack(pop)

static_assert(sizeof(header) == 8, "request header: 8 bytes");
static_assert(sizeof(resultDef) == 4, "result definition: 4 bytes");
static_assert(sizeof(resultField) == 4, "result field: 4 bytes");
static_assert(sizeof(logic) == 7 + sizeof(unsigned char*), "logic: the 7-byte head, then data");

// Rows the next count-only request asks for after one of batch rows took
// elapsedMilliseconds: as many as take about 100 ms at that rate (twice as
// many after a request under a millisecond), 1 to 9500.
unsigned nextCountBatch(unsigned batch, std::uint32_t elapsedMilliseconds);

// The compiled query of one table.
class filter {
public:
  explicit filter(table* tb);
  ~filter();
  filter(const filter&) = delete;
  filter& operator=(const filter&) = delete;

  // Frees every entry and returns to the state of a new filter.
  void resetFilter();
  // Compiles a query; false when it does not fit the table.
  bool applyQuery(const queryBase* query);
  bool addSelectFields(const std::vector<std::basic_string<_TCHAR>>& names);
  bool addWhereLogic(const std::vector<std::basic_string<_TCHAR>>& tokens);
  bool addSeekKeys(const std::vector<std::basic_string<_TCHAR>>& values);
  // Joins touching equality conditions into one byte compare.
  void joinAdjacentLogic();
  // Bytes of one reply row: 6 and the result fields' lengths (6 when only
  // counting). Full width: a sum over 65535 must not wrap.
  std::uint32_t resultRowSize(bool countOnly) const;
  // Sizes the next request and its reply, growing the read's buffer (the
  // table's record cache's) when needed; false when the request cannot be
  // built.
  bool prepareRequest();
  // Writes the request at the start of the read's buffer (or only measures
  // it); returns its length.
  int serializeRequest(bool estimate);
  // Where serializeRequest writes and the reply arrives.
  unsigned char* requestBuffer() const;
  // Leaves the last entries of a multi-seek request for the next one until
  // excess bytes are taken out; returns the bytes taken out.
  int fitLogicToBuffer(int excess);

  // Whether the result is the whole record (one field at 0 of the table's
  // maximum record length).
  bool isWholeRecord() const;
  // Whether the result fields together hold every byte of the record.
  bool selectsEveryField() const;
  // Whether they hold the bytes from `from` up to (not including) `to`.
  bool selectsBytes(unsigned from, unsigned to) const;

  table* m_table;
  header m_header;
  resultDef m_resultDef;
  std::vector<resultField*> m_fields;
  std::vector<logic*> m_logics;
  int m_bufferSize = 0;
  std::basic_string<_TCHAR> m_queryText;
  bool m_countOnly = false;
  bool m_multiSeek = false;
  bool m_optimize = true;
  int m_seeksSent = 0;
  unsigned m_logicsToSend = 0;
  nstable::eFindType m_direction = nstable::findForward;
  std::vector<std::basic_string<_TCHAR>> m_seekValues;
  // Logic entries the last request carried (multi-seek status rows).
  int m_lastSent = 0;

private:
  void addWholeRecordField();
  // The range of entries the next request carries.
  unsigned firstToSend() const;
  unsigned endToSend() const;
};

}  // namespace qlm::db::protocol::nubo::client

#endif
