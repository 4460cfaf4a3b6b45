#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_TEXT_HELPERS_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_TEXT_HELPERS_H

// Small text helpers of the database client and table handle: searching and
// bounded copying of the build's text (_TCHAR), and the conversions between
// that text and the bytes the engine receives (URIs, owner names, the
// directory reply). Internal to the client library; pure functions, safe
// from any thread.

#include <cstddef>
#include <string>

#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo::client {

typedef std::basic_string<_TCHAR> tstring;

// The text, or an empty one for null.
inline const _TCHAR* orEmpty(const _TCHAR* text) { return text != nullptr ? text : _T(""); }

// Whether text is null or empty.
inline bool isEmptyText(const _TCHAR* text) { return text == nullptr || text[0] == 0; }

// Whether text (null counts as empty) contains part.
bool containsText(const _TCHAR* text, const _TCHAR* part);

// A file under a database's root directory: after a server URI's
// "?dbfile=" the name follows a backslash, which the server strips; in a
// local directory the platform's separator, as a backslash is part of a
// file name here.
tstring fileUnderRoot(const _TCHAR* rootDir, const tstring& name);

// A number as decimal text in the build's text.
tstring decimalText(long long value);

// Copies src (null counts as empty) into dest of capacity characters, always
// terminated when capacity > 0. False when src had to be cut.
bool copyBounded(_TCHAR* dest, std::size_t capacity, const _TCHAR* src);
bool copyBoundedBytes(char* dest, std::size_t capacity, const char* src);

// The build's text as bytes in the given code page (65001 for UTF-8), into
// dest of capacity bytes, terminated. Returns the byte count without the
// terminator, or -1 when the text cannot be converted or does not fit. The
// narrow build's text is already in the execution code page and is copied
// unchanged.
int toEngineBytes(char* dest, std::size_t capacity, const _TCHAR* text, unsigned int codePage);

// Bytes in the ANSI code page into the build's text, at most capacity
// characters with the terminator; cut at a whole character when too long.
void fromAnsiBytes(_TCHAR* dest, std::size_t capacity, const char* bytes);

}  // namespace qlm::db::protocol::nubo::client

#endif
