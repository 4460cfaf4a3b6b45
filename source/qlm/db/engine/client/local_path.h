#ifndef QLM_DB_ENGINE_CLIENT_LOCAL_PATH_H
#define QLM_DB_ENGINE_CLIENT_LOCAL_PATH_H

// A plain path as programs name a table file of a local database: the
// database is the directory, the table the last component. The table name
// must stay inside its directory (no separator, no "..", not the store's
// own folder); the directory may be named any way the file system allows
// (relative, through links, with "..") and is kept in one absolute form, so
// that two spellings of one directory reach one store.
//
// Plain functions of their arguments and the file system: safe from any
// thread.

#include <cstddef>
#include <cstdint>
#include <string>

namespace qlm::db::engine::client {

// The folder inside a database directory that holds its store.
extern const char localStoreFolder[];

// Whether a text (up to a NUL or `size` bytes) names a kind of server this
// engine does not serve ("btrv://").
bool isForeignServerUri(const char* text, std::size_t size);

// Whether a text names a server of ours ("nubo://").
bool isServerUri(const char* text, std::size_t size);

// Whether a text starts with a URI scheme (letters, then ':' and '/'): such
// a text is no local path even when the file system would take it as one
// (a mistyped "nubp://host/db" would make a folder "nubp:").
bool startsWithScheme(const char* text, std::size_t size);

struct localPath {
  std::string directory;  // absolute, without a trailing separator
  std::string file;       // the name inside it
  std::string full() const { return (directory == "/" ? "" : directory) + "/" + file; }
};

// Reads a table file's path. 0, or 11 when the text names no file a local
// database may hold (a text that starts with a scheme included).
std::int16_t parseLocalFile(const char* text, std::size_t size, localPath& out);

// Reads a database directory's path (as a connect names it). 0, or 11 (as
// above).
std::int16_t parseLocalDirectory(const char* text, std::size_t size, std::string& directory);

}  // namespace qlm::db::engine::client

#endif
