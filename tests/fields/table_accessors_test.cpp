// The field accessors and record-packing members of table, on a table that
// has a definition but no server: the fake engine library records what the
// blob lists send and answers what a test scripts.

#include <cstring>
#include <vector>

#include <boost/test/unit_test.hpp>

#include "fake_access.h"
#include "received_blobs.h"
#include "qlm/db/protocol/nubo/client/engine_call.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/platform/debug_output.h"

using namespace qlm::db::protocol::nubo;
using namespace qlm::db::protocol::nubo::client;
using qlm::db::blob;
using qlm::db::blobHeader;
using namespace qlm::tests;

namespace {

// One field of a test table; its position is not given because tableFixture derives it from the
// lengths.
struct fieldLayout {
  const char* name;
  unsigned type;
  unsigned len;
  unsigned char charset;
  unsigned decimals;
};

// A table over a definition of the given fields, back to back.
struct tableFixture {
  // The table works on the definition stored here, so the block must live until the table is
  // released.
  std::vector<unsigned char> block;
  nsdatabase* db;
  table* tb;

  // Builds the definition in the block, opens the table through the fake engine and only then
  // gives it the definition, which provides the record buffer. The fakes are cleared before
  // opening, so nothing scripted earlier disturbs it, and again at the end, so a test sees only
  // its own calls.
  tableFixture(std::initializer_list<fieldLayout> fields, std::uint16_t optionFlags = 0,
               unsigned char tableCharset = 11) {
    block.assign(definitionLength(fields.size(), 0), 0);
    tabledef* d = new (block.data()) tabledef();
    d->fieldCount = static_cast<std::uint16_t>(fields.size());
    d->m_charsetIndex = tableCharset;
    d->optionFlags = optionFlags;
    unsigned pos = 0;
    int i = 0;
    for (const fieldLayout& s : fields) {
      fielddef& f = d->fieldDefs()[i++];
      f.setNameA(s.name);
      f.type = static_cast<std::uint8_t>(s.type);
      f.len = static_cast<std::uint16_t>(s.len);
      f.decimals = static_cast<std::uint8_t>(s.decimals);
      f.pos = static_cast<std::uint16_t>(pos);
      f.setCharsetIndex(s.charset);
      pos += s.len;
    }
    // The positions run without gaps, so the final running sum is the record length, for example 4
    // + 20 + 12 + 6 = 42.
    d->maxRecordLen = static_cast<std::uint16_t>(pos);
    clearFakes();
    db = new nsdatabase;
    tb = new table(db);
    tb->open(_T("btrv://h/d?dbfile=t"));
    BOOST_REQUIRE_EQUAL(tb->stat(), 0);
    tb->init(d, 1, false);
    BOOST_REQUIRE(tb->data() != nullptr);
    tb->clearBuffer();
    tb->setStat(0);
    clearFakes();
  }
  // The table goes before its database, and both go before the block, since members are destroyed
  // after this body has run.
  ~tableFixture() {
    tb->release();
    db->release();
    clearFakes();
  }
  tabledef& def() { return *reinterpret_cast<tabledef*>(block.data()); }
  // The database may use either of two engine libraries, so the fake to script and inspect is
  // picked from the one in use.
  fakeEngine& fake() { return db->isUseOstrel() ? *engineFake() : *btrieveFake(); }
  unsigned char* field(int i) { return static_cast<unsigned char*>(tb->fieldPtr(static_cast<short>(i))); }
};

// A null text becomes a visible word, so a failed comparison prints it instead of reading through
// a null pointer.
std::string show(const wchar_t* text) { return text ? qlm::platform::utf8FromWide(text) : "(null)"; }
std::string show(const char* text) { return text ? text : "(null)"; }
// An empty blob value reads as null or as an empty text, as the build's
// conversion has it.
bool isEmptyText(const _TCHAR* text) { return text == nullptr || text[0] == 0; }

}  // namespace

BOOST_AUTO_TEST_SUITE(table_field_accessors)

