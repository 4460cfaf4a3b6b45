#ifndef QLM_DB_ENGINE_CORE_OPEN_LEFTOVERS_H
#define QLM_DB_ENGINE_CORE_OPEN_LEFTOVERS_H

// What an open of the database that failed made in its folder, removed.
//
// An open that replays the logs writes their records into a new table file,
// makes a new log and a new manifest, and only then names that manifest in
// `CURRENT`. When it fails before (no room, a `CURRENT` that cannot be
// replaced, a log that cannot be made), RocksDB leaves those files behind,
// and a storage that keeps trying would fill its disk with them, taking the
// room the next try needs. Such files are nothing the database can reach:
// `CURRENT` still names the manifest it named before, which knows none of
// them. When `CURRENT` names another manifest after a failed open, the open
// got that far and its files are live: nothing is removed then (the next
// open that succeeds removes what is obsolete).
//
// Only RocksDB's own files are considered (numbered tables, logs, blob and
// temporary files, manifests, option files); the information log and any
// file of another program stay. One thread uses an object at a time.

#include <set>
#include <string>

namespace qlm::db::engine::core {

class openLeftovers {
public:
  explicit openLeftovers(std::string directory);

  // Before an open: what the folder holds now is what a failure must leave.
  // Kept across failed opens while `CURRENT` stays the same, so that a file
  // one failure could not remove goes at the next.
  void beforeOpen();
  // After an open that failed: removes what was made since, unless
  // `CURRENT` changed meanwhile.
  void afterFailedOpen();
  // After an open that succeeded.
  void afterOpened() { m_known = false; }

  // Whether `name` (no folder) is one of the files RocksDB makes in its
  // folder for the database.
  static bool isDatabaseFile(const std::string& name);

private:
  std::set<std::string> databaseFiles() const;
  std::string current() const;

  const std::string m_directory;
  bool m_known = false;
  std::set<std::string> m_before;  // database files before the first failed open
  std::string m_current;           // what `CURRENT` said then
};

}  // namespace qlm::db::engine::core

#endif
