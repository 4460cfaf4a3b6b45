#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_TABLE_IMPL_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_TABLE_IMPL_H

// The implementation record of a table (tbimpl): the state behind the
// record buffer, the key buffer, the option flags, the field-name index, the
// text pool and the kept blob buffers. Internal to the library: the table's
// own sources and the sources of its field accessors include it; programs
// never see it.
//
// Ownership: one table owns one tbimpl and everything in it. The record
// buffer (dataBak) is a malloc block so that code that grows it for a long
// record or hands it over (setDataBak) and the table that frees it agree on
// the allocator. A filtered read's requests and replies are its record
// cache's, never the record buffer.
//
// Threads: like its table, used by one thread at a time.

#include <cstdint>
#include <vector>

#include <boost/shared_array.hpp>

#include "qlm/db/protocol/nubo/client/field_name_index.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/rtl/string_buffer.h"

namespace qlm::db::protocol::nubo::client {

// The code pages text fields convert between: the field code page (the
// table's charset) and the execution code page (the program's side).
struct stringConverter {
  stringConverter(unsigned int field, unsigned int exec)
      : fieldCodePage(field), execCodePage(exec) {}
  std::uint32_t fieldCodePage;
  std::uint32_t execCodePage;
};

// Bits of tbimpl::flags.
enum tableOptionBit : std::uint8_t {
  tableBitCounting = 0x01,
  tableBitMyDateTimeValueByBtrv = 0x02,
  tableBitTrimPadChar = 0x04,
  tableBitUsePadChar = 0x08,
  tableBitSmartCopyValid = 0x10,
  tableBitLogicalToString = 0x20,
  tableBitPacked = 0x40
};

// Bytes of one bookmark entry: a 16-bit word, then the 32-bit bookmark.
constexpr int bookmarkEntrySize = 6;

class filter;
class recordCache;

struct tbimpl {
  explicit tbimpl(unsigned int execCodePage);
  ~tbimpl();
  tbimpl(const tbimpl&) = delete;
  tbimpl& operator=(const tbimpl&) = delete;

  stringConverter converter;
  unsigned char* bookMarks = nullptr;       // malloc block, bookMarksSize bytes
  filter* activeFilter = nullptr;           // owned; null without a filter
  recordCache* recCache = nullptr;          // owned
  unsigned char* dataBak = nullptr;         // malloc block, the own record buffer
  std::uint32_t dataBakSize = 0;            // bytes of dataBak (a long record grows it)
  unsigned char* smartCopy = nullptr;       // malloc block, smartCopySize bytes
  std::uint32_t smartCopySize = 0;
  void* savedData = nullptr;
  void* optionalData = nullptr;
  std::int32_t bookMarksSize = 0;
  std::int32_t bookMarksCount = 0;
  unsigned char keyBuffer[table::keyBufferSize];
  unsigned char keyNumMap[table::keyNumMapSize] = {};
  std::int16_t savedFindStatus = 0;
  std::uint8_t flags = tableBitMyDateTimeValueByBtrv | tableBitTrimPadChar | tableBitUsePadChar;
  std::vector<boost::shared_array<char>> blobBuffers;
  std::vector<CFiledNameIndex> fieldNameIndex;
  qlm::rtl::stringBuffer stringPool{4096};  // texts the field getters return
  std::int16_t blobSendStatus = 0;          // first failed blob send of a write
  std::uint32_t packedLength = 0;           // what the last pack left in the buffer
  // The engine's cursor does not stand on the record the program was shown
  // (after a filtered read serves a row it stands on the last record the
  // read examined; a count may have failed to come back): a write or a
  // bookmark first moves it to shownBookmark, and fails when it cannot.
  bool cursorOffRow = false;
  // The record cursorOffRow goes back to; 0 when the program was shown no
  // record (a listed key without one, a count from no current record).
  std::uint32_t shownBookmark = 0;
  // The cursor was moved off the reply's end (onto a served row, or by a
  // write); a continuation of the read must put it back there first.
  bool cursorMoved = false;
  // The record shown is the one an insert or update by key just wrote, not
  // the read's current row.
  bool writtenRecordShown = false;
  std::vector<unsigned char> cursorScratch;  // the record a cursor move reads
  // The record shown is a row of a read that did not select every field.
  bool partialRow = false;

  bool flag(std::uint8_t bit) const { return (flags & bit) != 0; }
  void setFlag(std::uint8_t bit, bool on) {
    flags = static_cast<std::uint8_t>(on ? (flags | bit) : (flags & ~bit));
  }
};

}  // namespace qlm::db::protocol::nubo::client

#endif
