// The records of an extended-get request: header, result definition,
// result field and logic entry.

#include <cstdlib>
#include <cstring>
#include <string>

#include "qlm/db/protocol/nubo/client/filter.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/field_type_rules.h"

namespace qlm::db::protocol::nubo::client {

namespace {

constexpr unsigned logicHeadSize = 7;
constexpr std::uint8_t noOperator = 255;
constexpr unsigned maxCompareLength = 0xFFFF;

unsigned char* copyOut(unsigned char* p, const void* from, std::size_t size, bool estimate) {
  if (!estimate) std::memcpy(p, from, size);
  return p + size;
}

// Bytes before the first zero byte (step 1) or zero 16-bit unit (step 2).
unsigned typedLength(const unsigned char* field, unsigned length, unsigned step) {
  unsigned n = 0;
  while (n + step <= length) {
    bool zero = true;
    for (unsigned k = 0; k < step; ++k) zero = zero && field[n + k] == 0;
    if (zero) break;
    n += step;
  }
  return n;
}

// Byte length of a prefix stored in a field whose setter ends its text with
// zeros; 0 for the types whose stored length already is the prefix's.
unsigned prefixStep(std::uint8_t type) {
  switch (type) {
    case ft_string:
    case ft_zstring:
    case ft_note:
    case ft_mychar:
      return 1;
    case ft_wstring:
    case ft_wzstring:
    case ft_mywchar:
      return 2;
    default:
      return 0;
  }
}

}  // namespace

unsigned char* header::writeBuffer(unsigned char* p, bool estimate) const {
  return copyOut(p, this, sizeof *this, estimate);
}

unsigned char* resultDef::writeBuffer(unsigned char* p, bool estimate) const {
  return copyOut(p, this, sizeof *this, estimate);
}

unsigned char* resultField::writeBuffer(unsigned char* p, bool estimate) const {
  return copyOut(p, this, sizeof *this, estimate);
}

bool resultField::setParam(table* tb, const _TCHAR* name) {
  const short index = tb->fieldNumByName(name);
  if (index < 0 || tb->tableDef() == nullptr || index >= tb->tableDef()->fieldCount) return false;
  const fielddef& f = tb->tableDef()->fieldDefs()[index];
  len = f.len;
  pos = f.pos;
  return true;
}

logic::~logic() { std::free(data); }

void logic::replaceData(unsigned size) {
  std::free(data);
  data = static_cast<unsigned char*>(std::calloc(1, size + 2));
}

unsigned char* logic::writeBuffer(unsigned char* p, bool estimate, bool last) const {
  if (!estimate) {
    std::memcpy(p, this, logicHeadSize);
    if (last) p[logicHeadSize - 1] = 0;
    if (data != nullptr) std::memcpy(p + logicHeadSize, data, dataSize());
  }
  return p + logicHeadSize + dataSize();
}

bool logic::canJoin(bool after) const {
  if (logType != 1) return false;
  // A ZString compares up to its terminator, length-prefixed and blob values
  // by their count: none of them is a plain run of bytes.
  if (type == ft_zstring || isLengthPrefixedType(type) || isBlobType(type)) return false;
  return !after || opr == logicAnd;
}

bool logic::isNextFiled(const logic* next) const {
  return next != nullptr && static_cast<unsigned>(pos) + len == next->pos;
}

void logic::joinAfter(const logic* next) {
  if (next == nullptr || next->data == nullptr || data == nullptr) return;
  const unsigned total = static_cast<unsigned>(len) + next->len;
  unsigned char* joined = static_cast<unsigned char*>(std::calloc(1, total + 2));
  if (joined == nullptr) return;
  std::memcpy(joined, data, len);
  std::memcpy(joined + len, next->data, next->len);
  std::free(data);
  data = joined;
  len = static_cast<std::uint16_t>(total);
  type = 0;
  opr = next->opr;
}

bool logic::setParam(table* tb, const _TCHAR* name, const _TCHAR* operatorText,
                     const _TCHAR* value, char connector, bool compField) {
  logType = getFilterLogicTypeCode(operatorText);
  opr = connector;
  const short index = tb->fieldNumByName(name);
  const tabledef* def = tb->tableDef();
  if (logType == noOperator || index < 0 || def == nullptr || index >= def->fieldCount)
    return false;
  const fielddef& f = def->fieldDefs()[index];
  unsigned char* field = static_cast<unsigned char*>(tb->fieldPtr(index));
  if (field == nullptr || static_cast<std::uint32_t>(f.pos) + f.len > tb->buflen()) return false;
  type = f.type;
  len = f.len;
  pos = f.pos;

  // The value is stored through the field's own setter so that the engine
  // compares stored forms; the field gets its old bytes back afterwards, and
  // the setter's own statuses are not the outcome of compiling.
  const std::string saved(reinterpret_cast<const char*>(field), f.len);
  const short keptStatus = tb->stat();
  bool result = true;
  if (compField) {
    const short other = tb->fieldNumByName(value);
    if (other < 0 || other >= def->fieldCount) {
      result = false;
    } else {
      replaceData(len);
      result = data != nullptr;
      if (result) {
        const std::uint16_t number = static_cast<std::uint16_t>(other);
        std::memcpy(data, &number, sizeof number);
        logType = static_cast<std::uint8_t>(logType | logicCompareField);
      }
    }
  } else {
    tb->setFV(index, value);
    bool prefix = false;
    if (f.isStringType()) {
      const _TCHAR* stored = tb->getFVstr(index);
      if (stored == nullptr) {
        tb->setFV(index, _T(""));
      } else {
        std::basic_string<_TCHAR> text(stored);
        if (!text.empty() && text.back() == _T('*')) {
          text.pop_back();
          prefix = true;
          // Without padding the typed prefix ends at the first zero, so
          // only its own bytes are compared.
          const bool padded = tb->usePadChar();
          tb->setUsePadChar(false);
          tb->setFV(index, text.c_str());
          tb->setUsePadChar(padded);
        }
      }
    }
    const unsigned lengthBytes =
        isBlobType(f.type) ? f.blobLenBytes() : static_cast<unsigned>(f.varLenBytes());
    unsigned dataLength = f.keyDataLen(field);
    if (!isBlobType(f.type) && dataLength > f.len - lengthBytes) dataLength = f.len - lengthBytes;
    const unsigned step = prefix ? prefixStep(f.type) : 0;
    if (step != 0) dataLength = typedLength(field, f.len, step);
    const unsigned char* valueBytes = f.keyData(field);
    if (valueBytes == nullptr) dataLength = 0;
    if (lengthBytes + dataLength > maxCompareLength) {
      // The compare length is 16 bits: a longer value cannot be sent.
      result = false;
    } else {
      len = static_cast<std::uint16_t>(lengthBytes + dataLength);
      replaceData(len);
      result = data != nullptr;
      if (result) {
        std::memcpy(data, field, lengthBytes);
        if (dataLength != 0) std::memcpy(data + lengthBytes, valueBytes, dataLength);
        if (!prefix && lengthBytes != 0)
          logType = static_cast<std::uint8_t>(logType | logicWholeValue);
      }
    }
  }
  std::memcpy(field, saved.data(), saved.size());
  tb->setStat(keptStatus);
  return result;
}

}  // namespace qlm::db::protocol::nubo::client
