/*
 * Checks the records that make up a stored table definition: exact sizes and offsets, constructor
 * defaults, name handling and field lengths. A definition is one block, a 388-byte tabledef
 * followed by its field definitions and then its key definitions, and the places of both are
 * worked out from the counts in the header. The cases that need a whole block get it from
 * makeDefinition, view it through a tabledef pointer and change counts, numbers or names in place.
 * Records that stand alone are first filled with a known byte pattern or built by their
 * constructor.
 */
#include <boost/test/unit_test.hpp>

#include <cstring>
#include <vector>

#include "qlm/db/protocol/nubo/btr_version.h"
#include "qlm/db/protocol/nubo/file_spec.h"
#include "qlm/db/protocol/nubo/schema_records.h"

using namespace qlm::db::protocol::nubo;

namespace {

// A definition block as the schema table stores it.
std::vector<unsigned char> makeDefinition(int fieldCount, int keyCount) {
  // The vector starts zeroed, so the fields and keys behind the header hold zeros until a case
  // fills them. It also owns the memory: pointers taken into the block must not outlive it.
  std::vector<unsigned char> block(definitionLength(fieldCount, keyCount));
  tabledef* td = new (block.data()) tabledef();
  // The length above is computed from the full int, but the header keeps 16 and 8 bits. A field
  // count over 65535 or a key count over 255 would no longer match the size of the block.
  td->fieldCount = static_cast<std::uint16_t>(fieldCount);
  td->keyCount = static_cast<std::uint8_t>(keyCount);
  return block;
}

}  // namespace

BOOST_AUTO_TEST_SUITE(schema_records)

BOOST_AUTO_TEST_CASE(record_sizes) {
  // The structs are laid directly over stored bytes, so a new member or changed padding would
  // shift whatever is read behind it.
  BOOST_TEST(sizeof(tabledef) == 388u);
  BOOST_TEST(sizeof(fielddef) == 124u);
  BOOST_TEST(sizeof(fielddef_t<20>) == 80u);
  BOOST_TEST(sizeof(keydef) == 26u);
  BOOST_TEST(sizeof(fileSpec) == 16u);
  BOOST_TEST(sizeof(keySpec) == 16u);
  BOOST_TEST(sizeof(btrVersion) == 5u);
  BOOST_TEST(sizeof(btrVersions) == 20u);
  // Header, three fields and two keys: 388 + 372 + 52 = 812 bytes.
  BOOST_TEST(definitionLength(3, 2) == 388u + 3 * 124 + 2 * 26);
  BOOST_TEST(fileSpecLength(3) == 64u);
}

BOOST_AUTO_TEST_CASE(old_field_form_is_the_current_form_44_bytes_lower) {
  // The name takes 64 bytes now and 20 in the old form, and 64 - 20 = 44. Equal shifts for a near
  // and a far member show that the layout behind the name is the same in both.
  BOOST_TEST(offsetof(fielddef, type) - offsetof(fielddef_t<20>, type) == 44u);
  BOOST_TEST(offsetof(fielddef, enableFlags) - offsetof(fielddef_t<20>, enableFlags) == 44u);
}

BOOST_AUTO_TEST_CASE(old_field_definitions_convert_to_the_current_form) {
  fielddef_t<20> old;
  // The fill gives the reserved bytes a known value other than zero, so the comparison at the end
  // proves that they were copied.
  std::memset(static_cast<void*>(&old), 0xCD, sizeof old);
  std::memcpy(old.m_name, "twenty_bytes_name_xx", 20);  // no terminator
  old.type = ft_myvarchar;
  old.len = 301;
  old.pos = 17;
  old.keylen = 9;
  old.schemaCodePage = 932;
  fielddef current;
  // A different fill in the target exposes a byte that the conversion fails to write.
  std::memset(static_cast<void*>(&current), 0x77, sizeof current);
  convertFieldDef(current, old);
  BOOST_TEST(std::string(current.nameA()) == "twenty_bytes_name_xx");
  // The old name uses its 20 bytes fully, so the terminator has to come from the conversion. The
  // rest up to byte 63 must be cleared too, with none of the 0x77 fill left.
  for (std::size_t i = 20; i < 64; ++i) BOOST_TEST_REQUIRE(current.m_name[i] == 0);
  BOOST_TEST(current.type == ft_myvarchar);
  BOOST_TEST(int(current.len) == 301);
  BOOST_TEST(int(current.pos) == 17);
  BOOST_TEST(int(current.keylen) == 9);
  BOOST_TEST(unsigned(current.schemaCodePage) == 932u);
  BOOST_TEST(std::memcmp(current.m_reserved1, old.m_reserved1, sizeof old.m_reserved1) == 0);
}