BOOST_AUTO_TEST_CASE(accessors_by_number_and_by_name)
{
  // The fields start at 0, 4, 24 and 36. Values are set by number and read by name, or the
  // reverse, to show that both ways reach the same field.
  tableFixture t({{"id", ft_integer, 4, 11, 0},
                  {"name", ft_zstring, 20, 11, 0},
                  {"wname", ft_wstring, 12, 11, 0},
                  {"price", ft_money, 6, 11, 2}});
  table& tb = *t.tb;
  tb.setFV(0, _T("1"));  // a literal 0 picks the field number
  BOOST_CHECK_EQUAL(tb.getFVint(0), 1);
  tb.setFV(0, 42);
  BOOST_CHECK_EQUAL(tb.getFVint(_T("id")), 42);
  BOOST_CHECK_EQUAL(tb.getFV64(0), 42);
  BOOST_CHECK_EQUAL(tb.getFVsht(0), 42);
  tb.setFV(_T("name"), _T("abc"));
  BOOST_CHECK_EQUAL(show(tb.getFVstr(1)), "abc");
  BOOST_CHECK_EQUAL(show(tb.getFVAstr(_T("name"))), "abc");
  tb.setFVW(2, L"\u3042\u3044");
  BOOST_CHECK_EQUAL(show(tb.getFVWstr(_T("wname"))), "\xe3\x81\x82\xe3\x81\x84");
  // The wide field is converted for the narrow getter: the two kana come out as two bytes each in
  // Shift-JIS.
  BOOST_CHECK_EQUAL(show(tb.getFVAstr(2)), "\x82\xa0\x82\xa2");
  tb.setFV(_T("price"), 123.45);
  BOOST_CHECK_CLOSE(tb.getFVdbl(3), 123.45, 1e-9);
  BOOST_CHECK_EQUAL(show(tb.getFVstr(3)), "123.45");
  // The casts settle the overload, since a literal 0 could also convert to a pointer to a name.
  tb.setFV(static_cast<short>(0), static_cast<std::int64_t>(7));
  tb.setFV(static_cast<short>(0), 8.9f);
  // Storing 8.9 in an integer field drops the fraction, giving 8 and not 9.
  BOOST_CHECK_EQUAL(tb.getFVbyt(0), 8);
  BOOST_CHECK_EQUAL(tb.stat(), 0);
  BOOST_CHECK_EQUAL(static_cast<void*>(t.field(1)), static_cast<void*>(static_cast<unsigned char*>(tb.data()) + 4));
}

BOOST_AUTO_TEST_CASE(bad_numbers_and_names_give_status_minus_14)
{
  tableFixture t({{"id", ft_integer, 4, 11, 0}, {"name", ft_zstring, 8, 11, 0}});
  table& tb = *t.tb;
  tb.setFV(0, 5);
  // With two fields the valid numbers are 0 and 1, so this tries one below, one just past the end
  // and one far off. The status is reset before each setter and lookup, so that -14 must come from
  // that call.
  for (short bad : {short(-1), short(2), short(100)}) {
    tb.setStat(0);
    BOOST_CHECK(!tb.checkIndex(bad));
    BOOST_CHECK_EQUAL(tb.stat(), -14);
    tb.setStat(0);
    BOOST_CHECK(tb.fieldPtr(bad) == nullptr);
    BOOST_CHECK_EQUAL(tb.stat(), -14);
    tb.setStat(0);
    tb.setFV(bad, 9);
    BOOST_CHECK_EQUAL(tb.stat(), -14);
    BOOST_CHECK(tb.getFVstr(bad) == nullptr);
    BOOST_CHECK_EQUAL(tb.getFVint(bad), 0);
    unsigned size = 3;
    BOOST_CHECK(tb.getFVbin(bad, size) == nullptr);
  }
  tb.setStat(0);
  BOOST_CHECK(tb.getFVstr(_T("nothing")) == nullptr);
  BOOST_CHECK_EQUAL(tb.stat(), -14);
  tb.setStat(0);
  tb.setFV(_T("nothing"), 1);
  BOOST_CHECK_EQUAL(tb.stat(), -14);
  // The first field still holds the 5 set at the start, so none of the refused writes fell through
  // to it.
  BOOST_CHECK_EQUAL(tb.getFVint(0), 5);
}

