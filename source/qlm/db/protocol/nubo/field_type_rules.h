#ifndef QLM_DB_PROTOCOL_NUBO_FIELD_TYPE_RULES_H
#define QLM_DB_PROTOCOL_NUBO_FIELD_TYPE_RULES_H

// Rules that depend only on a field-type code: its name, whether it holds
// text, its alignment class, whether it may be a key segment, its valid
// lengths, and the comparison-operator codes of the query language. Pure
// functions over constant tables; safe from any thread.

#include <cstdint>

#include "qlm/db/protocol/nubo/field_types.h"
#include "qlm/platform/tchar.h"

namespace qlm::db::protocol::nubo {

// Name of a type code ("Unknown" for codes without one), in the build's text.
const _TCHAR* getTypeName(short type);
const char* getTypeNameA(short type);
const wchar_t* getTypeNameW(short type);

bool isStringType(unsigned char type);
// 0 for types stored as bytes or text, 1 for numeric-like types.
int getTypeAlign(short type);

// Byte length of a field of charCount characters in the charset. Counts
// whose byte length exceeds 16 bits saturate at 65535.
unsigned short lenByCharnum(unsigned char type, unsigned char charsetIndex,
                            unsigned short charCount);

// Comparison code of an operator text: "=" 1, ">" 2, "<" 3, "<>" 4,
// ">=" or "=>" 5, "<=" or "=<" 6, anything else (null included) 255.
unsigned char getFilterLogicTypeCode(const char* op);
unsigned char getFilterLogicTypeCode(const wchar_t* op);

// Minimum, maximum or default length, or default decimals, of a type.
// Types without listed lengths answer 0 for the lengths; types without
// default decimals answer 0xFFFFFFFF for them; an unknown query answers 0.
std::uint32_t fieldValidLength(eFieldQuery query, unsigned char type);
// Whether len is a valid length for the type. Types without listed lengths
// (Blob, Guid, DateTime, unnamed codes) accept no length.
bool validLen(unsigned char type, unsigned int len);
// Whether a field of the type may be a key segment.
bool isPassKey(unsigned char type);

}  // namespace qlm::db::protocol::nubo

#endif
