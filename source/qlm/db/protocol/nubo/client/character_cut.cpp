#include "qlm/db/protocol/nubo/client/character_cut.h"

#include <cstring>

#include "qlm/platform/code_page.h"

namespace qlm::db::protocol::nubo::client {

namespace {

bool isSjisLead(unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
bool isUtf8Continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Bytes a UTF-8 sequence takes by its lead byte: the leading one bits of the
// byte with its two low bits cleared (so never more than 6); 1 below 0x80.
std::size_t utf8SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  unsigned char b = static_cast<unsigned char>(lead & 0xFC);
  std::size_t n = 0;
  while (b & 0x80) {
    ++n;
    b = static_cast<unsigned char>(b << 1);
  }
  return n;
}

unsigned unitAt(const unsigned char* units, std::size_t i) {
  return static_cast<unsigned>(units[2 * i]) | (static_cast<unsigned>(units[2 * i + 1]) << 8);
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

}  // namespace

std::size_t cutToCharBoundary(unsigned codePage, unsigned char* text, std::size_t length,
                              unsigned char fill) {
  if (length == 0) return 0;
  std::size_t keep = length;
  switch (platform::resolveCodePage(codePage)) {
    case 932: {
      // Every Shift-JIS character starts with a lead byte, so the run of
      // lead-range bytes that ends the text starts on a character: an odd
      // run ends with a lone lead byte.
      std::size_t run = 0;
      while (run < length && isSjisLead(text[length - 1 - run])) ++run;
      if (run % 2 == 1) keep = length - 1;
      break;
    }
    case platform::CP_UTF8: {
      if (text[length - 1] < 0x80) break;
      std::size_t lead = length - 1;
      while (lead > 0 && isUtf8Continuation(text[lead])) --lead;
      if (isUtf8Continuation(text[lead])) {
        keep = 0;  // nothing but continuation bytes: no character to keep
      } else if (text[lead] < 0x80) {
        keep = lead + 1;  // stray continuation bytes behind a one-byte character
      } else if (utf8SequenceLength(text[lead]) != length - lead) {
        keep = lead;
      }
      break;
    }
    default:
      break;
  }
  if (keep < length) std::memset(text + keep, fill, length - keep);
  return keep;
}

std::size_t cutUtf16ToCharBoundary(unsigned char* units, std::size_t unitCount) {
  if (unitCount == 0 || !isHighSurrogate(unitAt(units, unitCount - 1))) return unitCount;
  units[2 * (unitCount - 1)] = 0;
  units[2 * (unitCount - 1) + 1] = 0;
  return unitCount - 1;
}

std::size_t lengthOfCharacters(unsigned codePage, const unsigned char* text, std::size_t length,
                               std::size_t charCount) {
  const unsigned cp = platform::resolveCodePage(codePage);
  if (cp != 932 && cp != platform::CP_UTF8) return length;
  std::size_t at = 0;
  for (std::size_t c = 0; c < charCount && at < length; ++c) {
    const std::size_t n = cp == 932 ? (isSjisLead(text[at]) ? 2 : 1) : utf8SequenceLength(text[at]);
    if (n > length - at) break;
    at += n;
  }
  return at;
}

std::size_t unitsOfCharacters(const unsigned char* units, std::size_t unitCount,
                              std::size_t charCount) {
  std::size_t at = 0;
  for (std::size_t c = 0; c < charCount && at < unitCount; ++c) {
    const std::size_t n = isHighSurrogate(unitAt(units, at)) ? 2 : 1;
    if (n > unitCount - at) break;
    at += n;
  }
  return at;
}

}  // namespace qlm::db::protocol::nubo::client
