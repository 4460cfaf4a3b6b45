#ifndef QLM_PLATFORM_DYNAMIC_LIBRARY_H
#define QLM_PLATFORM_DYNAMIC_LIBRARY_H

// Loading shared libraries by the names the system gives them, and finding
// their entry points. The system names its libraries without the loader's
// prefix and suffix ("W3Btrv7"), or with a ".dll" ending
// ("oscleng_32_1_2.dll"); such a name stands for the file lib<name>.so, a
// ".dll" ending dropped.
//
// A library is searched first in the folder of a module the caller names by
// an address inside it (so a client library finds the engine library that
// was installed beside it, whatever the program's own search path says), then
// on the dynamic loader's default search path. Loaded libraries are never
// unloaded: handles stay valid until the process ends and need no owner.
//
// All functions are safe to call from several threads at once.

#include <string>

namespace qlm::platform {

// A library loaded by loadLibrary; null means none.
typedef void* libraryHandle;

// The file name a library name stands for: "W3Btrv7" -> "libW3Btrv7.so",
// "oscleng_32_1_2.dll" -> "liboscleng_32_1_2.so".
std::string sharedLibraryFileName(const std::string& name);

// The folder, with a trailing '/', of the loaded module (program or shared
// library) that contains the given code or data address; empty when the
// address lies in no module the loader knows.
std::string moduleDirectory(const void* address);

// Loads the named library: first from the folder of the module that contains
// `besideModuleOf` (when given), then from the default search path. Returns
// null when neither can be loaded; a failed load may be tried again later.
libraryHandle loadLibrary(const std::string& name, const void* besideModuleOf);

// The address of an exported symbol of a loaded library, or null.
void* findSymbol(libraryHandle library, const char* symbol);

}  // namespace qlm::platform

#endif
