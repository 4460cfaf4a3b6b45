// Names the Boost.Test module of the client_engine test program.
#define BOOST_TEST_MODULE client_engine
#include <boost/test/unit_test.hpp>
