#ifndef QLM_TESTS_CLIENT_ENGINE_FAKE_ACCESS_H
#define QLM_TESTS_CLIENT_ENGINE_FAKE_ACCESS_H

// Reaching the fake libraries the client library has bound, and small helpers
// shared by the tests of this folder.

#include <string>

#include "fake_engine.h"
#include "qlm/db/protocol/nubo/client/nsdatabase.h"
#include "qlm/db/protocol/nubo/client/nstable.h"

namespace qlm::tests {

// The fakes as loaded by the client library (null when not loaded).
fakeEngine* btrieveFake();
fakeEngine* engineFake();
// The BTRCALLID entry of each fake.
void* btrieveEntry();
void* engineEntry();

// Clears the records and scripts of both fakes.
void clearFakes();

// The build's text as the engine receives it from this build for plain
// ASCII text.
std::string bytesOf(const _TCHAR* text);

// A table handle with its own buffers: records what its hooks saw.
class testTable : public db::protocol::nubo::client::nstable {
public:
  explicit testTable(db::protocol::nubo::client::nsdatabase* database, std::uint32_t size = 64);
  ~testTable() override;

  int reads = 0;
  int writes = 0;
  bool unique = true;
  bool growable = false;
  std::uint16_t keyImageLength = 4;
  char record[64 * 8192];
  char keyBuffer[1023];

protected:
  bool isUniqeKey(char) override { return unique; }
  void writeRecordData() override { ++writes; }
  void onReadAfter() override { ++reads; }
  std::uint16_t writeKeyData() override { return keyImageLength; }
  bool doResizeDataBuffer(std::uint32_t size) override { return growable && size <= sizeof record; }
};

}  // namespace qlm::tests

#endif
