// Names the test module, which must precede the Boost.Test include.
#define BOOST_TEST_MODULE fields_table
#include <boost/test/unit_test.hpp>