BOOST_AUTO_TEST_CASE(new_table_definition_has_the_defaults) {
  unsigned char raw[sizeof(tabledef)];
  // Constructing over garbage shows that the zeros come from the constructor and not from fresh
  // memory.
  std::memset(raw, 0xAB, sizeof raw);
  tabledef* td = new (raw) tabledef();
  BOOST_TEST(td->pageSize == 2048);
  BOOST_TEST(td->formatVersion == 1);
  BOOST_TEST(td->primaryKeyNum == 255);
  BOOST_TEST(td->parentKeyNum == 255);
  BOOST_TEST(td->replicaKeyNum == 255);
  // Every other byte is zero.
  td->pageSize = 0;
  // The five members with defaults other than zero are cleared by hand, so that the loop can
  // demand zero of the whole record.
  td->formatVersion = 0;
  td->primaryKeyNum = td->parentKeyNum = td->replicaKeyNum = 0;
  for (unsigned char b : raw) BOOST_TEST(b == 0);
}

BOOST_AUTO_TEST_CASE(field_and_key_definitions_are_found_behind_the_header) {
  auto block = makeDefinition(3, 2);
  tabledef* td = reinterpret_cast<tabledef*>(block.data());
  BOOST_TEST(static_cast<void*>(td->fieldDefs()) == static_cast<void*>(block.data() + 388));
  // The keys start behind the last field: 388 + 3 * 124 = 760.
  BOOST_TEST(static_cast<void*>(td->keyDefs()) == static_cast<void*>(block.data() + 388 + 3 * 124));
  BOOST_TEST(td->fieldDef(2) == td->fieldDefs() + 2);
  BOOST_TEST(td->fieldDef(3) == nullptr);
  BOOST_TEST(td->fieldDef(-1) == nullptr);
  BOOST_TEST(td->keyDef(1) == td->keyDefs() + 1);
  BOOST_TEST(td->keyDef(2) == nullptr);
  // The stored slots are not addresses: garbage in them changes nothing.
  std::memset(td->m_fieldDefsSlot, 0xFF, 8);
  BOOST_TEST(static_cast<void*>(td->fieldDefs()) == static_cast<void*>(block.data() + 388));
}

BOOST_AUTO_TEST_CASE(stored_counts_and_field_numbers_are_checked) {
  auto block = makeDefinition(2, 1);
  tabledef* td = reinterpret_cast<tabledef*>(block.data());
  keydef* key = td->keyDefs();
  key->segmentCount = 2;
  key->segments[0].fieldNum = 1;
  key->segments[1].fieldNum = 0;
  // The block holds 388 + 2 * 124 + 26 = 662 bytes. 662 passes, 661 cuts into the key, and 100
  // does not even cover the header.
  BOOST_TEST((td->checkDefinition(block.size()) == definitionCheck::ok));
  BOOST_TEST((td->checkDefinition(block.size() - 1) == definitionCheck::tooShort));
  BOOST_TEST((td->checkDefinition(100) == definitionCheck::tooShort));
  BOOST_TEST(td->segmentField(*key, 0) == td->fieldDefs() + 1);
  BOOST_TEST(td->segmentField(*key, 2) == nullptr);

  // Two fields allow the numbers 0 and 1, so 2 is the first one out of range.
  key->segments[1].fieldNum = 2;
  BOOST_TEST((td->checkDefinition(block.size()) == definitionCheck::badFieldNumber));
  BOOST_TEST(td->segmentField(*key, 1) == nullptr);

  // Segment 1 still names the missing field 2, so this also fixes the order of the checks: the
  // segment count is judged before the field numbers.
  key->segmentCount = 9;
  BOOST_TEST((td->checkDefinition(block.size()) == definitionCheck::badSegmentCount));
  BOOST_TEST(key->validSegmentCount() == 8);

  // A count larger than the image never leads past it.
  td->fieldCount = 60000;
  // With 60000 fields the keys would start at byte 7440388 of a 662-byte block. The size therefore
  // has to be settled before a key is read, and tooShort wins although the segment count is still
  // 9.
  BOOST_TEST((td->checkDefinition(block.size()) == definitionCheck::tooShort));
}