BOOST_AUTO_TEST_CASE(a_new_definition_replaces_the_field_names_of_the_old)
{
  // Declared first so that the table of t never outlives the definition.
  tableFixture other({{"name", ft_zstring, 8, 11, 0}});
  tableFixture t({{"id", ft_integer, 4, 11, 0}, {"name", ft_zstring, 8, 11, 0}});
  table& tb = *t.tb;
  BOOST_CHECK_EQUAL(tb.fieldNumByName(_T("name")), 1);
  // Both definitions have a "name", at number 1 in the old and 0 in the new. A name lookup kept
  // from the old definition would still answer 1, and would still find "id".
  tb.init(&other.def(), 2, false);
  BOOST_CHECK_EQUAL(tb.fieldNumByName(_T("name")), 0);
  BOOST_CHECK_EQUAL(tb.fieldNumByName(_T("id")), -1);
  tb.setStat(0);
  tb.setFV(_T("name"), _T("abc"));
  BOOST_CHECK_EQUAL(tb.stat(), 0);
  BOOST_CHECK_EQUAL(show(tb.getFVstr(0)), "abc");
}

BOOST_AUTO_TEST_CASE(creating_an_index_keeps_a_lent_record_buffer)
{
  tableFixture t({{"id", ft_integer, 4, 11, 0}});
  // One key on the field: the fixture's definition has room for none, so
  // it is built here with one.
  std::vector<unsigned char> block(definitionLength(1, 1), 0);
  // Copies the header and the single field; the key area behind them stays zero from the vector,
  // so the key's one segment refers to field 0.
  std::memcpy(block.data(), t.block.data(), definitionLength(1, 0));
  tabledef* d = reinterpret_cast<tabledef*>(block.data());
  d->keyCount = 1;
  d->keyDefs()[0].segmentCount = 1;
  table& tb = *t.tb;
  tb.init(d, 1, false);
  // The lent buffer is as long as the record, because the table uses it in place of its own.
  std::vector<unsigned char> lent(tb.buflen(), 0);
  tb.attachBuffer(lent.data());
  tb.setKeyNum(0);
  tb.createIndex();
  BOOST_CHECK_EQUAL(t.fake().calls.back().operation, opCreateIndex);
  // Creating the index must not switch the table back to its own buffer while the program's is
  // attached.
  BOOST_CHECK_EQUAL(tb.data(), static_cast<void*>(lent.data()));
  tb.dettachBuffer();
  tb.init(&t.def(), 1, false);  // the block above is freed before the table
}

BOOST_AUTO_TEST_CASE(setter_statuses_reach_the_table)
{
  tableFixture t({{"d", ft_decimal, 2, 11, 0}, {"i", ft_integer, 4, 11, 0}});
  table& tb = *t.tb;
  // A two-byte packed decimal has four half-bytes, one of them for the sign, which leaves three
  // digits: 1000 is refused and 999 fits.
  tb.setFV(static_cast<short>(0), 1000.0);
  BOOST_CHECK_EQUAL(tb.stat(), -36);
  tb.setStat(0);
  tb.setFVDecimal(0, 999);
  BOOST_CHECK_EQUAL(tb.stat(), 0);
  BOOST_CHECK_EQUAL(tb.getFVDecimal(0), 999);
  // Two raw bytes offered to a four-byte integer field are refused with a status of their own.
  tb.setFV(1, "ab", 2);
  BOOST_CHECK_EQUAL(tb.stat(), -42);
}

