#ifndef QLM_DB_ENGINE_CLIENT_TABLE_MARKER_H
#define QLM_DB_ENGINE_CLIENT_TABLE_MARKER_H

// The file a table of a local database leaves at its path. Its records are
// in the directory's store; the file is there so that programs (the client
// library among them) see with the file system which tables exist, and it
// goes when the table is dropped. Only a file that holds our marker text is
// ever replaced, renamed or removed: anything else at a table's path
// belongs to someone else.
//
// Plain file-system functions: safe from any thread.

#include <string>

namespace qlm::db::engine::client {

// Whether something other than our marker is at `path`.
bool foreignFileAt(const std::string& path);

// Whether a file is at `path` that cannot be read (so whether it is our
// marker cannot be told).
bool unreadableFileAt(const std::string& path);

void writeTableMarker(const std::string& path);
// False when our marker is at `path` and could not be removed.
bool removeTableMarker(const std::string& path);
void moveTableMarker(const std::string& from, const std::string& to);

}  // namespace qlm::db::engine::client

#endif
