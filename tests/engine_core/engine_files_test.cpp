/*
 * Drives the engine through numbered operations and checks the status, data and key of each reply,
 * from creating files to opening, renaming, indexing and describing them. Operations on an open
 * file pass the cursor id that an earlier open returned, and closing or resetting makes that id
 * unusable. The second argument of a call selects a variant of the operation, such as an open
 * mode, a key number or a form of create. Several cases restart the engine or open a second
 * session, to see what is kept on disk and what one client's open files deny another.
 */
#include <boost/test/unit_test.hpp>

#include <cstring>

#include "engine_fixture.h"
#include "qlm/db/protocol/nubo/btr_version.h"
#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/db/protocol/nubo/schema_records.h"

using namespace enginetest;
namespace nubo = qlm::db::protocol::nubo;

// The fixture is built anew for each test case, so cases can reuse short names such as "u" and "a"
// without meeting each other's files.
BOOST_FIXTURE_TEST_SUITE(engine_files, engineFixture)

BOOST_AUTO_TEST_CASE(create_open_close_and_stat) {
  BOOST_TEST(call(opOpen, 0, 0, "", 0, uri("user.dat") + '\0').status == 12);
  BOOST_TEST(call(opCreate, 1, 0, userDefinition(), 0, uri("user.dat")).status == 0);
  // The same create again must not replace the file: 59 reports that the name is taken, where the
  // open before any create gave 12 for a missing file.
  BOOST_TEST(call(opCreate, 1, 0, userDefinition(), 0, uri("user.dat")).status == 59);
  // The file name may come behind a separator, as the library builds it.
  const std::uint32_t c = open("\\user.dat");
  BOOST_REQUIRE(c != 0);
  reply r = call(opStat, 1, c, "", 1920);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(r.data.size() >= 16u);
  // The reply starts with the record length as two little-endian bytes, 45 here, and holds the
  // record count as four bytes at offset 6. The count is checked before and after one insert,
  // going from 0 to 1.
  BOOST_TEST(std::uint16_t(r.data[0] | (r.data[1] << 8)) == 45);
  BOOST_TEST(little32(r.data, 6) == 0u);
  BOOST_TEST(call(opInsert, 0, c, userRecord(1, "a"), 45).status == 0);
  BOOST_TEST(little32(call(opStat, 0, c, "", 1920).data, 6) == 1u);
  // Ten bytes cannot hold the answer, so the call gives 22.
  BOOST_TEST(call(opStat, 0, c, "", 10).status == 22);
  BOOST_TEST(call(opClose, 0, c).status == 0);
  // A closed cursor id is no longer known, so closing it twice and asking it for statistics both
  // give 3.
  BOOST_TEST(call(opClose, 0, c).status == 3);
  BOOST_TEST(call(opStat, 0, c, "", 1920).status == 3);
}

BOOST_AUTO_TEST_CASE(names_stay_inside_their_database) {
  // The names try a parent step, both kinds of separator, and an empty or absent part, in the
  // database as well as in the file. Create, open and drop must each answer 11, not the 12 that a
  // well-formed name of a missing file gets.
  const char* bad[] = {"nubo://h/test?dbfile=../x", "nubo://h/test?dbfile=a/b",
                       "nubo://h/test?dbfile=a\\b", "nubo://h/..?dbfile=x",
                       "nubo://h/te/st?dbfile=x", "nubo://h/test?dbfile=", "nubo://h/?dbfile=x",
                       "nubo://h/test"};
  for (const char* name : bad) {
    BOOST_TEST_CONTEXT(name) {
      BOOST_TEST(call(opCreate, 1, 0, userDefinition(), 0, name).status == 11);
      BOOST_TEST(call(opOpen, 0, 0, "", 0, std::string(name) + '\0').status == 11);
      BOOST_TEST(call(opCreate, -128, 0, "", 0, std::string(name) + '\0').status == 11);
    }
  }
  // A name that holds a NUL ends at it.
  BOOST_TEST(call(opCreate, 1, 0, userDefinition(), 0, std::string(uri("x.dat")) + '\0' + "/../y").status == 0);
  // Opening plain "x.dat" works, which shows that the file was created under the part before the
  // NUL.
  BOOST_TEST(open("x.dat") != 0);
}

