/*
 * Turns a system library name into a file name and hands it to dlopen, trying the folder of a
 * caller-chosen module before the loader's own search. loadLibrary joins the two helpers:
 * moduleDirectory supplies the folder and sharedLibraryFileName the file. The handle it returns is
 * what findSymbol takes.
 */
#include "qlm/platform/dynamic_library.h"

#include <dlfcn.h>

#include <boost/algorithm/string/predicate.hpp>

namespace qlm::platform {

std::string sharedLibraryFileName(const std::string& name)
{
  std::string base = name;
  // Letter case is ignored in the ending, so "X.DLL" also gives "libX.so".
  if (boost::algorithm::iends_with(base, ".dll"))
    base.resize(base.size() - 4);
  return "lib" + base + ".so";
}

std::string moduleDirectory(const void* address)
{
  Dl_info info{};
  if (address == nullptr || dladdr(address, &info) == 0 || info.dli_fname == nullptr)
    return std::string();
  const std::string file = info.dli_fname;
  const std::string::size_type slash = file.rfind('/');
  if (slash == std::string::npos)
    return std::string();  // a bare name: the module came from the search path
  return file.substr(0, slash + 1);
}

libraryHandle loadLibrary(const std::string& name, const void* besideModuleOf)
{
  const std::string file = sharedLibraryFileName(name);
  // RTLD_NODELETE: a library once loaded stays loaded, whoever calls dlclose.
  const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
  if (besideModuleOf != nullptr) {
    const std::string folder = moduleDirectory(besideModuleOf);
    if (!folder.empty()) {
      // A failure here is not final: control falls through to the search by bare name.
      if (void* handle = dlopen((folder + file).c_str(), flags))
        return handle;
    }
  }
  return dlopen(file.c_str(), flags);
}

void* findSymbol(libraryHandle library, const char* symbol)
{
  if (library == nullptr || symbol == nullptr)
    return nullptr;
  return dlsym(library, symbol);
}

}  // namespace qlm::platform
