// Query texts and the same queries built by member calls print back in one
// fixed form: keywords in lower case, values quoted with "'" and "&"
// escaped, connectors as given.

#include "qlm/check/filter_checks.h"

#include "qlm/check/client_names.h"
#include "qlm/check/query_print_cases.h"
#include "qlm/check/text_compare.h"
#include "qlm/db/protocol/nubo/client/query_base.h"

#include <boost/test/unit_test.hpp>

namespace qlm::check {

void checkQueryBase() {
  // One object for every step: each queryString, the empty one included,
  // must leave nothing of the step before.
  queryBase query;
  for (const queryPrintCase& step : queryPrintCases) {
    query.queryString(step.queryText ? step.queryText : _T(""));
    if (step.build) step.build(query);
    BOOST_CHECK_MESSAGE(textEquals(query.toString(), step.printed), "queryString");
  }
}

}  // namespace qlm::check