BOOST_AUTO_TEST_CASE(variable_format_record_packs_and_unpacks_in_the_buffer)
{
  tableFixture t({{"id", ft_integer, 4, 11, 0},
                  {"v1", ft_myvarchar, 21, 22, 0},
                  {"v2", ft_mywvarchar, 41, 33, 0},
                  {"b", ft_myvarbinary, 10, 37, 0}},
                 tableOptionVariableFormat);
  table& tb = *t.tb;
  tb.setFV(0, 7);
  tb.setFVW(1, L"\u3042bc");
  tb.setFV(2, _T("xyz"));
  tb.setFV(3, "\x01\x02", 2);
  std::vector<unsigned char> before(static_cast<unsigned char*>(tb.data()),
                                    static_cast<unsigned char*>(tb.data()) + tb.buflen());
  // Packs the record in the table's buffer, so the getters are used again only after unPack has
  // spread the fields out.
  const std::uint32_t packed = tb.writeImageLength();
  // The kana takes 3 bytes in UTF-8, so the first text is 3 + 2 = 5, and "xyz" takes 6 in UTF-16.
  // With the prefixes that makes 4 + 6 + 7 + 3 = 20 bytes.
  BOOST_CHECK_EQUAL(packed, 4u + 1 + 5 + 1 + 6 + 1 + 2);
  // Without blob fields the write starts by closing the blob list.
  BOOST_REQUIRE_EQUAL(t.fake().calls.size(), 1u);
  BOOST_CHECK_EQUAL(t.fake().calls[0].operation, opBlobSend);
  BOOST_CHECK_EQUAL(tb.unPack(static_cast<char*>(tb.data()), packed), tb.buflen());
  BOOST_CHECK_EQUAL(tb.getFVint(0), 7);
  BOOST_CHECK_EQUAL(show(tb.getFVWstr(1)), "\xe3\x81\x82" "bc");
  BOOST_CHECK_EQUAL(show(tb.getFVstr(2)), "xyz");
  unsigned size = 0;
  BOOST_CHECK_EQUAL(std::memcmp(tb.getFVbin(3, size), "\x01\x02", 2), 0);
  BOOST_CHECK_EQUAL(size, 2u);

  // A packed image that claims more than a field holds is refused.
  std::memset(tb.data(), 0, tb.buflen());
  // Offset 4 is the prefix of "v1", whose 21 bytes hold at most 20 of data, so 200 cannot be
  // right. unPack then returns 0 and reports through the table's status.
  static_cast<unsigned char*>(tb.data())[4] = 200;
  tb.setStat(0);
  BOOST_CHECK_EQUAL(tb.unPack(static_cast<char*>(tb.data()), 30), 0u);
  BOOST_CHECK_EQUAL(tb.stat(), -37);
}

BOOST_AUTO_TEST_CASE(a_failed_write_leaves_the_record_as_the_program_set_it)
{
  tableFixture t({{"id", ft_integer, 4, 11, 0},
                  {"v1", ft_myvarchar, 21, 22, 0},
                  {"n", ft_integer, 4, 11, 0}},
                 tableOptionVariableFormat);
  table& tb = *t.tb;
  tb.setFV(0, 7);
  tb.setFV(1, _T("abc"));
  tb.setFV(2, 9);
  // The engine refuses the record and returns no image.
  fakeReply refused;
  refused.status = 5;
  // The reply also sets the data length to 0. Restoring the record by that length would lose the
  // fields, so the table has to rely on the length it packed itself.
  refused.setDataLength = true;
  refused.dataLength = 0;
  t.fake().defaultStatus = 0;
  // Replies are used up in order, and the write closes the blob list before it sends the record,
  // so the refusal must come second.
  t.fake().replies.push_back(fakeReply());  // the blob list's end
  t.fake().replies.push_back(refused);
  tb.insert();
  BOOST_CHECK_EQUAL(tb.stat(), 5);
  BOOST_CHECK_EQUAL(tb.getFVint(0), 7);
  BOOST_CHECK_EQUAL(show(tb.getFVstr(1)), "abc");
  BOOST_CHECK_EQUAL(tb.getFVint(2), 9);
  // The length is back to that of the full record, ready for another attempt.
  BOOST_CHECK_EQUAL(tb.datalen(), tb.buflen());
}

BOOST_AUTO_TEST_CASE(a_new_definition_ends_a_lent_buffer)
{
  tableFixture t({{"id", ft_integer, 4, 11, 0}});
  table& tb = *t.tb;
  std::vector<unsigned char> lent(tb.buflen(), 0);
  tb.attachBuffer(lent.data());
  tb.init(&t.def(), 1, false);  // replaces (frees) the table's own buffer
  tb.dettachBuffer();
  // Detaching must lead to the buffer made by init, not to the one that was in place when the lent
  // buffer was attached.
  BOOST_CHECK_EQUAL(tb.data(), tb.dataBak());
  tb.setFV(0, 5);
  BOOST_CHECK_EQUAL(tb.getFVint(0), 5);
  // The value 5 went to the table's own buffer, so the program's memory is untouched.
  BOOST_CHECK_EQUAL(lent[0], 0);
}

