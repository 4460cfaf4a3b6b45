#include "qlm/check/fixture.h"

#include "qlm/check/client_names.h"

#include <boost/test/unit_test.hpp>

#include <cstdio>

namespace qlm::check {

fixture::fixture() : db(database::create()) {
  if (!db) std::printf("Error database::create()\n");
}

fixture::~fixture() {
  if (db) database::destroy(db);
}

bool haveDatabase(const database* db) {
  // A case without a database object must not pass as if it had run.
  BOOST_CHECK_MESSAGE(db != nullptr, "no database object: no engine library could be loaded");
  return db != nullptr;
}

}  // namespace qlm::check
