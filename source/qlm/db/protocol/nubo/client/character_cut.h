#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_CHARACTER_CUT_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_CHARACTER_CUT_H

// Cutting stored field text at whole characters.
//
// A text that fills its field may end inside a multi-byte character (a lone
// Shift-JIS lead byte, a UTF-8 sequence missing its last bytes, a UTF-16
// high surrogate without its partner); the character fields (myChar,
// myVarChar and their UTF-16 forms) also hold at most a number of
// characters. These functions find the length to keep and overwrite what
// they drop with a fill byte, so that no half character reaches a key image
// or a filter. UTF-16 text is given as the record holds it: little-endian
// units, lengths in units.
//
// Pure functions over the caller's bytes; safe from any thread.

#include <cstddef>

namespace qlm::db::protocol::nubo::client {

// Removes an incomplete last character of a text of length bytes in the
// code page (932 and 65001 have multi-byte characters; every other code page
// is left as it is). The removed bytes become fill. Returns the kept length.
std::size_t cutToCharBoundary(unsigned codePage, unsigned char* text, std::size_t length,
                              unsigned char fill);

// The same for UTF-16: a last unit that is a high surrogate becomes a zero
// unit. Returns the kept length in units.
std::size_t cutUtf16ToCharBoundary(unsigned char* units, std::size_t unitCount);

// Bytes of the first charCount characters of a text of length bytes (932
// and 65001; other code pages keep the whole length). A character that the
// length cuts is not counted.
std::size_t lengthOfCharacters(unsigned codePage, const unsigned char* text, std::size_t length,
                               std::size_t charCount);

// Units of the first charCount characters of a UTF-16 text; a surrogate
// pair counts as one character.
std::size_t unitsOfCharacters(const unsigned char* units, std::size_t unitCount,
                              std::size_t charCount);

}  // namespace qlm::db::protocol::nubo::client

#endif
