// Defines the Boost.Test module; the macro must precede the include.
#define BOOST_TEST_MODULE rtl
#include <boost/test/unit_test.hpp>
