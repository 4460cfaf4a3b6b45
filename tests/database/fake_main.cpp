// Supplies the Boost.Test module setup that the fake-engine tests run under.
#define BOOST_TEST_MODULE database_fake
#include <boost/test/unit_test.hpp>
