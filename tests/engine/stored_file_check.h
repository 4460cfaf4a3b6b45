#ifndef QLM_TESTS_ENGINE_STORED_FILE_CHECK_H
#define QLM_TESTS_ENGINE_STORED_FILE_CHECK_H

// What a file's stored data must be, read straight from a data directory
// that no engine has open (a stopped server's, or a local database's store
// folder once its process let go of it): every index entry names a record
// that holds the entry's value, every record is in each key it belongs to
// (a unique key holding each value once), and the stored record count is
// the number of records.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qlm::tests {

struct storedFile {
  bool found = false;                           // the catalogue names the file
  std::map<std::uint32_t, std::string> images;  // record id -> stored image
  std::int64_t storedCount = 0;                 // the file's record counter
  std::vector<std::size_t> entries;             // index entries, per key
  std::vector<std::string> faults;              // the first few, one line each
  std::size_t faultCount = 0;
};

storedFile readStoredFile(const std::string& dataDirectory, const std::string& database,
                          const std::string& file);

}  // namespace qlm::tests

#endif
