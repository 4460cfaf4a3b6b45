#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_RECORD_CACHE_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_RECORD_CACHE_H

// recordCache: the state of a filtered read: the buffer its requests are
// written to and its replies arrive in, the rows of the last reply, and the
// record and bookmark of that reply's last row, handed out one row at a time
// as a record image.
//
// Reply: u16 row count, then per row u16 image length n, u32 bookmark and n
// bytes of image. In a multi-seek reply a row of length 0 answers a key that
// was not found, and the bookmark's low word carries that key's status.
//
// A row is used in place when it is a whole record of a fixed-format table
// that fills the table's buffer length; otherwise it is assembled in the
// table's own record buffer: the selected fields at their positions with
// zeros between them, or the unpacked form of a variable-format row.
//
// Ownership: one per table, created with it (and one of its own for each
// count). The read's buffer is the cache's, apart from the record buffer the
// program reads and writes: clearing, filling or writing the program's
// record leaves the rows still to be served as they came. A row served in
// place is the program's record until the next row, and the read never
// reads it again; the reply's last row is kept apart as it came, so the
// continuation finds the reply's end whatever the program wrote there.
// setReply checks that every row lies within the bytes received, so moving
// between rows never reads past the reply.
// Threads: like its table, used by one thread at a time.

#include <cstdint>
#include <vector>

#include "qlm/db/protocol/nubo/blob_records.h"

namespace qlm::db::protocol::nubo::client {

class table;
class filter;

class recordCache {
public:
  explicit recordCache(table* tb) : m_table(tb) {}
  // m_blobHeader may point into the object itself.
  recordCache(const recordCache&) = delete;
  recordCache& operator=(const recordCache&) = delete;

  // Empties the cache; the current row's bookmark and status stay readable,
  // and the buffer stays allocated.
  void reset();
  // The read's buffer: the next request is written at its start and the
  // reply arrives there. Never null; moves when it grows.
  unsigned char* buffer() { return m_buffer.data(); }
  // Grows the buffer to hold at least `size` bytes; false without memory.
  // The rows of the reply it held are gone when it moves.
  bool reserve(std::uint32_t size);
  // Takes the reply now at the start of the buffer, `received` bytes of it
  // valid. False (and empty) when the rows do not fit the bytes received.
  bool setReply(filter* owner, std::uint32_t received);
  // The reply's rows: per row the u16 image length, the u32 bookmark and
  // the image (count-only rows are the 6-byte heads alone).
  unsigned char* rows();
  // The blob values of the reply's rows (operation 93 right after the read).
  void setBlobHeader(blobHeader* blobs) { m_blobHeader = blobs; }
  // The engine library keeps a reply's blob values only until the cursor's
  // next operation 93: before any other 93 of the table the values of the
  // rows not yet served are copied into the cache, which serves them from
  // there on.
  void keepBlobs();
  // Advances n rows (none for n <= 0) and returns the record of the row
  // reached.
  unsigned char* moveCacheRow(int n);

  unsigned row() const { return m_row; }
  void setRow(unsigned row) { m_row = row; }
  unsigned rowCount() const { return m_rowCount; }
  std::uint32_t bookmark() const { return m_bookmark; }
  short rowStatus() const { return m_rowStatus; }
  // Bookmark of the reply's last row with a record: where the engine's cursor
  // stood when the reply was made (0 when none).
  std::uint32_t lastBookmark() const { return m_lastBookmark; }
  filter* owner() const { return m_filter; }
  // The record of the reply's last row with one, as that row came (the
  // fields a selection left out are zeros), into `record` of the table's
  // buffer length; false when the reply holds no such row.
  bool lastRecord(std::vector<unsigned char>& record) const;

private:
  void readRowHead();
  // Whether a row of `length` bytes is the whole record, served in place.
  bool servedInPlace(unsigned length) const;
  // Builds the record of a row of `length` bytes at `row` that is not served
  // in place into `image` (the table's buffer length); sets a row status of
  // its own when a packed row does not unpack.
  void assembleRecord(const unsigned char* row, unsigned length, unsigned char* image,
                      short& rowStatus) const;
  void skipBlobRowsBefore(unsigned row);
  // Empties the blob fields of the record that no result field holds.
  void clearUnselectedBlobFields(unsigned char* record) const;

  table* m_table;
  filter* m_filter = nullptr;
  unsigned m_row = 0;
  unsigned m_len = 0;
  unsigned m_rowCount = 0;
  std::uint32_t m_bookmark = 0;
  unsigned char* m_ptr = nullptr;
  // The request and the reply; never empty, so that a request can be
  // measured from its start before the buffer is sized for it.
  std::vector<unsigned char> m_buffer = std::vector<unsigned char>(8);
  // The image of the reply's last row with a record, as it came.
  std::vector<unsigned char> m_lastRow;
  blobHeader* m_blobHeader = nullptr;  // the engine's, or m_keptHeader
  blobHeader m_keptHeader = {};
  std::vector<unsigned char> m_keptBlobs;  // the records m_keptHeader walks
  short m_rowStatus = 0;
  std::uint32_t m_lastBookmark = 0;
};

}  // namespace qlm::db::protocol::nubo::client

#endif
