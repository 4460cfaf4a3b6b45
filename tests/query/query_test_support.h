#ifndef QLM_TESTS_QUERY_QUERY_TEST_SUPPORT_H
#define QLM_TESTS_QUERY_QUERY_TEST_SUPPORT_H

// Lists and texts of the query tests, shown as UTF-8 so that failures read
// the same in the wide and the narrow build.

#include <ostream>
#include <string>
#include <vector>

#include "qlm/db/protocol/nubo/client/query_base.h"
#include "qlm/platform/debug_output.h"

namespace qlm_test {

typedef qlm::db::protocol::nubo::client::queryBase queryBase;
typedef queryBase::text text;
typedef queryBase::texts texts;

inline std::string show(const std::string& value) { return value; }
inline std::string show(const std::wstring& value) { return qlm::platform::utf8FromWide(value.c_str()); }

// A list as its entries joined by " | ", so that empty entries show.
inline std::string show(const texts& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i)
    out += (i ? " | " : "") + show(list[i]);
  return out + "]";
}

}  // namespace qlm_test

#endif
