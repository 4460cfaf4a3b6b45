#ifndef QLM_TESTS_ENGINE_SMALL_DISK_H
#define QLM_TESTS_ENGINE_SMALL_DISK_H

// A small disk of its own for a test: a tmpfs mounted at a fresh temporary
// folder, gone with the object. Only root may mount one; elsewhere
// `mounted()` is false and the test says it checked nothing. Header-only.

#include <boost/filesystem.hpp>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace qlm::tests {

class smallDisk {
public:
  // 0 megabytes: no disk of its own, a folder on the machine's disk (whose
  // files, unlike a tmpfs's, refuse writes while they are immutable).
  explicit smallDisk(int megabytes)
      : m_path(boost::filesystem::temp_directory_path() /
               boost::filesystem::unique_path("osclsrv-disk-%%%%-%%%%")) {
    boost::filesystem::create_directories(m_path);
    const std::string size = "size=" + std::to_string(megabytes) + "m";
    m_mounted =
        megabytes == 0 || ::mount("tmpfs", m_path.c_str(), "tmpfs", 0, size.c_str()) == 0;
    m_ownDisk = megabytes != 0 && m_mounted;
  }
  ~smallDisk() {
    if (m_ownDisk) ::umount2(m_path.c_str(), MNT_DETACH);
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_path, ignored);
  }
  smallDisk(const smallDisk&) = delete;
  smallDisk& operator=(const smallDisk&) = delete;

  bool mounted() const { return m_mounted; }
  // Makes the disk `megabytes` large, as an operator grows a volume.
  bool grow(int megabytes) const {
    const std::string size = "size=" + std::to_string(megabytes) + "m";
    return m_ownDisk && ::mount("tmpfs", m_path.c_str(), "tmpfs", MS_REMOUNT, size.c_str()) == 0;
  }
  std::string path(const std::string& name) const { return (m_path / name).string(); }

private:
  boost::filesystem::path m_path;
  bool m_mounted = false;
  bool m_ownDisk = false;
};

// Makes the folder or file at `path` immutable, or writable again: while a
// folder is, nothing in it can be created, renamed or removed, even by root
// (files already open go on being written); while a file is, nothing can be
// written to it, not even through a descriptor already open. False when the
// flag cannot be set.
inline bool setImmutable(const std::string& path, bool immutable) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return done;
}

}  // namespace qlm::tests

#endif
