#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_FIELD_VALUE_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_FIELD_VALUE_H

// fieldValue: reads and writes one field of a record image as text, as a
// number or as a block of bytes, converting to and from the bytes its field
// type stores (field_encodings.h has the non-text encodings).
//
// Text comes in two forms: narrow text in the execution code page (the A
// forms) and wide text (wchar_t, UTF-32 on this platform; the W forms). Text
// fields keep their own code page in the record: the field's charset, or the
// table's when the field has none; the UTF-16 types keep UTF-16LE. Text is
// converted with that one code page, and cut to it at whole characters, so
// that what a key image or a filter sees is always complete characters.
//
// The accessors that the table exposes (setFVA, getFVlng, ...) build a
// fieldValue over their current record image and forward here; tests build
// one over any image.
//
// Ownership: a fieldValue borrows everything it is given for its own short
// life: the field definition, the field's bytes, the table's options, the
// table's text pool (getters return slots of it, valid until the pool is
// cleared) and the table's list of kept blob buffers (text setters of
// myText and myBlob append the buffer the record then points at).
//
// Thread safety: none of its own; it works on the caller's table, which
// belongs to one thread at a time.

#include <cstdint>
#include <string>
#include <vector>

#include <boost/shared_array.hpp>

#include "qlm/db/protocol/nubo/client/status_codes.h"
#include "qlm/db/protocol/nubo/schema_records.h"
#include "qlm/rtl/string_buffer.h"

namespace qlm::db::protocol::nubo::client {

// The table's side of a conversion.
struct fieldOptions {
  unsigned tableCodePage = 0;  // code page of the table's charset
  unsigned execCodePage = 0;   // code page of the program's narrow text
  bool usePadChar = true;      // blank-pad String and WString on write
  bool trimPadChar = true;     // drop trailing blanks of fixed strings on read
  bool logicalToString = false;  // Logical reads "Yes"/"No" and takes "YES"
};

// Buffers that hold blob values written through the text setters; the
// record image holds only their addresses.
typedef std::vector<boost::shared_array<char>> blobBufferList;

// Statuses a setter may answer (0 otherwise).
constexpr short fieldStatusValueNotRight = statusValueNotRight;  // a number the field cannot hold
constexpr short fieldStatusTypeNotSupported = statusTypeNotSupported;  // bytes into a non-byte field

class fieldValue {
 public:
  fieldValue(const fielddef& field, unsigned char* bytes, const fieldOptions& options,
             rtl::stringBuffer& pool, blobBufferList& keptBuffers)
      : m_field(field), m_bytes(bytes), m_options(options), m_pool(pool), m_kept(keptBuffers) {}

  // --- text ------------------------------------------------------------------
  // A null text zero-fills the field. Types that take no text are left as
  // they are. Returns a status (0, or -36 from a number the field cannot
  // hold).
  short setTextA(const char* text);
  short setTextW(const wchar_t* text);
  // The field as text: a pool slot or, for some narrow string types whose
  // code page is the execution code page, the bytes in the record image
  // (terminated there). Lvar gives null; so does an empty myText or myBlob
  // through textA when no conversion is needed.
  const char* textA();
  const wchar_t* textW();

  // --- numbers ---------------------------------------------------------------
  short setInt(int value);
  short setInt64(std::int64_t value);
  short setDouble(double value);
  // Byte block: length-prefixed types copy it, blob types point at it (the
  // caller keeps it unchanged until the record is written). -42 for any other
  // type.
  short setBytes(const void* data, unsigned size);

  int getLong();
  std::int64_t getInt64();
  double getDouble();
  // Address and size of the value's bytes for length-prefixed and blob types;
  // null (size unchanged) for any other.
  const void* getBytes(unsigned& size);

  // Packed decimal (Decimal, Money) and zoned decimal (Numeric kinds).
  double getDecimal();
  double getNumeric();
  short setDecimal(double value);
  short setNumeric(double value);

  // The code page the field's text is stored in.
  unsigned storageCodePage() const;

 private:
  struct textSource {
    const void* data;
    std::size_t bytes;
    unsigned codePage;
  };

  bool holdsDigits() const;
  short storeText(const textSource& source);
  void storeStringText(const textSource& source);
  void storeBlobText(const textSource& source);
  short storeOtherText(const std::string& text);

  // The stored text bytes of a string type, cut at the first terminator.
  void stringData(const unsigned char*& data, std::size_t& bytes) const;
  const char* stringTextA();
  const wchar_t* stringTextW();
  // Text of the types that are not string types; null stands for Lvar.
  bool otherText(std::string& text, bool wide);
  const char* toPoolA(const std::string& text);
  const wchar_t* toPoolW(const std::string& text);

  const fielddef& m_field;
  unsigned char* m_bytes;
  const fieldOptions& m_options;
  rtl::stringBuffer& m_pool;
  blobBufferList& m_kept;
};

}  // namespace qlm::db::protocol::nubo::client

#endif