BOOST_AUTO_TEST_CASE(blob_lists_of_a_write_and_a_read)
{
  tableFixture t({{"id", ft_integer, 4, 11, 0}, {"t", ft_mytext, 10, 22, 0}, {"b", ft_myblob, 12, 37, 0}},
                 tableOptionHasBlob);
  table& tb = *t.tb;
  // Sets a known key number, because the call that closes the blob list passes 131 in its place
  // and the table must still report 0 afterwards.
  tb.setKeyNum(0);
  tb.setFV(0, 1);
  tb.setFVW(1, L"\u3042");
  const char bytes[] = "\x00\x01\x02";
  // The length is passed because the data starts with a zero byte. Only the address is kept, so
  // the array must outlive the write.
  tb.setFV(2, bytes, 3);

  // The fake fails the first send: the write can see it, stat() cannot.
  t.fake().reply(5);
  tb.setStat(0);
  // This table is not of variable format, so the record goes out at full length even though a blob
  // send failed.
  BOOST_CHECK_EQUAL(tb.writeImageLength(), tb.buflen());
  BOOST_CHECK_EQUAL(tb.stat(), 0);
  BOOST_CHECK_EQUAL(tb.blobSendStatus(), 5);
  const std::vector<fakeCall>& calls = t.fake().calls;
  // One send for each of the two blob fields and one that closes the list; the failure of the
  // first does not stop the others.
  BOOST_REQUIRE_EQUAL(calls.size(), 3u);
  for (const fakeCall& c : calls) BOOST_CHECK_EQUAL(c.operation, opBlobSend);
  blob sent[2];
  for (int i = 0; i < 2; ++i) {
    BOOST_REQUIRE_EQUAL(calls[i].data.size(), sizeof(blob));
    std::memcpy(&sent[i], calls[i].data.data(), sizeof(blob));
  }
  BOOST_CHECK_EQUAL(int(sent[0].fieldNum), 1);
  BOOST_CHECK_EQUAL(unsigned(sent[0].size), 3u);
  BOOST_CHECK_EQUAL(std::memcmp(sent[0].ptr, "\xe3\x81\x82", 3), 0);
  BOOST_CHECK_EQUAL(int(sent[1].fieldNum), 2);
  BOOST_CHECK_EQUAL(static_cast<const void*>(sent[1].ptr), static_cast<const void*>(bytes));
  // As a signed byte 131 reads as -125, so the key number is made unsigned before it is compared.
  BOOST_CHECK_EQUAL(static_cast<int>(static_cast<std::uint8_t>(calls[2].keyNumber)), 131);
  BOOST_CHECK_EQUAL(calls[2].dataLength, 0u);
  BOOST_CHECK_EQUAL(tb.keyNum(), 0);

  // A read: operation 93 hands over the header's address.
  std::vector<unsigned char> received;
  appendReceivedBlob(received, 1, "hi");
  appendReceivedBlob(received, 2, "z");
  blobHeader header = {1, 2, 0, received.data()};
  blobHeader* address = &header;
  fakeReply r;
  r.writeData = true;
  // The reply consists of the header's address, not of its contents, so the table must return the
  // very same object.
  r.data.assign(reinterpret_cast<const char*>(&address), sizeof address);
  t.fake().clear();
  t.fake().replies.push_back(r);
  // A status other than 0 is set beforehand to show that fetching the header does not overwrite
  // it.
  tb.setStat(4);
  blobHeader* got = tb.getBlobHeader();
  BOOST_CHECK_EQUAL(tb.stat(), 4);
  BOOST_REQUIRE(got == &header);
  BOOST_CHECK_EQUAL(t.fake().calls.back().operation, opBlobHeader);
  tb.setStat(0);
  BOOST_CHECK_EQUAL(tb.setBlobFieldPointer(static_cast<char*>(tb.data()), got), 0);
  BOOST_CHECK_EQUAL(show(tb.getFVWstr(1)), "hi");
  unsigned size = 0;
  // The first record occupies 10 bytes, and the value of the second starts 6 bytes into it, at
  // index 16.
  BOOST_CHECK_EQUAL(tb.getFVbin(2, size), static_cast<void*>(&received[10 + 6]));
  BOOST_CHECK_EQUAL(size, 1u);

  // A failed operation 93 gives no header and leaves the status alone.
  t.fake().reply(9);
  tb.setStat(0);
  BOOST_CHECK(tb.getBlobHeader() == nullptr);
  BOOST_CHECK_EQUAL(tb.stat(), 0);
}

