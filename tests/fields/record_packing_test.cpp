// Packing and unpacking variable-format records, write lengths of
// variable-length records, blob records of a row and blob pointers of a read.

#include <cstring>
#include <vector>

#include <boost/test/unit_test.hpp>

#include "field_fixture.h"
#include "received_blobs.h"
#include "qlm/db/protocol/nubo/client/record_packing.h"

namespace qlm_test {

using qlm::tests::appendReceivedBlob;

namespace {

// A definition of the given (type, len) fields, back to back.
struct definition {
  // Storage behind def() and field(), which hand out references into it, so it must keep its size
  // once the constructor has filled it.
  std::vector<unsigned char> block;

  // The vector is sized for the header and the fields but no keys, and the tabledef is constructed
  // in place at its start. Each position is the sum of the lengths before it: lengths 2, 11 and
  // 300 give positions 0, 2 and 13.
  explicit definition(std::initializer_list<std::pair<unsigned, unsigned>> fields) {
    block.assign(definitionLength(fields.size(), 0), 0);
    tabledef* d = new (block.data()) tabledef();
    d->fieldCount = static_cast<std::uint16_t>(fields.size());
    unsigned pos = 0;
    int i = 0;
    for (const auto& tl : fields) {
      fielddef& f = d->fieldDefs()[i++];
      f.type = static_cast<std::uint8_t>(tl.first);
      f.len = static_cast<std::uint16_t>(tl.second);
      f.pos = static_cast<std::uint16_t>(pos);
      f.setCharsetIndex(csLatin1);
      pos += tl.second;
    }
  }
  tabledef& def() { return *reinterpret_cast<tabledef*>(block.data()); }
  fielddef& field(int i) { return def().fieldDefs()[i]; }
};

// Takes the byte count explicitly because the images hold zero bytes, which would end a C string
// early.
std::string str(const std::vector<unsigned char>& v, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(v.data()), n);
}

BOOST_AUTO_TEST_CASE(pack_and_unpack_round_trip)
{
  // Integer(2), myVarChar(11), myWVarChar(300, two prefix bytes),
  // LString(4) full, Integer(2).
  definition d({{ft_integer, 2}, {ft_myvarchar, 11}, {ft_mywvarchar, 300}, {ft_lstring, 4},
                {ft_integer, 2}});
  const std::uint32_t total = 2 + 11 + 300 + 4 + 2;
  // The 0xCC filler makes unused field bytes recognizable if they slip into the packed image.
  std::vector<unsigned char> image(total + 50, 0xCC);
  std::memcpy(image.data(), "\x01\x02", 2);
  std::memcpy(image.data() + 2, "\x03" "abc", 4);
  // The field starts at 2 + 11 = 13 and its two-byte prefix, low byte first, says 4 bytes of data.
  // The next fields start at 13 + 300 = 313 and 313 + 4 = 317.
  std::memcpy(image.data() + 13, "\x04\x00" "x\0y\0", 6);
  std::memcpy(image.data() + 313, "\x03" "def", 4);
  std::memcpy(image.data() + 317, "\x05\x06", 2);
  // Packing overwrites the image in place, so the expected record has to be copied first.
  const std::vector<unsigned char> unpacked(image.begin(), image.begin() + total);

  const std::uint32_t packed = packRecord(d.def(), image.data(), total);
  // Fixed fields keep their length and variable ones shrink to prefix plus data: 2 + (1 + 3) + (2
  // + 4) + 4 + 2 = 18 bytes out of 319.
  BOOST_CHECK_EQUAL(packed, 2u + 4 + 6 + 4 + 2);
  BOOST_CHECK_EQUAL(str(image, packed),
                    std::string("\x01\x02\x03" "abc\x04\x00" "x\0y\0\x03" "def\x05\x06", 18));

  const unpackResult r = unpackRecord(d.def(), image.data(), packed, total);
  BOOST_CHECK_EQUAL(r.status, 0);
  BOOST_CHECK_EQUAL(r.length, total);
  // Every field is back at its place; bytes behind the used data carry no
  // meaning and are not compared.
  for (int i = 0; i < d.def().fieldCount; ++i) {
    const fielddef& f = d.field(i);
    // A variable field counts only its prefix and the data that prefix announces; the length is
    // taken from the saved copy, not from the result under test.
    const std::size_t used = f.varLenBytes() ? f.varLenBytes() + f.dataLen(&unpacked[f.pos]) : f.len;
    BOOST_CHECK_EQUAL(str(std::vector<unsigned char>(image.begin() + f.pos, image.begin() + f.pos + used), used),
                      str(std::vector<unsigned char>(unpacked.begin() + f.pos, unpacked.begin() + f.pos + used), used));
  }
}

BOOST_AUTO_TEST_CASE(unpack_refuses_what_does_not_fit_or_does_not_match)
{
  // The full record takes 11 + 2 = 13 bytes, so a 12-byte buffer is too short. The first field
  // holds 10 bytes after its prefix, so a prefix of 11 is refused. In the five-byte image, prefix
  // and text use 4 bytes and leave one for a two-byte integer.
  definition d({{ft_myvarchar, 11}, {ft_integer, 2}});
  struct refusal {
    const char* name;
    std::string packed;
    std::uint32_t bufferLength;
    short status;
  } cases[] = {
      {"buffer too short", std::string("\x03" "abc\x01\x02", 6), 12, statusRecordDoesNotFit},
      {"prefix longer than its field", std::string("\x0b" "abc\x01\x02", 6), 40,
       statusBadVariableLength},
      {"packed image shorter than its fields", std::string("\x03" "abc\x01", 5), 40,
       statusBadVariableLength},
      {"image larger than the buffer", std::string(20, '\0'), 10, statusRecordDoesNotFit},
  };
  for (const refusal& c : cases) {
    BOOST_TEST_CONTEXT(c.name)
    {
      // The real buffer is larger than any stated length, so a write past the stated end lands in
      // filler and can be detected.
      std::vector<unsigned char> buffer(64, 0xCC);
      std::memcpy(buffer.data(), c.packed.data(), c.packed.size());
      const unpackResult r = unpackRecord(d.def(), buffer.data(),
                                          static_cast<std::uint32_t>(c.packed.size()), c.bufferLength);
      BOOST_CHECK_EQUAL(r.length, 0u);
      BOOST_CHECK_EQUAL(r.status, c.status);
      // Bytes below the packed size were filled by the test itself, so only those behind both
      // limits must still be filler.
      for (std::size_t i = c.bufferLength; i < buffer.size(); ++i)
        if (i >= c.packed.size()) BOOST_CHECK_EQUAL(buffer[i], 0xCC);
    }
  }
}

BOOST_AUTO_TEST_CASE(pack_cuts_an_overlong_prefix_to_its_field)
{
  definition d({{ft_myvarbinary, 4}, {ft_integer, 1}});
  // The prefix claims 200 bytes, but a field of 4 has room for 3 after it. The prefix is cut to 3,
  // and the record stays 1 + 3 + 1 = 5 bytes.
  std::vector<unsigned char> image = {200, 'a', 'b', 'c', 9};
  BOOST_CHECK_EQUAL(packRecord(d.def(), image.data(), 5), 5u);
  BOOST_CHECK_EQUAL(image[0], 3);
}

BOOST_AUTO_TEST_CASE(write_length_of_variable_length_records)
{
  std::vector<unsigned char> image(64, 0);
  definition note({{ft_string, 20}, {ft_note, 40}});
  // The copy includes the terminator, which counts as written: 20 fixed bytes + 3 = 23.
  std::memcpy(image.data() + 20, "ab", 3);
  BOOST_CHECK_EQUAL(variableLengthWriteLength(note.def(), image.data(), 64), 23u);
  // Without a terminator the scan stops at the buffer end.
  std::memset(image.data() + 20, 'x', 44);
  BOOST_CHECK_EQUAL(variableLengthWriteLength(note.def(), image.data(), 64), 64u);

  definition lvar({{ft_string, 20}, {ft_lvar, 40}});
  std::memset(image.data(), 0, image.size());
  // Each chunk has a two-byte length, and a zero length ends the list: (2 + 3) + (2 + 2) + 2 = 11,
  // so 20 + 11 = 31.
  std::memcpy(image.data() + 20, "\x03\x00" "abc" "\x02\x00" "de" "\x00\x00", 11);
  BOOST_CHECK_EQUAL(variableLengthWriteLength(lvar.def(), image.data(), 64), 31u);
  // The length 0x30 is 48, and 20 + 2 + 48 = 70 lies beyond the 64 bytes, so the result is held at
  // 64.
  std::memcpy(image.data() + 20, "\x30\x00", 2);  // a chunk that runs past the buffer
  BOOST_CHECK_EQUAL(variableLengthWriteLength(lvar.def(), image.data(), 64), 64u);
}

BOOST_AUTO_TEST_CASE(blob_records_of_a_row_and_pointers_of_a_read)
{
  definition d({{ft_integer, 4}, {ft_mytext, 10}, {ft_myblob, 12}});
  std::vector<unsigned char> image(26, 0);
  const char text[] = "hello";
  // The slot at offset 4 holds a two-byte length followed by the address; the length is set
  // separately below. The blob slot at 14 stays zero and still yields a record, of size 0.
  d.field(1).setBlobDataPtr(image.data() + 4, reinterpret_cast<const unsigned char*>(text));
  image[4] = 5;
  const std::vector<blob> row = rowBlobs(d.def(), image.data(), 26);
  BOOST_REQUIRE_EQUAL(row.size(), 2u);
  BOOST_CHECK_EQUAL(int(row[0].fieldNum), 1);
  BOOST_CHECK_EQUAL(unsigned(row[0].size), 5u);
  BOOST_CHECK_EQUAL(address(row[0].ptr), address(text));
  BOOST_CHECK_EQUAL(int(row[1].fieldNum), 2);
  BOOST_CHECK_EQUAL(unsigned(row[1].size), 0u);

  // Two rows of two records each, as the engine library delivers them.
  std::vector<unsigned char> received;
  appendReceivedBlob(received, 1, "abc");
  appendReceivedBlob(received, 2, "xy");
  appendReceivedBlob(received, 1, "q");
  appendReceivedBlob(received, 2, "");
  // Two rows with two records each, starting at row 0. The header carries the read position, so
  // successive calls on it deliver successive rows.
  blobHeader header = {2, 2, 0, received.data()};
  std::memset(image.data(), 0, image.size());
  BOOST_CHECK_EQUAL(setBlobFieldPointers(d.def(), image.data(), 26, header), 0);
  BOOST_CHECK_EQUAL(int(header.curRow), 1);
  BOOST_CHECK_EQUAL(d.field(1).blobDataLen(image.data() + 4), 3u);
  // A value starts 6 bytes into its record, and the field points straight into the received bytes,
  // which must therefore outlive the row.
  BOOST_CHECK_EQUAL(address(d.field(1).blobDataPtr(image.data() + 4)), address(received.data() + 6));
  BOOST_CHECK_EQUAL(d.field(2).blobDataLen(image.data() + 14), 2u);
  BOOST_CHECK_EQUAL(setBlobFieldPointers(d.def(), image.data(), 26, header), 0);
  BOOST_CHECK_EQUAL(std::string(reinterpret_cast<const char*>(d.field(1).blobDataPtr(image.data() + 4)), 1), "q");
  // No row left: nothing is read.
  const unsigned char* after = header.nextBlob;
  BOOST_CHECK_EQUAL(setBlobFieldPointers(d.def(), image.data(), 26, header), 0);
  BOOST_CHECK_EQUAL(address(header.nextBlob), address(after));

  // A record naming a field out of range, or one that is not a blob field.
  for (std::uint16_t bad : {std::uint16_t(7), std::uint16_t(0)}) {
    received.clear();
    appendReceivedBlob(received, bad, "z");
    blobHeader h = {1, 1, 0, received.data()};
    BOOST_CHECK_EQUAL(setBlobFieldPointers(d.def(), image.data(), 26, h), statusBadBlobField);
    BOOST_CHECK_EQUAL(int(h.curRow), 0);
  }
}

}  // namespace
}  // namespace qlm_test
