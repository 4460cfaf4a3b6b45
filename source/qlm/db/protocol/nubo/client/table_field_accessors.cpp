// The field accessors of table: each checks the field number, builds a
// fieldValue over the field in the current record image with the table's
// options, and forwards.

#include <boost/optional.hpp>

#include "qlm/db/protocol/nubo/client/field_value.h"
#include "qlm/db/protocol/nubo/client/table.h"
#include "qlm/db/protocol/nubo/client/table_impl.h"
#include "qlm/db/protocol/nubo/client/status_codes.h"

namespace qlm::db::protocol::nubo::client {

// Lives for one accessor call. The constructor does all the checking, so an accessor only tests
// the object and then forwards to the fieldValue, and a setter hands the resulting status to
// report.
struct table::fieldAccess {
  fieldOptions options;
  boost::optional<fieldValue> value;
  table& owner;

  // value stays empty (and the status says why) when the field cannot be
  // reached: a bad number, no record buffer, or a field that a broken
  // definition puts outside the buffer.
  fieldAccess(table& t, short index) : owner(t) {
    if (!t.checkIndex(index)) return;
    const fielddef& f = t.m_tableDef->fieldDefs()[index];
    // The position is widened to 32 bits before the length is added, so the sum cannot wrap in a
    // narrower type. A field at 96 with length 8 ends at 104: it passes with a buffer length of
    // 104 and is refused with 103.
    if (t.m_data == nullptr || static_cast<std::uint32_t>(f.pos) + f.len > t.m_buflen) {
      t.m_stat = statusFieldIndex;
      return;
    }
    const tbimpl& d = *t.m_impl;
    // The options are copied from the table on each access, so a changed pad or trim setting takes
    // effect with the next call.
    options.tableCodePage = d.converter.fieldCodePage;
    options.execCodePage = d.converter.execCodePage;
    options.usePadChar = d.flag(tableBitUsePadChar);
    options.trimPadChar = d.flag(tableBitTrimPadChar);
    options.logicalToString = d.flag(tableBitLogicalToString);
    // The value works directly on the current image, which may be the table's own buffer, a lent
    // one or a cached row, so a setter changes whichever m_data points at.
    value.emplace(f, static_cast<unsigned char*>(t.m_data) + f.pos, options, t.m_impl->stringPool,
                  t.m_impl->blobBuffers);
  }
  explicit operator bool() const { return value.is_initialized(); }
  fieldValue* operator->() { return value.get_ptr(); }
  // A setter's status reaches stat() only when it is an error.
  void report(short status) {
    // A success does not clear an earlier error: after a bad field number, a following good setter
    // leaves -14 in stat().
    if (status != 0) owner.m_stat = status;
  }
};

bool table::checkIndex(short index) {
  // The lower bound also catches the -1 that fieldNumByName returns for an unknown name.
  if (m_tableDef != nullptr && index >= 0 && index < m_tableDef->fieldCount) return true;
  m_stat = statusFieldIndex;
  return false;
}

void* table::fieldPtr(short index) {
  // Without a record buffer the answer is null too, but stat() then stays as it was.
  if (!checkIndex(index) || m_data == nullptr) return nullptr;
  return static_cast<unsigned char*>(m_data) + m_tableDef->fieldDefs()[index].pos;
}

// --- text -----------------------------------------------------------------------

void table::setFVA(short index, const char* data) {
  fieldAccess f(*this, index);
  if (f) f.report(f->setTextA(data));
}

void table::setFVW(short index, const wchar_t* data) {
  fieldAccess f(*this, index);
  if (f) f.report(f->setTextW(data));
}

const char* table::getFVAstr(short index) {
  fieldAccess f(*this, index);
  // The text outlives this local object because it lies in the table's pool or in the record
  // image.
  return f ? f->textA() : nullptr;
}

const wchar_t* table::getFVWstr(short index) {
  fieldAccess f(*this, index);
  return f ? f->textW() : nullptr;
}

#ifdef _UNICODE
void table::setFV(short index, const _TCHAR* data) { setFVW(index, data); }
const _TCHAR* table::getFVstr(short index) { return getFVWstr(index); }
#else
void table::setFV(short index, const _TCHAR* data) { setFVA(index, data); }
const _TCHAR* table::getFVstr(short index) { return getFVAstr(index); }
#endif

// --- numbers and byte blocks ------------------------------------------------------

void table::setFV(short index, int value) {
  fieldAccess f(*this, index);
  if (f) f.report(f->setInt(value));
}

void table::setFV(short index, std::int64_t value) {
  fieldAccess f(*this, index);
  if (f) f.report(f->setInt64(value));
}

void table::setFV(short index, double value) {
  fieldAccess f(*this, index);
  if (f) f.report(f->setDouble(value));
}

void table::setFV(short index, const void* data, unsigned int size) {
  fieldAccess f(*this, index);
  if (f) f.report(f->setBytes(data, size));
}

int table::getFVlng(short index) {
  fieldAccess f(*this, index);
  // A 0 may be a stored zero or an unreachable field; only the latter sets the status.
  return f ? f->getLong() : 0;
}

std::int64_t table::getFV64(short index) {
  fieldAccess f(*this, index);
  return f ? f->getInt64() : 0;
}

double table::getFVdbl(short index) {
  fieldAccess f(*this, index);
  return f ? f->getDouble() : 0;
}

void* table::getFVbin(short index, unsigned int& size) {
  fieldAccess f(*this, index);
  // For an unreachable field size is not written, so callers must test the pointer first.
  return f ? const_cast<void*>(f->getBytes(size)) : nullptr;
}

double table::getFVDecimal(short index) {
  fieldAccess f(*this, index);
  return f ? f->getDecimal() : 0;
}

double table::getFVnumeric(short index) {
  fieldAccess f(*this, index);
  return f ? f->getNumeric() : 0;
}

void table::setFVDecimal(short index, double value) {
  fieldAccess f(*this, index);
  if (f) f.report(f->setDecimal(value));
}

void table::setFVNumeric(short index, double value) {
  fieldAccess f(*this, index);
  // Nothing is returned, so a refused value shows only in stat().
  if (f) f.report(f->setNumeric(value));
}

}  // namespace qlm::db::protocol::nubo::client
