#ifndef QLM_DB_PROTOCOL_NUBO_CLIENT_DDF_FILES_H
#define QLM_DB_PROTOCOL_NUBO_CLIENT_DDF_FILES_H

// Table handles on the three DDF dictionary files of a database directory:
// FILE.DDF (one row per table), FIELD.DDF (one row per field) and INDEX.DDF
// (one row per key segment). Each keeps one row in program form (the public
// members) and turns it into the packed, little-endian record and key images
// the files hold; names are narrow and blank-padded to their width.
//
// Ownership: like every nstable, reference counted; the schema dictionary
// makes them for the length of one call and releases them, which closes the
// file. Threads: the thread of their database object.

#include <cstdint>

#include "qlm/db/protocol/nubo/client/nstable.h"
#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo::client {

// Width of a name in a DDF row, and of a FILE.DDF location.
constexpr int ddfNameWidth = 20;
constexpr int ddfLocationWidth = 64;

// The shared part: the directory, the key buffer and the open of one named
// file of that directory.
class ddfHandle : public nstable {
public:
  const _TCHAR* directory() const { return m_dir; }

protected:
  ddfHandle(nsdatabase* db, const _TCHAR* fileName, void* record, std::uint32_t recordLength);
  ~ddfHandle() override;
  // dir is the directory (or a server URI up to "?dbfile="), not a file.
  void doOpen(const _TCHAR* dir, char mode, const _TCHAR* ownerName) override;

  unsigned char m_key[128] = {};

private:
  const _TCHAR* m_fileName;
  std::uint32_t m_recordLength;
  _TCHAR m_dir[260] = {};
};

class fileDDF : public ddfHandle {
public:
  static const _TCHAR fileName[];
  static constexpr std::uint32_t recordLength = 97;

  explicit fileDDF(nsdatabase* db);

  std::uint16_t id = 0;
  char name[ddfNameWidth + 1] = {};
  char location[ddfLocationWidth + 1] = {};
  std::uint16_t flags = 0;

protected:
  ~fileDDF() override {}
  void writeRecordData() override;
  std::uint16_t writeKeyData() override;
  void onReadAfter() override;

private:
  unsigned char m_record[recordLength] = {};
};

class fieldDDF : public ddfHandle {
public:
  static const _TCHAR fileName[];
  static constexpr std::uint32_t recordLength = 32;

  explicit fieldDDF(nsdatabase* db);

  std::uint16_t id = 0;
  std::uint16_t fileId = 0;
  char name[ddfNameWidth + 1] = {};
  std::uint8_t dataType = 0;
  std::uint16_t offset = 0;
  std::uint16_t size = 0;
  std::uint8_t dec = 0;
  std::uint16_t flags = 0;

protected:
  ~fieldDDF() override {}
  void writeRecordData() override;
  std::uint16_t writeKeyData() override;
  void onReadAfter() override;

private:
  unsigned char m_record[recordLength] = {};
};

class indexDDF : public ddfHandle {
public:
  static const _TCHAR fileName[];
  static constexpr std::uint32_t recordLength = 10;

  explicit indexDDF(nsdatabase* db);

  std::uint16_t fileId = 0;
  std::uint16_t fieldId = 0;
  std::uint16_t keyNumber = 0;
  std::uint16_t segment = 0;
  std::uint16_t flags = 0;

protected:
  ~indexDDF() override {}
  void writeRecordData() override;
  std::uint16_t writeKeyData() override;
  void onReadAfter() override;

private:
  unsigned char m_record[recordLength] = {};
};

}  // namespace qlm::db::protocol::nubo::client

#endif
