// Without any library to bind, no database object can be made.
#define BOOST_TEST_MODULE client_engine_none
#include <boost/test/unit_test.hpp>

#include <string>

#include "qlm/db/protocol/nubo/client/database.h"
#include "qlm/db/protocol/nubo/client/nsdatabase.h"
#include "qlm/rtl/exception.h"

using qlm::db::protocol::nubo::client::nsdatabase;

BOOST_AUTO_TEST_CASE(construction_raises_status_200_every_time)
{
  // The second attempt shows that a failed load leaves nothing behind that would let a later
  // construction succeed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    bool raised = false;
    try {
      nsdatabase* db = new nsdatabase;
      // Reached only if construction succeeds, which then fails the check on raised.
      db->release();
    } catch (const qlm::rtl::exception& e) {
      raised = true;
      BOOST_CHECK_EQUAL(e.code, 200);
      // Only the start of the message is compared; what follows it is left open.
      const std::basic_string<_TCHAR> start = _T("Can't load C Interface library\n");
      BOOST_CHECK(e.message.compare(0, start.size(), start) == 0);
    }
    BOOST_CHECK(raised);
  }
}

BOOST_AUTO_TEST_CASE(database_factory_returns_null)
{
  // The factory reports the same failure by returning null, so its callers test the pointer
  // instead of catching.
  BOOST_CHECK(qlm::db::protocol::nubo::client::database::create() == nullptr);
}