BOOST_AUTO_TEST_CASE(bad_create_descriptions_are_refused) {
  // Key positions count from 1: four bytes at position 8 would cover bytes 8 to 11 of a 10-byte
  // record.
  BOOST_TEST(call(opCreate, 0, 0, "short", 0, uri("a")).status != 0);
  BOOST_TEST(call(opCreate, 0, 0, fileSpecOf(0, {}), 0, uri("a")).status != 0);
  // A key that lies outside the record.
  BOOST_TEST(call(opCreate, 0, 0, fileSpecOf(10, {{{8, 4, 0, nubo::ft_integer}}}), 0, uri("a")).status != 0);
  // An integer of three bytes cannot be a key.
  BOOST_TEST(call(opCreate, 0, 0, fileSpecOf(10, {{{1, 3, 0, nubo::ft_integer}}}), 0, uri("a")).status != 0);
  // A create layout that claims a key but holds no segment.
  std::string spec = fileSpecOf(10, {});
  spec[4] = 1;
  BOOST_TEST(call(opCreate, 0, 0, spec, 0, uri("a")).status != 0);
  // A definition image shorter than its counts.
  BOOST_TEST(call(opCreate, 1, 0, userDefinition().substr(0, 400), 0, uri("a")).status != 0);
  BOOST_TEST(call(opCreate, 5, 0, userDefinition(), 0, uri("a")).status != 0);
  // None of the refused creates may leave a file behind, so the name still cannot be opened.
  BOOST_TEST(open("a") == 0u);
}

// Create with a negative variant manages existing files: -128 drops the file named in the key,
// -127 renames the file named in the data to the name in the key, and -126 swaps the two.
BOOST_AUTO_TEST_CASE(drop_rename_and_swap) {
  BOOST_TEST(call(opCreate, -128, 0, "", 0, uri("none") + '\0').status == 12);
  BOOST_REQUIRE(call(opCreate, 1, 0, userDefinition(), 0, uri("a")).status == 0);
  BOOST_REQUIRE(call(opCreate, 0, 0, fileSpecOf(8, {{{1, 4, 0, nubo::ft_integer}}}), 0, uri("b")).status == 0);
  std::uint32_t c = open("a");
  BOOST_REQUIRE(call(opInsert, 0, c, userRecord(7, "seven"), 45).status == 0);
  // While the cursor is open, both drop and rename are refused with 85. It has to be closed before
  // the calls below can reach their own checks.
  BOOST_TEST(call(opCreate, -128, 0, "", 0, uri("a") + '\0').status == 85);
  BOOST_TEST(call(opCreate, -127, 0, uri("a"), 0, uri("c")).status == 85);
  call(opClose, 0, c);
  // A rename neither overwrites an existing file (59) nor moves one to another database (11).
  BOOST_TEST(call(opCreate, -127, 0, uri("a"), 0, uri("b")).status == 59);
  BOOST_TEST(call(opCreate, -127, 0, uri("a"), 0, uri("c", "other")).status == 11);
  BOOST_TEST(call(opCreate, -127, 0, uri("a"), 0, uri("c")).status == 0);
  BOOST_TEST(open("a") == 0u);
  // Before the swap "c" holds record 7 and "b" is an empty file of another layout, so reading
  // "seven" through "b" proves that contents and layout changed places.
  BOOST_TEST(call(opCreate, -126, 0, uri("c"), 0, uri("b")).status == 0);
  c = open("b");
  BOOST_REQUIRE(c != 0);
  reply r = call(opGetFirst, 0, c, "", 45, "", 4);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(userName(r.data) == "seven");
  call(opClose, 0, c);
  BOOST_TEST(call(opCreate, -128, 0, "", 0, uri("b") + '\0').status == 0);
  BOOST_TEST(open("b") == 0u);
  // A new file of the same name starts empty.
  BOOST_REQUIRE(call(opCreate, 1, 0, userDefinition(), 0, uri("b")).status == 0);
  c = open("b");
  BOOST_TEST(call(opGetFirst, 0, c, "", 45, "", 4).status == 9);
}

