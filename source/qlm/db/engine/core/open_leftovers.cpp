/*
 * Finds what a failed open added by comparing two listings of the folder, and deletes the
 * difference. beforeOpen stores the first listing together with the content of CURRENT.
 * afterFailedOpen acts only while that listing is held and CURRENT still reads the same, and
 * afterOpened drops it.
 */
#include "qlm/db/engine/core/open_leftovers.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace qlm::db::engine::core {

namespace {

namespace fs = std::filesystem;

bool allDigits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool startsWith(const std::string& text, const std::string& head) {
  return text.compare(0, head.size(), head) == 0;
}

}  // namespace

openLeftovers::openLeftovers(std::string directory) : m_directory(std::move(directory)) {}

bool openLeftovers::isDatabaseFile(const std::string& name) {
  for (const char* head : {"MANIFEST-", "OPTIONS-"}) {
    if (!startsWith(name, head)) continue;
    std::string number = name.substr(std::char_traits<char>::length(head));
    const std::string temporary = ".dbtmp";
    // "OPTIONS-000012.dbtmp" is judged by "000012"; a name with nothing before the suffix keeps it
    // and fails the digit test.
    if (number.size() > temporary.size() &&
        number.compare(number.size() - temporary.size(), temporary.size(), temporary) == 0)
      number.resize(number.size() - temporary.size());
    return allDigits(number);
  }
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos || !allDigits(name.substr(0, dot))) return false;
  const std::string kind = name.substr(dot + 1);
  return kind == "sst" || kind == "log" || kind == "blob" || kind == "dbtmp";
}

std::set<std::string> openLeftovers::databaseFiles() const {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(m_directory, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (isDatabaseFile(name)) names.insert(name);
  }
  return names;
}

std::string openLeftovers::current() const {
  std::ifstream file(m_directory + "/CURRENT", std::ios::binary);
  // A file that cannot be opened reads as an empty string, so a folder without CURRENT compares
  // equal until one appears.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void openLeftovers::beforeOpen() {
  std::string now = current();
  if (m_known && now == m_current) return;
  m_before = databaseFiles();
  m_current = std::move(now);
  m_known = true;
}

void openLeftovers::afterFailedOpen() {
  if (!m_known) return;
  if (current() != m_current) {
    // Dropping the listing makes the next beforeOpen take a new one, which counts the files now
    // present as ones to keep.
    m_known = false;
    return;
  }
  // The names are collected in full before the first removal, so the folder does not change while
  // it is being walked.
  for (const std::string& name : databaseFiles()) {
    if (m_before.count(name) != 0) continue;
    std::error_code ignored;  // tried again after the next failure
    fs::remove(fs::path(m_directory) / name, ignored);
  }
}

}  // namespace qlm::db::engine::core
