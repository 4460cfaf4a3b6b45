#ifndef QLM_TESTS_FAKE_ENGINE_FAKE_ENGINE_H
#define QLM_TESTS_FAKE_ENGINE_FAKE_ENGINE_H

// A stand-in for an engine-serving library: it exports BTRCALLID, records
// every call it receives and answers from a script the test writes. Built
// under the names of the outside libraries (W3Btrv7, oscleng_32_1_2) into a
// test-only folder, so only test programs that carry a copy of the client
// library in that folder ever bind it.
//
// A test reaches a loaded fake's state through the exported function
// fakeEngineState; calls may come from several threads, but a test
// reads and scripts the state only while no call is running.

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace qlm::tests {

struct fakeCall {
  std::uint16_t operation = 0;
  std::int8_t keyNumber = 0;
  std::uint32_t dataLength = 0;     // the data length passed in
  std::uint16_t keyLength = 0;
  bool positionBlockGiven = false;
  bool positionBlockZero = false;   // all 128 bytes zero when given
  const void* positionBlock = nullptr;
  const void* dataBuffer = nullptr;
  std::string key;                  // keyLength bytes of the key buffer
  std::string data;                 // dataLength bytes of the data buffer (at most 4096)
  std::string clientId;             // the 16 bytes
};

struct fakeReply {
  std::int16_t status = 0;
  bool writeData = false;           // data replaces the start of the data buffer
  std::string data;
  bool setDataLength = false;       // the returned data length
  std::uint32_t dataLength = 0;
  bool writeKey = false;            // key replaces the start of the key buffer
  std::string key;
};

struct fakeEngine {
  std::vector<fakeCall> calls;
  std::deque<fakeReply> replies;    // used first, one per call
  std::int16_t defaultStatus = 0;   // when no reply is queued

  void clear()
  {
    calls.clear();
    replies.clear();
    defaultStatus = 0;
  }
  void reply(std::int16_t status) { fakeReply r; r.status = status; replies.push_back(r); }
};

}  // namespace qlm::tests

extern "C" qlm::tests::fakeEngine* fakeEngineState();

#endif
