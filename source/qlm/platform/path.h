#ifndef QLM_PLATFORM_PATH_H
#define QLM_PLATFORM_PATH_H

// File names as the library handles them. Programs and stored schemas may
// write paths with '\' as well as '/': both separate components here.
// Letter case is never changed (this file system tells "a" from "A"), and no
// path is ever reported as lying on a remote drive: there are no drive
// letters, and a network mount looks like any other folder.
//
// Wide paths are UTF-32 text; the file system receives them as UTF-8. Narrow
// paths are passed to the file system as they are.
//
// All functions are pure or read only the current working directory; they
// are safe to call from several threads at once.

#include <string>

namespace qlm::platform {

// The absolute form of a path: a relative path is taken from the current
// working directory, "." and ".." components are resolved by the text alone,
// repeated separators collapse, and every separator becomes '/'. An empty
// path gives the current working directory.
std::string fullPath(const std::string& path);
std::wstring fullPath(const std::wstring& path);

// The short (8.3) form of a path. This file system keeps no short names, so
// a path is its own short form.
std::string shortPath(const std::string& path);
std::wstring shortPath(const std::wstring& path);

// Whether the path lies on a remote (network) drive: never here.
bool isRemoteDrive(const std::string& path);
bool isRemoteDrive(const std::wstring& path);

// The name the file system receives for a path: '\' becomes '/', wide text
// is encoded as UTF-8.
std::string fileSystemName(const std::string& path);
std::string fileSystemName(const std::wstring& path);

// Whether the file system holds something (file or folder) under the path.
bool pathExists(const std::string& path);
bool pathExists(const std::wstring& path);

}  // namespace qlm::platform

#endif
