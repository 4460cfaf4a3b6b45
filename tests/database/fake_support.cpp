/*
 * Builds table definitions in memory, turns data into engine replies, and runs a database object
 * over the fake engine. A definitionImage lays out header, fields and keys in one block; a test
 * either feeds its bytes to the fake as a reply or passes it to defineTable, which adds it to a
 * dictionary step by step. Queued replies and recorded calls are shared state, so the fixture
 * clears them at both ends, and openProbe clears them once its table is ready.
 */
#include "fake_support.h"

#include <boost/test/unit_test.hpp>

#include <cstring>

#include "qlm/db/protocol/nubo/file_spec.h"

namespace qlm::tests {

definitionImage::definitionImage(short id, const char* tableName,
                                 std::initializer_list<fieldSpec> fields,
                                 std::initializer_list<keySpecOf> keys, std::uint16_t flags)
    : m_block(db::protocol::nubo::definitionLength(fields.size(), keys.size()) + 1) {
  // The header is constructed in place at the start of the block. The counts are set before the
  // fields and keys are filled in, since the keys lie behind the fields.
  tabledef* d = new (m_block.data()) tabledef();
  d->id = id;
  d->setTableNameA(tableName);
  d->setFileNameA((std::string(tableName) + ".dat").c_str());
  d->fieldCount = static_cast<std::uint16_t>(fields.size());
  d->keyCount = static_cast<std::uint8_t>(keys.size());
  d->flags = flags;
  int i = 0;
  std::uint16_t length = 0;
  for (const fieldSpec& f : fields) {
    fielddef& fd = d->fieldDefs()[i++];
    fd.setNameA(f.name);
    fd.type = f.type;
    fd.len = f.len;
    length = static_cast<std::uint16_t>(length + f.len);
  }
  i = 0;
  for (const keySpecOf& k : keys) {
    keydef& kd = d->keyDefs()[i++];
    kd.segmentCount = static_cast<std::uint8_t>(k.segments.size());
    for (std::size_t s = 0; s < k.segments.size(); ++s) {
      kd.segments[s].fieldNum = k.segments[s].fieldNum;
      kd.segments[s].flags = k.segments[s].flags;
    }
    kd.keyNumber = k.keyNumber;
  }
  // Positions come from the field lengths, so this follows the loop that sets them.
  client::dbdef::cacheFieldPos(d);
  d->maxRecordLen = length;
  d->fixedRecordLen = length;
}

definitionImage userDefinition(short id) {
  return definitionImage(id, "user", {{"id", 1, 4}, {"name", 11, 33}, {"select", 1, 4}, {"in", 1, 4}},
                         {{{{0, 0x0102}}, 0}});
}

fakeReply dataReply(std::int16_t status, const std::string& data) {
  fakeReply r;
  r.status = status;
  r.writeData = true;
  r.data = data;
  r.setDataLength = true;
  r.dataLength = static_cast<std::uint32_t>(data.size());
  return r;
}

std::string operationsOf(const fakeEngine& fake) {
  std::string text;
  for (const fakeCall& c : fake.calls) text += std::to_string(c.operation) + " ";
  return text;
}

// The caller owns the dictionary and has to check its status, as the result of open is not looked
// at here.
client::dbdef* openEmptySchema(client::nsdatabase* db, char mode) {
  client::dbdef* def = new client::dbdef(db, 0);
  fakeEngine& fake = *btrieveFake();
  fake.reply(0);  // open
  fake.reply(9);  // get last: an empty schema
  def->open(_T("btrv://h/d?dbfile=s.bdf"), mode);
  return def;
}

short defineTable(client::dbdef* def, definitionImage& image) {
  tabledef header;
  std::memcpy(&header, image.def(), sizeof header);
  // The table goes in without fields or keys; the loops below then insert and save them one at a
  // time. The first failure ends the work and returns its status, with the parts already saved
  // left in place.
  header.fieldCount = 0;
  header.keyCount = 0;
  def->insertTable(&header);
  if (def->stat() != 0) return def->stat();
  const short id = image.def()->id;
  for (int i = 0; i < image.def()->fieldCount; ++i) {
    fielddef* f = def->insertField(id, static_cast<short>(i));
    if (f == nullptr) return def->stat();
    const fielddef& from = image.def()->fieldDefs()[i];
    f->setNameA(from.nameA());
    f->type = from.type;
    f->len = from.len;
    def->updateTableDef(id, true);
    if (def->stat() != 0) return def->stat();
  }
  for (int k = 0; k < image.def()->keyCount; ++k) {
    keydef* key = def->insertKey(id, static_cast<short>(k));
    if (key == nullptr) return def->stat();
    *key = image.def()->keyDefs()[k];
    def->updateTableDef(id, true);
    if (def->stat() != 0) return def->stat();
  }
  return 0;
}

fakeTableFixture::fakeTableFixture() {
  clearFakes();
  db = client::database::create();
  BOOST_REQUIRE(db != nullptr);
}

fakeTableFixture::~fakeTableFixture() {
  // The table was made on db, so it is released before db is destroyed.
  if (tb != nullptr) tb->release();
  client::database::destroy(db);
  clearFakes();
}

probeTable& fakeTableFixture::openProbe(definitionImage definition, const _TCHAR* uri) {
  if (tb != nullptr) tb->release();
  // Adding at the end of a deque does not move its elements, so pointers to earlier definitions
  // stay valid.
  m_definitions.push_back(std::move(definition));
  tabledef* def = m_definitions.back().def();
  tb = new probeTable(db);
  tb->open(uri);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  tb->init(def, def->id, false);
  BOOST_REQUIRE_EQUAL(tb->stat(), 0);
  clearFakes();
  return *tb;
}

}  // namespace qlm::tests
