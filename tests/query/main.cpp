// Makes Boost.Test generate the entry point of the query_text test program, which requires the
// macro to stand before the include.
#define BOOST_TEST_MODULE query_text
#include <boost/test/unit_test.hpp>
