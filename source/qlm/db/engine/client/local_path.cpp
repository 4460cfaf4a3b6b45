/*
 * Turns the text a caller passes into an absolute directory and, for a table file, a name inside
 * it, or refuses it with a status. The text is first copied up to its NUL or `size`, so later
 * steps never look past either. Both parsers refuse a scheme, then resolve the directory through
 * one helper that consults the file system; the URI tests look at the text alone.
 */
#include "qlm/db/engine/client/local_path.h"
#include "qlm/db/protocol/nubo/engine_status.h"

#include <boost/algorithm/string/find.hpp>

#include <cstring>
#include <filesystem>
#include <system_error>

namespace qlm::db::engine::client {

const char localStoreFolder[] = ".oscl_store";

namespace {

namespace fs = std::filesystem;

std::string textOf(const char* text, std::size_t size) {
  if (text == nullptr) return std::string();
  const void* nul = std::memchr(text, '\0', size);
  return std::string(text, nul ? static_cast<const char*>(nul) - text : size);
}

// The one absolute form of a directory: links and ".." resolved as far as
// the directory exists, the rest made lexically normal.
bool absoluteDirectory(const std::string& text, std::string& out) {
  std::error_code error;
  fs::path path = fs::absolute(text.empty() ? fs::path(".") : fs::path(text), error);
  if (error) return false;
  path = fs::weakly_canonical(path, error);
  if (error) return false;
  out = path.lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return !out.empty();
}

}  // namespace

bool isForeignServerUri(const char* text, std::size_t size) {
  const std::string uri = textOf(text, size);
  return !boost::algorithm::ifind_first(uri, "btrv://").empty();
}

bool isServerUri(const char* text, std::size_t size) {
  const std::string uri = textOf(text, size);
  return !boost::algorithm::ifind_first(uri, "nubo://").empty();
}

bool startsWithScheme(const char* text, std::size_t size) {
  const std::string uri = textOf(text, size);
  const std::size_t colon = uri.find_first_not_of(
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
  return colon != 0 && colon != std::string::npos && uri.compare(colon, 2, ":/") == 0;
}

std::int16_t parseLocalFile(const char* text, std::size_t size, localPath& out) {
  constexpr std::int16_t badName = ::qlm::db::protocol::nubo::engineStatus::badFileName;
  const std::string path = textOf(text, size);
  if (startsWithScheme(text, size)) return badName;
  const std::size_t slash = path.rfind('/');
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // The core reads the name from a URI query: "&" would end it early.
  if (file.empty() || file == "." || file == ".." || file == localStoreFolder ||
      file.find('&') != std::string::npos ||
      file.size() > 255 || file.find('\\') != std::string::npos)
    return badName;
  std::string directory;
  // "/t.dat" needs its own case: the text before its slash is empty, which absoluteDirectory takes
  // as the current directory, as is right for a bare "t.dat".
  if (slash == 0)
    directory = "/";
  else if (slash != std::string::npos)
    directory = path.substr(0, slash);
  if (!absoluteDirectory(directory, out.directory)) return badName;
  out.file = file;
  return 0;
}

std::int16_t parseLocalDirectory(const char* text, std::size_t size, std::string& directory) {
  const std::string path = textOf(text, size);
  // Empty text is refused here, before absoluteDirectory could read it as the current directory.
  if (path.empty() || startsWithScheme(text, size) || !absoluteDirectory(path, directory))
    return 11;
  return 0;
}

}  // namespace qlm::db::engine::client
