/*
 * Exports an engine entry point that copies each call's arguments into a shared state and answers
 * from the replies queued there, or with a default status. A test gets at that state through
 * fakeEngineState.
 */
#include "fake_engine.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

qlm::tests::fakeEngine state;
std::mutex callMutex;  // several threads may call at once

const std::size_t maxRecordedData = 4096;

}  // namespace

extern "C" qlm::tests::fakeEngine* fakeEngineState() { return &state; }

extern "C" std::int16_t BTRCALLID(std::uint16_t operation, void* positionBlock, void* data,
                                  std::uint32_t* dataLength, void* key, std::uint16_t keyLength,
                                  std::int8_t keyNumber, std::uint8_t* clientId)
{
  // Held for the whole call, so the order of recorded calls matches the order in which replies are
  // used up.
  std::lock_guard<std::mutex> lock(callMutex);
  qlm::tests::fakeCall call;
  call.operation = operation;
  call.keyNumber = keyNumber;
  call.dataLength = dataLength != nullptr ? *dataLength : 0;
  call.keyLength = keyLength;
  call.positionBlockGiven = positionBlock != nullptr;
  call.positionBlock = positionBlock;
  call.dataBuffer = data;
  if (positionBlock != nullptr) {
    const unsigned char* bytes = static_cast<const unsigned char*>(positionBlock);
    // A position block that is given must have 128 readable bytes.
    call.positionBlockZero = std::all_of(bytes, bytes + 128, [](unsigned char b) { return b == 0; });
  }
  if (key != nullptr)
    call.key.assign(static_cast<const char*>(key), keyLength);
  if (data != nullptr)
    call.data.assign(static_cast<const char*>(data), std::min<std::size_t>(call.dataLength, maxRecordedData));
  if (clientId != nullptr)
    call.clientId.assign(reinterpret_cast<const char*>(clientId), 16);
  state.calls.push_back(call);

  qlm::tests::fakeReply reply;
  if (!state.replies.empty()) {
    reply = state.replies.front();
    state.replies.pop_front();
  } else {
    reply.status = state.defaultStatus;
  }
  // Bounded by the length the caller passed in, not by the recording limit.
  if (reply.writeData && data != nullptr)
    std::memcpy(data, reply.data.data(), std::min<std::size_t>(reply.data.size(), call.dataLength));
  // Set apart from the copy, so a reply can report a length that differs from the bytes it wrote.
  if (reply.setDataLength && dataLength != nullptr)
    *dataLength = reply.dataLength;
  if (reply.writeKey && key != nullptr)
    std::memcpy(key, reply.key.data(), std::min<std::size_t>(reply.key.size(), keyLength));
  return reply.status;
}
