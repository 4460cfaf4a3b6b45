// Only a Btrieve client library, under its second name, and no engine
// library: the object binds it, probes its version for long file names, and
// refuses "nubo://" names with status 20.
#define BOOST_TEST_MODULE client_engine_btrieve_only
#include <boost/test/unit_test.hpp>

#include <dlfcn.h>

#include <string>

#include "fake_engine.h"
#include "qlm/db/protocol/nubo/client/nsdatabase.h"
#include "qlm/db/protocol/nubo/client/nstable.h"

using qlm::db::protocol::nubo::client::nsdatabase;
using qlm::tests::fakeCall;
using qlm::tests::fakeEngine;
using qlm::tests::fakeReply;

namespace {

// The fake is loaded by the first construction; until then it is not.
fakeEngine* fake()
{
  void* module = dlopen("libWBtrv32.so", RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr)
    return nullptr;
  typedef fakeEngine* (*accessor)();
  accessor get = reinterpret_cast<accessor>(dlsym(module, "fakeEngineState"));
  return get != nullptr ? get() : nullptr;
}

std::string bytesOf(const _TCHAR* text)
{
  std::string bytes;
  for (; *text != 0; ++text)
    bytes += static_cast<char>(*text);
  return bytes;
}

}  // namespace

BOOST_AUTO_TEST_CASE(version_probe_decides_long_file_names)
{
  BOOST_REQUIRE(fake() == nullptr);
  nsdatabase* first = new nsdatabase;  // the fake answers 0 and no versions
  BOOST_REQUIRE(fake() != nullptr);
  BOOST_CHECK(!first->useLongFilename());
  BOOST_CHECK(!first->isUseOstrel());
  BOOST_CHECK(dlsym(dlopen("libWBtrv32.so", RTLD_NOW | RTLD_NOLOAD), "BTRCALLID") ==
              reinterpret_cast<void*>(first->btrvFunc()));
  BOOST_REQUIRE_EQUAL(fake()->calls.size(), 1u);
  const fakeCall& probe = fake()->calls[0];
  BOOST_CHECK_EQUAL(probe.operation, 26);
  BOOST_CHECK_EQUAL(probe.dataLength, 20u);
  BOOST_CHECK(probe.positionBlockGiven && probe.positionBlockZero);
  BOOST_CHECK_EQUAL(probe.data, std::string(20, '\0'));
  BOOST_CHECK(probe.clientId == std::string(reinterpret_cast<const char*>(first->clientID()), 16));

  // A second entry of major version 9 or more: long file names.
  struct probeCase {
    std::string versions;
    bool longNames;
  } const cases[] = {
      {std::string("\x08\x00\x00\x00N\x09\x00\x00\x00M", 10), true},
      {std::string("\x0a\x00\x00\x00N", 5), true},
      {std::string("\x08\x00\x00\x00N\x08\x00\x00\x00M", 10), false},
  };
  for (const probeCase& c : cases) {
    fakeReply reply;
    reply.writeData = true;
    reply.data = c.versions;
    fake()->replies.push_back(reply);
    nsdatabase* db = new nsdatabase;
    BOOST_CHECK_EQUAL(db->useLongFilename(), c.longNames);
    db->release();
  }
  first->release();
}

BOOST_AUTO_TEST_CASE(nubo_names_need_the_engine_library)
{
  nsdatabase* db = new nsdatabase;
  fake()->clear();
  BOOST_CHECK(!db->setUseOstrel());
  BOOST_CHECK_EQUAL(db->stat(), 20);
  BOOST_CHECK(!db->isUseOstrel());
  BOOST_CHECK(!db->connect(_T("nubo://h/d")));
  BOOST_CHECK_EQUAL(db->stat(), 20);
  db->dropTable(_T("nubo://h/d?dbfile=x"));
  BOOST_CHECK_EQUAL(db->stat(), 20);
  BOOST_CHECK(fake()->calls.empty());

  // Plain paths still reach the library, unchanged: no short names here.
  db->setUseLongFilename(false);
  BOOST_CHECK(db->setUri(_T("/tmp/./")));
  BOOST_CHECK_EQUAL(bytesOf(db->uri()), "/tmp");
  db->dropTable(_T("/data/old file.dat"));
  BOOST_REQUIRE_EQUAL(fake()->calls.size(), 1u);
  BOOST_CHECK_EQUAL(fake()->calls[0].key, std::string("/data/old file.dat", 19));
  db->release();
}