BOOST_AUTO_TEST_CASE(unterminated_stored_names_are_terminated) {
  auto block = makeDefinition(1, 0);
  tabledef* td = reinterpret_cast<tabledef*>(block.data());
  std::memset(td->m_fileName, 'f', sizeof td->m_fileName);
  std::memset(td->m_tableName, 't', sizeof td->m_tableName);
  std::memset(td->fieldDefs()->m_name, 'n', 64);
  std::memset(td->fieldDefs()->m_chainChar, 'c', 2);
  // The arrays are full to the last byte here, so strlen is only usable after this call. The last
  // character gives way to the terminator: 64 bytes of name leave 63 characters.
  td->terminateNames();
  BOOST_TEST(std::strlen(td->fileNameA()) == 265u);
  BOOST_TEST(std::strlen(td->tableNameA()) == 31u);
  BOOST_TEST(std::strlen(td->fieldDefs()->nameA()) == 63u);
  BOOST_TEST(std::strlen(td->fieldDefs()->chainCharA()) == 1u);
}

BOOST_AUTO_TEST_CASE(narrow_name_setters_cut_and_terminate) {
  tabledef td;
  std::string longText(400, 'x');
  td.setFileNameA(longText.c_str());
  td.setTableNameA(longText.c_str());
  BOOST_TEST(std::strlen(td.fileNameA()) == 265u);
  BOOST_TEST(std::strlen(td.tableNameA()) == 31u);
  BOOST_TEST(unsigned(td.schemaCodePage) == 0u);  // the neighbour behind the name is untouched
  // A short name over a long one must bring its own terminator, or the old x characters would show
  // behind it.
  td.setTableNameA("user");
  BOOST_TEST(td.tableNameA() == std::string("user"));

  fielddef fd;
  std::memset(&fd, 0, sizeof fd);
  fd.setNameA(longText.c_str());
  BOOST_TEST(std::strlen(fd.nameA()) == 63u);
  BOOST_TEST(fd.type == 0);
  // The chain character has two bytes, one of them for the terminator, so only the a fits.
  fd.setChainCharA("ab");
  BOOST_TEST(fd.chainCharA() == std::string("a"));
  fd.setNameA(nullptr);
  BOOST_TEST(fd.nameA() == std::string(""));
}

BOOST_AUTO_TEST_CASE(charset_and_character_counts_of_a_field) {
  fielddef fd;
  std::memset(&fd, 0, sizeof fd);
  fd.type = ft_mywvarchar;
  // The wide types keep charset 33 whatever is set; 22 is ignored here and 0 further down.
  fd.setCharsetIndex(22);
  BOOST_TEST(fd.charsetIndex() == 33);
  BOOST_TEST(fd.codePage() == 1200u);
  fd.setLenByCharnum(10);
  // Ten characters of four bytes and one length byte make 41; charNum goes back by (41 - 1) / 4 =
  // 10.
  BOOST_TEST(int(fd.len) == 41);
  BOOST_TEST(fd.charNum() == 10);

  fd.type = ft_myvarchar;
  fd.setCharsetIndex(22);
  BOOST_TEST(fd.charsetIndex() == 22);
  fd.setLenByCharnum(100);
  // Three bytes for a character and two length bytes: 100 * 3 + 2 = 302.
  BOOST_TEST(int(fd.len) == 302);
  BOOST_TEST(fd.varLenBytes() == 2);
  BOOST_TEST(fd.charNum() == 100);

  fd.type = ft_mychar;
  fd.setCharsetIndex(11);
  fd.setLenByCharnum(10);
  // The fixed type has no length bytes, and charset 11 takes two bytes for a character: 10 * 2 =
  // 20.
  BOOST_TEST(int(fd.len) == 20);
  BOOST_TEST(fd.charNum() == 10);

  fd.type = ft_mywchar;
  fd.setCharsetIndex(0);
  BOOST_TEST(fd.charsetIndex() == 33);
  fd.setLenByCharnum(10);
  BOOST_TEST(int(fd.len) == 40);
  BOOST_TEST(fd.charNum() == 10);

  fd.type = ft_integer;
  fd.len = 4;
  // For a type that is not a string the count is simply the length in bytes.
  BOOST_TEST(fd.charNum() == 4);
  BOOST_TEST(fd.align() == 1);
  BOOST_TEST(!fd.isStringType());
}

BOOST_AUTO_TEST_SUITE_END()
