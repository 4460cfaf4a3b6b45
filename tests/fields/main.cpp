// Boost.Test builds the program's entry from this, so it precedes the include.
#define BOOST_TEST_MODULE fields
#include <boost/test/unit_test.hpp>