BOOST_AUTO_TEST_CASE(a_read_reaches_no_blob_address_of_the_stored_image)
{
  // The engine keeps the image as its writer sent it: blob slots hold that
  // writer's addresses. Only what operation 93 delivers may be reachable.
  tableFixture t({{"id", ft_integer, 4, 11, 0}, {"t", ft_mytext, 10, 22, 0}, {"b", ft_myblob, 10, 37, 0}},
                 tableOptionHasBlob);
  table& tb = *t.tb;
  // The image is 4 + 10 + 10 = 24 bytes. Each blob slot, at 4 and 14, has a two-byte length and
  // then an eight-byte address.
  std::string stored(24, '\0');
  stored[0] = 1;
  for (int field : {1, 2}) {
    const std::size_t slot = field == 1 ? 4 : 14;
    stored[slot] = 5;  // a length of 5
    // An address that belongs to no memory of this test, so it may be compared or replaced but
    // must not be read through.
    const std::uint64_t foreign = 0x7f0000001000ull + field;
    std::memcpy(&stored[slot + 2], &foreign, sizeof foreign);
  }
  std::vector<unsigned char> received;  // one record: "hi" for field 1
  appendReceivedBlob(received, 1, "hi");
  blobHeader header = {1, 1, 0, received.data()};
  blobHeader* address = &header;

  for (bool withHeader : {false, true}) {
    BOOST_TEST_CONTEXT((withHeader ? "a header for field 1 only" : "no header"))
    {
      t.fake().clear();
      fakeReply read;
      read.writeData = true;
      read.data = stored;
      read.setDataLength = true;
      read.dataLength = static_cast<std::uint32_t>(stored.size());
      // The record is queued first and the answer to the blob header request after it, in the
      // order in which the read asks for them.
      t.fake().replies.push_back(read);
      if (withHeader) {
        fakeReply blobs;
        blobs.writeData = true;
        blobs.data.assign(reinterpret_cast<const char*>(&address), sizeof address);
        t.fake().replies.push_back(blobs);
        // Reading a row advances the header, so it is set back to its first row and record.
        header.curRow = 0;
        header.nextBlob = received.data();
      } else {
        t.fake().reply(9);  // the engine has no blob values to give
      }
      tb.stepFirst();
      BOOST_REQUIRE_EQUAL(tb.stat(), 0);
      BOOST_CHECK_EQUAL(tb.getFVint(0), 1);
      unsigned size = 99;
      // Stops the test on failure, because the text getter further down would otherwise follow the
      // foreign address. The header has no record for field 2, so it must be empty in both passes.
      BOOST_REQUIRE(tb.getFVbin(2, size) == nullptr);
      BOOST_CHECK_EQUAL(size, 0u);
      BOOST_CHECK(isEmptyText(tb.getFVstr(2)));
      // Starts from a value that no case expects, so a size left unset by the getter is noticed.
      size = 99;
      const void* text = tb.getFVbin(1, size);
      if (withHeader) {
        BOOST_CHECK_EQUAL(text, static_cast<const void*>(&received[6]));
        BOOST_CHECK_EQUAL(size, 2u);
      } else {
        BOOST_REQUIRE(text == nullptr);
        BOOST_CHECK_EQUAL(size, 0u);
        BOOST_CHECK(isEmptyText(tb.getFVstr(1)));
      }
    }
  }
}

BOOST_AUTO_TEST_SUITE_END()
