#include "qlm/db/protocol/nubo/client/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "qlm/rtl/ascii_text.h"

namespace qlm::db::protocol::nubo::client {

namespace {

// Whether a number text that a double cannot hold is too large (rather than
// too small): the position of its first significant digit, moved by its
// exponent, lies left of the point. The range of a double ends far away from
// 10^0 on both sides, so this decides without rounding questions.
bool beyondLargest(const char* p, const char* end) {
  long magnitude = 0;
  bool significant = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (*p != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (significant) continue;
      if (*p != '0') significant = true;
      else --magnitude;
    }
  }
  if (p < end && (*p == 'e' || *p == 'E')) {
    const std::string exponent(p + 1, end);
    const long limit = 100000;  // far beyond any double, far from overflowing
    magnitude += std::max(-limit, std::min(limit, rtl::decimalAt(exponent.c_str(), 0)));
  }
  return magnitude > 0;
}

}  // namespace

double parseDouble(const std::string& text, bool* overflow) {
  if (overflow) *overflow = false;
  const char* p = text.c_str();
  const char* end = p + text.size();
  while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  if (p < end && (*p == '+' || *p == '-')) return 0;  // from_chars would take a second sign
  double value = 0;
  const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return 0;
  if (r.ec == std::errc::result_out_of_range) {
    if (overflow) *overflow = beyondLargest(p, r.ptr);
    return 0;
  }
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

}  // namespace qlm::db::protocol::nubo::client
