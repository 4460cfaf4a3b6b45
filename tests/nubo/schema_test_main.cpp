// Makes Boost.Test generate the entry point of the nubo_schema test program, which requires the
// macro to stand before the include.
#define BOOST_TEST_MODULE nubo_schema
#include <boost/test/unit_test.hpp>
