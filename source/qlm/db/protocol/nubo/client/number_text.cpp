#include "qlm/db/protocol/nubo/client/number_text.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace qlm {
namespace db {
namespace protocol {
namespace nubo {
namespace client {

double parseDouble(const std::string& text) {
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p < end && (*p == '+' || *p == '-')) return 0;  // from_chars would take a second sign
  double value = 0;
  if (std::from_chars(p, end, value, std::chars_format::general).ec == std::errc::invalid_argument)
    return 0;
  return negative ? -value : value;
}

std::string fixedText(double value, unsigned decimals) {
  if (decimals > 100) decimals = 100;
  // 309 digits of the largest double, a sign, a point and the decimals.
  std::vector<char> buffer(320 + decimals);
  const auto done = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                  std::chars_format::fixed, static_cast<int>(decimals));
  if (done.ec != std::errc()) return std::string();
  return std::string(buffer.data(), done.ptr);
}

std::string shortestFixedText(double value) {
  std::string text = fixedText(value, 6);
  if (text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
  }
  return text;
}

}  // namespace client
}  // namespace nubo
}  // namespace protocol
}  // namespace db
}  // namespace qlm
