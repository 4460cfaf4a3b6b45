/*
 * Finds the two fake libraries by file name among those already loaded, and hands out either the
 * recorded state or the BTRCALLID entry of each. A lookup gives null until the client library has
 * bound the fake, so tests construct a database object first. The table handle at the end points
 * its base class at buffers of its own.
 */
#include "fake_access.h"

#include <dlfcn.h>

namespace qlm::tests {

namespace {

void* fakeModule(const char* file)
{
  // Matched by name among the libraries already loaded: never loads one.
  return dlopen(file, RTLD_NOW | RTLD_NOLOAD);
}

fakeEngine* stateOf(const char* file)
{
  void* module = fakeModule(file);
  if (module == nullptr)
    return nullptr;
  typedef fakeEngine* (*accessor)();
  accessor get = reinterpret_cast<accessor>(dlsym(module, "fakeEngineState"));
  return get != nullptr ? get() : nullptr;
}

void* entryOf(const char* file)
{
  void* module = fakeModule(file);
  return module != nullptr ? dlsym(module, "BTRCALLID") : nullptr;
}

}  // namespace

fakeEngine* btrieveFake() { return stateOf("libW3Btrv7.so"); }
fakeEngine* engineFake() { return stateOf("liboscleng_32_1_2.so"); }
void* btrieveEntry() { return entryOf("libW3Btrv7.so"); }
void* engineEntry() { return entryOf("liboscleng_32_1_2.so"); }

void clearFakes()
{
  // A fake not loaded yet has nothing to clear, so this also works before the first construction.
  if (fakeEngine* fake = btrieveFake())
    fake->clear();
  if (fakeEngine* fake = engineFake())
    fake->clear();
}

std::string bytesOf(const _TCHAR* text)
{
  std::string bytes;
  for (; *text != 0; ++text)
    bytes += static_cast<char>(*text);
  return bytes;
}

testTable::testTable(db::protocol::nubo::client::nsdatabase* database, std::uint32_t size)
    : nstable(database), record(), keyBuffer()
{
  // The buffers are members, so they live as long as the handle.
  m_data = record;
  m_buflen = size;
  m_keybuf = keyBuffer;
  m_keybuflen = sizeof keyBuffer;
}

testTable::~testTable() = default;

}  // namespace qlm::tests
