/*
 * Makes paths absolute by text alone and asks the file system whether they exist. The narrow and
 * wide fullPath share the template absoluteFrom and differ in how the working directory reaches
 * it: as bytes, or decoded by fromUtf8. Existence checks go the other way, through fileSystemName,
 * before stat sees the name.
 */
#include "qlm/platform/path.h"

#include "qlm/platform/debug_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace qlm::platform {

namespace {

std::string currentDirectory()
{
  std::vector<char> buffer(256);
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr)
      return std::string(buffer.data());
    // Only ERANGE means that the buffer is too small; after any other failure, such as a removed
    // working directory, the root stands in.
    if (errno != ERANGE)
      return std::string("/");
    buffer.resize(buffer.size() * 2);
  }
}

// Folder names from the operating system are UTF-8; a byte that starts no
// valid sequence is taken as the character of the same value, so every name
// survives the trip to wide text and back unchanged in its ASCII parts.
std::wstring fromUtf8(const std::string& text)
{
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    // The high bits of the lead byte tell how many continuation bytes follow: 0xE3 >> 4 is 14, so
    // two. A stray continuation byte or a value from 0xF8 up gives -1.
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    char32_t c = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    // A sequence cut off by the end of the text is invalid, which also keeps text[i + k] in range
    // below.
    bool valid = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; valid && k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 2)
        valid = false;
      else
        c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      // Only the lead byte is consumed, so decoding starts afresh at the byte after it.
      out += static_cast<wchar_t>(lead);
      ++i;
    } else {
      out += static_cast<wchar_t>(c);
      i += 1 + static_cast<std::size_t>(extra);
    }
  }
  return out;
}

template <class C>
bool isSeparator(C c)
{
  return c == C('/') || c == C('\\');
}

template <class C>
std::basic_string<C> absoluteFrom(const std::basic_string<C>& path, const std::basic_string<C>& cwd)
{
  typedef std::basic_string<C> text;
  // A leading '\' makes a path absolute too. An empty path becomes the working directory plus a
  // separator, whose empty last component is dropped.
  const text whole = (!path.empty() && isSeparator(path[0])) ? path : cwd + C('/') + path;
  std::vector<text> parts;
  text part;
  const auto flush = [&]() {
    if (part.empty() || part == text(1, C('.'))) {
      // nothing: an empty or "." component names the same folder
    } else if (part == text(2, C('.'))) {
      // At the root ".." has nothing to remove and is ignored: "/a/../../b" gives "/b".
      if (!parts.empty())
        parts.pop_back();
    } else {
      parts.push_back(part);
    }
    part.clear();
  };
  for (C c : whole) {
    if (isSeparator(c))
      flush();
    else
      part += c;
  }
  // The last component has no separator behind it to trigger the flush.
  flush();
  text result;
  for (const text& p : parts) {
    result += C('/');
    result += p;
  }
  if (result.empty())
    result = text(1, C('/'));
  return result;
}

bool existsOnFileSystem(const std::string& name)
{
  struct stat status {};
  // stat follows symbolic links, so a link whose target is gone counts as missing.
  return ::stat(name.c_str(), &status) == 0;
}

}  // namespace

std::string fullPath(const std::string& path)
{
  return absoluteFrom(path, currentDirectory());
}

std::wstring fullPath(const std::wstring& path)
{
  return absoluteFrom(path, fromUtf8(currentDirectory()));
}

std::string shortPath(const std::string& path) { return path; }
std::wstring shortPath(const std::wstring& path) { return path; }

bool isRemoteDrive(const std::string&) { return false; }
bool isRemoteDrive(const std::wstring&) { return false; }

std::string fileSystemName(const std::string& path)
{
  std::string name = path;
  for (char& c : name)
    if (c == '\\')
      c = '/';
  return name;
}

std::string fileSystemName(const std::wstring& path)
{
  return fileSystemName(utf8FromWide(path.c_str()));
}

bool pathExists(const std::string& path)
{
  return !path.empty() && existsOnFileSystem(fileSystemName(path));
}

bool pathExists(const std::wstring& path)
{
  return !path.empty() && existsOnFileSystem(fileSystemName(path));
}

}  // namespace qlm::platform
