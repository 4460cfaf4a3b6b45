#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_NUMBER_TEXT_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_NUMBER_TEXT_H

// Numbers as the field accessors write and read them in text: always with a
// point as the decimal separator, whatever locale the program has set, and
// never cut to a fixed buffer. Pure functions; safe from any thread.

#include <string>

namespace qlm::db::protocol::nubo::client {

// Reads a number the way strtod does (leading white space, optional sign,
// the longest valid prefix; none gives 0). A number too large for a double
// gives 0 and, when overflow is given, sets it; one too small gives 0.
double parseDouble(const std::string& text, bool* overflow = nullptr);

// The value with decimals digits behind the point ("%.*f").
std::string fixedText(double value, unsigned decimals);

// The value with six decimals, then trailing zeros and a point left at the
// end removed: 1.500000 gives "1.5", 2.000000 gives "2".
std::string shortestFixedText(double value);

}  // namespace qlm::db::protocol::nubo::client

#endif