BOOST_AUTO_TEST_CASE(open_modes_and_owner_names) {
  BOOST_REQUIRE(call(opCreate, 1, 0, userDefinition(), 0, uri("u")).status == 0);
  // Mode -2 opens for reading only, so the insert gives 46. The later value -66 is the same mode
  // shifted: -2 - 64.
  const std::uint32_t ro = open("u", -2);
  BOOST_REQUIRE(ro != 0);
  BOOST_TEST(call(opInsert, 0, ro, userRecord(1, "x"), 45).status == 46);
  BOOST_TEST(call(opOpen, 5, 0, "", 0, uri("u") + '\0').status == 88);
  // Local sharing shifts the mode by -64.
  BOOST_TEST(call(opOpen, -66, 0, "", 0, uri("u") + '\0').status == 0);

  auto other = engine->openSession();
  // Mode -4 asks for exclusive use. It fails with 85 while this session has the file open,
  // succeeds after the reset closes those cursors, and then keeps this session out until the other
  // one closes.
  BOOST_TEST(callOn(*other, opOpen, -4, 0, "", 0, uri("u") + '\0', 255).status == 85);
  call(opReset, 0, 0);
  const reply ex = callOn(*other, opOpen, -4, 0, "", 0, uri("u") + '\0', 255);
  BOOST_TEST(ex.status == 0);
  BOOST_TEST(open("u") == 0u);
  callOn(*other, opClose, 0, ex.cursorId, "", 0, "", 0);

  const std::uint32_t c = open("u");
  BOOST_REQUIRE(c != 0);
  BOOST_TEST(call(opSetOwner, 0, c, "QMZWRTK", 8, std::string("QMZWRTK") + '\0').status == 0);
  BOOST_TEST(call(opSetOwner, 0, c, "OTHER", 6, std::string("OTHER") + '\0').status == 50);
  // The reset drops the cursor that set the owner name, so that the following opens have to give
  // the name themselves.
  call(opReset, 0, 0);
  for (int i = 0; i < 12; ++i) BOOST_TEST(open("u", 0, "wrong") == 0u);  // no lock-out
  BOOST_TEST(call(opOpen, 0, 0, "", 0, uri("u") + '\0').status == 51);
  other.reset();  // sessions go before their engine
  restart();
  // The owner name outlives the restart: without it the file still does not open.
  BOOST_TEST(open("u") == 0u);
  const std::uint32_t owned = open("u", 0, "QMZWRTK");
  BOOST_REQUIRE(owned != 0);
  BOOST_TEST(call(opClearOwner, 0, owned).status == 0);
  BOOST_TEST(open("u") != 0u);
}

BOOST_AUTO_TEST_CASE(connect_version_and_directory) {
  BOOST_TEST(call(opConnect, 0, 0, "", 0, std::string("nubo://h/") + '\0').status == 0);
  BOOST_TEST(call(opConnect, 0, 0, "", 0, std::string("nubo://h/test") + '\0').status == 26049);
  BOOST_TEST(call(opConnect, 0, 0, "", 0, std::string("nubo://h/../x") + '\0').status == 11);
  BOOST_TEST(call(opConnect, 1, 0, "", 0, std::string("nubo://h/test") + '\0').status == 0);
  BOOST_REQUIRE(call(opCreate, 0, 0, fileSpecOf(388, {{{1, 2, 0, nubo::ft_integer}}}, 1), 0,
                     uri("ostrel_schema")).status == 0);
  // A server-generated schema alone does not make a database.
  BOOST_TEST(call(opConnect, 3, 0, "", 0, std::string("nubo://h/test") + '\0').status == 26049);
  BOOST_REQUIRE(call(opCreate, 1, 0, userDefinition(), 0, uri("u")).status == 0);
  BOOST_TEST(call(opConnect, 3, 0, "", 0, std::string("nubo://h/test") + '\0').status == 0);

  reply v = call(opVersion, 0, 0, "", 20);
  BOOST_REQUIRE(v.status == 0);
  // Ten bytes are two entries of five: the server first, then the module. A buffer of five has
  // room for just one and gives 22 below.
  BOOST_REQUIRE(v.data.size() == 10u);  // the engine client adds its own entry in front
  nubo::btrVersion entries[2];
  std::memcpy(entries, v.data.data(), 10);
  // Packed members are read by value.
  const int server[] = {entries[0].majorVersion, entries[0].minorVersion, entries[0].moduleType};
  const int module[] = {entries[1].majorVersion, entries[1].minorVersion, entries[1].moduleType};
  BOOST_TEST(server[0] == 10);
  BOOST_TEST(server[1] == 0);
  BOOST_TEST(server[2] == 'M');
  BOOST_TEST(module[0] == 1);
  BOOST_TEST(module[1] == 2);
  BOOST_TEST(module[2] == 'T');
  BOOST_TEST(call(opVersion, 0, 0, "", 5).status == 22);

  BOOST_TEST(call(opSetDirectory, 0, 0, "", 0, std::string("nubo://h/test") + '\0').status == 0);
  reply d = call(opGetDirectory, 0, 0, "", 0, "", 128);
  BOOST_TEST(d.status == 0);
  BOOST_TEST(d.key == std::string("nubo://h/test") + '\0');
  BOOST_TEST(call(opStop, 0, 0).status == 0);
  BOOST_TEST(call(opContinuous, 0, 0, "a,b").status == 0);
}

BOOST_AUTO_TEST_CASE(indexes_are_built_from_the_records_there) {
  BOOST_REQUIRE(call(opCreate, 1, 0, userDefinition(), 0, uri("u")).status == 0);
  const std::uint32_t c = open("u");
  // The names run against the ids: 5, 3, 9 and 1 become n5, n7, n1 and n9. The first record by
  // name is thus the last by id, and the checks can tell which key was used.
  for (int id : {5, 3, 9, 1}) {
    BOOST_REQUIRE(call(opInsert, 0, c, userRecord(id, "n" + std::to_string(10 - id)), 45).status == 0);
  }
  // Key 1 on name (zstring at 5, 33 bytes); not while another client has
  // the file open.
  std::string spec = fileSpecOf(45, {{{5, 33, 0, nubo::ft_zstring}}}).substr(16);
  {
    // The second session lives just for this block. Its end releases the file, and the same create
    // then succeeds.
    auto other = engine->openSession();
    BOOST_REQUIRE(callOn(*other, opOpen, 0, 0, "", 0, uri("u") + '\0', 255).status == 0);
    BOOST_TEST(call(opCreateIndex, 0, c, spec, 0).status == 85);
    BOOST_TEST(call(opDropIndex, 0, c).status == 85);
  }
  BOOST_TEST(call(opCreateIndex, 0, c, spec, 0).status == 0);
  reply r = call(opGetFirst, 1, c, "", 45, "", 255);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(userName(r.data) == "n1");
  BOOST_TEST(r.key.substr(0, 2) == "n1");
  // A unique key that the records break is not created.
  std::string second = fileSpecOf(45, {{{38, 4, 0, nubo::ft_integer}}}).substr(16);
  // The failed build gives 5 and must leave no key behind, so key number 2 stays unknown (6).
  BOOST_TEST(call(opCreateIndex, 0, c, second, 0).status == 5);
  BOOST_TEST(call(opGetFirst, 2, c, "", 45, "", 255).status == 6);
  // Drop key 0: key 1 becomes key 0.
  BOOST_TEST(call(opDropIndex, 0, c).status == 0);
  // The last record by id would be 9, named n1. Getting n9 shows that key number 0 now orders by
  // name.
  r = call(opGetLast, 0, c, "", 45, "", 255);
  BOOST_TEST(r.status == 0);
  BOOST_TEST(userName(r.data) == "n9");
  BOOST_TEST(call(opGetFirst, 1, c, "", 45, "", 255).status == 6);
  BOOST_TEST(call(opDropIndex, 5, c).status == 6);
  // After the restart the renumbered key must still be in place, read through a newly opened
  // cursor.
  restart();
  const std::uint32_t again = open("u");
  BOOST_TEST(userName(call(opGetLast, 0, again, "", 45, "", 255).data) == "n9");
}

BOOST_AUTO_TEST_CASE(schema_is_filled_from_definitions) {
  BOOST_REQUIRE(call(opCreate, 1, 0, userDefinition(), 0, uri("user.dat")).status == 0);
  std::string other = userDefinition();
  reinterpret_cast<nubo::tabledef*>(&other[0])->id = 1;  // same id: renumbered
  BOOST_REQUIRE(call(opCreate, 1, 0, other, 0, uri("other.dat")).status == 0);
  BOOST_REQUIRE(call(opCreate, 0, 0, fileSpecOf(388, {{{1, 2, 0x102, nubo::ft_integer}}}, 1), 0,
                     uri("ostrel_schema")).status == 0);
  const std::uint32_t c = open("ostrel_schema");
  BOOST_REQUIRE(c != 0);
  BOOST_TEST(call(opFillSchema, 0, c).status == 0);
  // Two records stand for user.dat and other.dat; the schema file itself adds none.
  BOOST_TEST(little32(call(opStat, 0, c, "", 1920).data, 6) == 2u);
  // The key is the id 2 as two little-endian bytes. The record is as long as the whole definition
  // image, which exceeds the 388 bytes given at create, so the buffer is larger.
  reply r = call(opGetEqual, 0, c, "", 4096, std::string("\x02\x00", 2), 2);
  BOOST_REQUIRE(r.status == 0);
  BOOST_REQUIRE(r.data.size() == userDefinition().size());
  const auto* def = reinterpret_cast<const nubo::tabledef*>(r.data.data());
  BOOST_TEST(std::string(def->fileNameA()) == "user.dat");
  BOOST_TEST(def->fieldCount == 4);
}

BOOST_AUTO_TEST_SUITE_END()
