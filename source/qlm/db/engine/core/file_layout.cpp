/*
 * Builds the layout of a file's records and keys from a file spec or a table definition, stores
 * and reloads it, and applies it to records. Both builders send each key through finishKey, so the
 * same limits hold for either source; when they return a nonzero status, their output may be
 * partly filled. checkRecord comes before keyImage, since it yields the unpacked form whose
 * offsets the key segments use. keyIsNull and normaliseKey then walk that image in the same
 * segment order, stepping by keyPartSize.
 */
#include "qlm/db/engine/core/file_layout.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "qlm/db/protocol/nubo/file_spec.h"
#include "qlm/db/protocol/nubo/schema_records.h"

namespace qlm::db::engine::core {

namespace nubo = protocol::nubo;

namespace {

constexpr unsigned maxKeys = 119;
constexpr unsigned maxKeyImage = 65535;

// Segment type as the key spec gives it: the extended type when the
// flag says so, else unsigned binary or a plain string.
std::uint8_t specType(const nubo::keySpec& spec) {
  // The extended type wins over the binary flag. Binary counts as an integer only at 1, 2, 4 or 8
  // bytes; a binary segment of 3 bytes is ordered as a string.
  if (spec.flags & nubo::keyFlagExtendedType) return spec.extendedType;
  if ((spec.flags & nubo::keyFlagBinary) &&
      (spec.keyLen == 1 || spec.keyLen == 2 || spec.keyLen == 4 || spec.keyLen == 8))
    return nubo::ft_uinteger;
  return nubo::ft_string;
}

// Checks a key's segments against the record and each other, and sizes its
// image.
std::int16_t finishKey(keyDescription& key, std::uint32_t recordSpan) {
  // An empty key must be refused before segments[0] is read.
  if (key.segments.empty()) return layoutStatus::badKeyLength;
  // Saved before the loop rewrites the flags. If the first segment allows duplicates and the
  // second only sets modifiable, both end up with duplicates and neither with modifiable.
  const std::uint16_t keyWide = key.segments[0].flags &
      (nubo::keyFlagDuplicates | nubo::keyFlagModifiable | nubo::keyFlagNullKey |
       nubo::keyFlagManual);
  unsigned image = 0;
  for (auto& s : key.segments) {
    // Key-wide attributes are those of the first segment.
    s.flags = static_cast<std::uint16_t>((s.flags & ~(nubo::keyFlagDuplicates |
        nubo::keyFlagModifiable | nubo::keyFlagNullKey | nubo::keyFlagManual)) | keyWide);
    if (s.flags & nubo::keyFlagAlternateSequence) return layoutStatus::badKeyFlags;
    if (!segmentIsUsable(s)) return layoutStatus::badKeyLength;
    // Added in 32 bits: an offset of 65535 plus a length would wrap in 16 and seem to fit.
    if (std::uint32_t(s.offset) + s.length > recordSpan) return layoutStatus::badKeyPosition;
    image += keyPartSize(s);
  }
  if (image > maxKeyImage) return layoutStatus::badKeyLength;
  key.imageLength = image;
  return layoutStatus::ok;
}

// Reads the segments of one key from key specs; `count` is how many
// key specs are left.
std::int16_t readSpecKey(const nubo::keySpec* specs, std::size_t count, std::size_t& used,
                         std::uint32_t recordSpan, keyDescription& key) {
  // used tells the caller how many specs the key took, so that the next key can be read behind
  // them.
  used = 0;
  key.segments.clear();
  for (;;) {
    // The previous spec announced another segment, but the specs have run out.
    if (used >= count) return layoutStatus::badDescription;
    const nubo::keySpec& spec = specs[used++];
    // Positions in a spec count from 1 while offsets count from 0. Position 0 would wrap to offset
    // 65535 in the subtraction below.
    if (spec.keyPos == 0) return layoutStatus::badKeyPosition;
    keySegmentSpec s;
    s.offset = static_cast<std::uint16_t>(spec.keyPos - 1);
    s.length = spec.keyLen;
    s.type = specType(spec);
    s.flags = spec.flags;
    s.nullValue = spec.nullValue;
    key.segments.push_back(s);
    if (!(spec.flags & nubo::keyFlagSegmented)) break;
    // Tested after the segment is added and only when another must follow, so a key may have 256
    // segments but not more.
    if (key.segments.size() > 255) return layoutStatus::badDescription;
  }
  return finishKey(key, recordSpan);
}

// fileLayout::key returns the first match, so a second key with the same number could not be
// reached by it.
bool numbersAreUnique(const std::vector<keyDescription>& keys) {
  std::set<int> seen;
  for (const auto& k : keys)
    if (!seen.insert(k.number).second) return false;
  return true;
}

// --- serialisation helpers -------------------------------------------------

void put8(std::string& o, std::uint8_t v) { o.push_back(static_cast<char>(v)); }
// Low byte first, whatever the host's order; reader::get puts the bytes together the same way.
void put16(std::string& o, std::uint16_t v) {
  put8(o, static_cast<std::uint8_t>(v));
  put8(o, static_cast<std::uint8_t>(v >> 8));
}
void put32(std::string& o, std::uint32_t v) {
  put16(o, static_cast<std::uint16_t>(v));
  put16(o, static_cast<std::uint16_t>(v >> 16));
}

// Reads little-endian numbers and moves the caller's own pointer, as p is a reference. A failed
// read sets ok to false for good: later calls return 0 and do not advance, so a run of reads can
// be checked once at its end.
struct reader {
  const char*& p;
  const char* end;
  bool ok = true;
  std::uint32_t get(int bytes) {
    if (!ok || end - p < bytes) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    p += bytes;
    return v;
  }
};

}  // namespace

bool keyDescription::duplicates() const { return (flags() & nubo::keyFlagDuplicates) != 0; }
bool keyDescription::modifiable() const { return (flags() & nubo::keyFlagModifiable) != 0; }

const keyDescription* fileLayout::key(int number) const {
  for (const auto& k : keys)
    if (k.number == number) return &k;
  return nullptr;
}

// Expects one fileSpec followed by one keySpec per segment, not per key. Structures are copied out
// with memcpy, since data need not be aligned for them.
std::int16_t layoutFromSpec(const std::uint8_t* data, std::size_t length, fileLayout& out) {
  out = fileLayout();
  if (length < sizeof(nubo::fileSpec)) return layoutStatus::badDescription;
  nubo::fileSpec head;
  std::memcpy(&head, data, sizeof head);
  if (head.recLen == 0) return layoutStatus::badRecordLength;
  if (head.indexCount > maxKeys) return layoutStatus::tooManyKeys;
  out.recordLength = head.recLen;
  out.pageSize = head.pageSize;
  out.fileFlags = head.flags;
  out.variableRecords = (head.flags & nubo::tableFlagVariableLength) != 0;
  // A spec describes no fields, so the record length serves as both the unpacked and the minimum
  // length.
  out.unpackedLength = head.recLen;
  out.minimumLength = head.recLen;

  // Counts whole key specs only; a remainder too short for one is ignored.
  const std::size_t specCount = (length - sizeof(nubo::fileSpec)) / sizeof(nubo::keySpec);
  std::vector<nubo::keySpec> specs(specCount);
  if (specCount)
    std::memcpy(specs.data(), data + sizeof(nubo::fileSpec), specCount * sizeof(nubo::keySpec));
  const bool explicitNumbers = (head.flags & nubo::tableFlagExplicitKeyNumbers) != 0;
  std::size_t at = 0;
  for (unsigned k = 0; k < head.indexCount; ++k) {
    keyDescription key;
    std::size_t used = 0;
    const std::int16_t status =
        readSpecKey(specs.data() + at, specCount - at, used, head.recLen, key);
    if (status) return status;
    // An explicit number is taken from the key's first spec, so this must come before at moves on.
    // With keys of 2 and 1 segments, at goes 0, 2, 3.
    key.number = static_cast<std::uint8_t>(explicitNumbers ? specs[at].keyNumber : k);
    if (key.number > 127) return layoutStatus::badKeyNumber;
    // The index id comes from a running counter, apart from the key number, which may be chosen by
    // the caller.
    key.indexId = out.nextIndexId++;
    at += used;
    out.keys.push_back(std::move(key));
  }
  if (!numbersAreUnique(out.keys)) return layoutStatus::badKeyNumber;
  return layoutStatus::ok;
}

std::int16_t layoutFromDefinition(const std::uint8_t* data, std::size_t length,
                                  fileLayout& out) {
  out = fileLayout();
  if (length < sizeof(nubo::tabledef)) return layoutStatus::badDescription;
  // Work on an aligned copy: the definition is read in place through its
  // own accessors.
  out.definition.assign(reinterpret_cast<const char*>(data), length);
  const auto* def = reinterpret_cast<const nubo::tabledef*>(out.definition.data());
  if (def->checkDefinition(length) != nubo::definitionCheck::ok)
    return layoutStatus::badDescription;
  // Drops the bytes behind the definition. Changing the string can invalidate pointers into it, so
  // def is taken again afterwards.
  out.definition.resize(def->definitionLength());
  def = reinterpret_cast<const nubo::tabledef*>(out.definition.data());
  if (def->fieldCount == 0) return layoutStatus::badRecordLength;
  if (def->keyCount > maxKeys) return layoutStatus::tooManyKeys;

  out.pageSize = def->pageSize;
  out.fileFlags = def->flags;
  out.variableRecords = (def->flags & nubo::tableFlagVariableLength) != 0;
  std::vector<std::uint32_t> offsets;
  std::uint32_t span = 0, fullLength = 0;
  bool anyVariable = false;
  for (int i = 0; i < def->fieldCount; ++i) {
    const nubo::fielddef* f = def->fieldDef(i);
    if (f->len == 0) return layoutStatus::badRecordLength;
    // Indexed by field number, so that a key segment can look up where its field begins.
    offsets.push_back(span);
    fieldSlot slot;
    slot.length = f->len;
    slot.type = f->type;
    slot.offset = span;
    slot.prefixBytes = static_cast<std::uint8_t>(f->varLenBytes());
    // Relies on the variable type codes lying between these two ends.
    if (f->type >= nubo::ft_myvarchar && f->type <= nubo::ft_mywvarbinary) anyVariable = true;
    if (nubo::isBlobType(f->type)) out.hasBlobs = true;
    out.fields.push_back(slot);
    span += f->len;
    fullLength += f->len + static_cast<std::uint32_t>(f->varLenBytes());
  }
  // Segment offsets have 16 bits; this limit keeps the cast in the key loop below from cutting
  // them.
  if (span > 0xFFFFu) return layoutStatus::badRecordLength;
  // Variable fields are stored squeezed only when the file lacks the variable-length flag.
  // checkRecord then has to expand each record before its offsets apply.
  out.packedFormat = anyVariable && !out.variableRecords;
  out.unpackedLength = span;
  // The definition's own fixed length comes first. Only when it is 0 is the sum used, capped at
  // 65535 to fit the 16-bit field.
  out.recordLength = static_cast<std::uint16_t>(
      def->fixedRecordLen ? def->fixedRecordLen : std::min<std::uint32_t>(fullLength, 0xFFFF));

  const bool explicitNumbers = (def->flags & nubo::tableFlagExplicitKeyNumbers) != 0;
  std::uint32_t keyedSpan = 0;
  for (int k = 0; k < def->keyCount; ++k) {
    const nubo::keydef* kd = def->keyDef(k);
    keyDescription key;
    const int count = kd->validSegmentCount();
    for (int s = 0; s < count; ++s) {
      const nubo::fielddef* f = def->segmentField(*kd, s);
      // The segment names no field of the definition.
      if (!f) return layoutStatus::badKeyPosition;
      keySegmentSpec seg;
      seg.offset = static_cast<std::uint16_t>(offsets[kd->segments[s].fieldNum]);
      seg.length = f->len;
      seg.keyLength = f->keylen;
      seg.type = f->type;
      // A multi-segment key cannot count up by itself: its auto-increment
      // part is an ordinary integer.
      if (seg.type == nubo::ft_autoinc && count > 1) seg.type = nubo::ft_integer;
      seg.flags = kd->segments[s].flags;
      seg.nullValue = f->nullValue;
      // keyImage uses the field number to find a blob's value, which does not lie in the record
      // itself.
      seg.field = kd->segments[s].fieldNum;
      key.segments.push_back(seg);
      // The furthest end of a key segment: segments at 4 with length 2 and at 10 with length 4
      // give 14. It becomes the minimum length of variable records.
      keyedSpan = std::max<std::uint32_t>(keyedSpan, seg.offset + seg.length);
    }
    const std::int16_t status = finishKey(key, span);
    if (status) return status;
    key.number = static_cast<std::uint8_t>(explicitNumbers ? kd->keyNumber : k);
    if (key.number > 127) return layoutStatus::badKeyNumber;
    key.indexId = out.nextIndexId++;
    out.keys.push_back(std::move(key));
  }
  if (!numbersAreUnique(out.keys)) return layoutStatus::badKeyNumber;
  // Records with a variable tail need only their fixed part up to the keys;
  // the others are whole.
  out.minimumLength = out.variableRecords ? keyedSpan : span;
  return layoutStatus::ok;
}

// Reads the first key in data as a candidate for a file that already has a layout. The layout is
// const here, so adding the key and advancing nextIndexId are left to the caller.
std::int16_t keyFromSpec(const std::uint8_t* data, std::size_t length, int number,
                         const fileLayout& layout, keyDescription& out) {
  const std::size_t count = length / sizeof(nubo::keySpec);
  if (count == 0) return layoutStatus::badDescription;
  std::vector<nubo::keySpec> specs(count);
  std::memcpy(specs.data(), data, count * sizeof(nubo::keySpec));
  std::size_t used = 0;
  // In a file of variable records the key may reach to the larger of the two lengths; in others it
  // must end within the unpacked record.
  const std::uint32_t span =
      layout.variableRecords ? std::max<std::uint32_t>(layout.minimumLength, layout.recordLength)
                             : layout.unpackedLength;
  const std::int16_t status = readSpecKey(specs.data(), count, used, span, out);
  if (status) return status;
  // A negative number asks for the lowest free one: with keys 0, 1 and 3 it becomes 2.
  if (number < 0) {
    number = 0;
    while (layout.key(number)) ++number;
  }
  // Catches both a requested number that is taken and a free one found beyond the range.
  if (number > 127 || layout.key(number)) return layoutStatus::badKeyNumber;
  if (layout.keys.size() >= maxKeys) return layoutStatus::tooManyKeys;
  out.number = static_cast<std::uint8_t>(number);
  out.indexId = layout.nextIndexId;
  return layoutStatus::ok;
}

// Writes the form layoutFromSpec reads: a head, then one spec per segment.
void describeAsSpec(const fileLayout& layout, std::uint32_t recordCount, std::string& out) {
  out.clear();
  nubo::fileSpec head;
  // The structures are copied out byte for byte, so fields not set below must be zero rather than
  // leftover memory.
  std::memset(&head, 0, sizeof head);
  head.recLen = layout.recordLength;
  head.pageSize = layout.pageSize;
  head.indexCount = static_cast<std::uint16_t>(layout.keys.size());
  std::memcpy(head.m_reserved1, &recordCount, 4);  // the record count at byte 6
  head.flags = layout.fileFlags;
  out.append(reinterpret_cast<const char*>(&head), sizeof head);
  for (const auto& key : layout.keys) {
    for (std::size_t i = 0; i < key.segments.size(); ++i) {
      const keySegmentSpec& s = key.segments[i];
      nubo::keySpec spec;
      std::memset(&spec, 0, sizeof spec);
      // Back to a position counted from 1: offset 0 becomes 1.
      spec.keyPos = static_cast<std::uint16_t>(s.offset + 1);
      spec.keyLen = s.length;
      // With the extended flag set, specType takes s.type as it stands, so the type does not
      // depend on the binary flag.
      spec.flags = static_cast<std::uint16_t>(s.flags | nubo::keyFlagExtendedType);
      // Set on every segment but the last; its absence is what ends a key in readSpecKey.
      if (i + 1 < key.segments.size()) spec.flags |= nubo::keyFlagSegmented;
      else spec.flags &= static_cast<std::uint16_t>(~nubo::keyFlagSegmented);
      spec.extendedType = s.type;
      spec.nullValue = s.nullValue;
      spec.keyNumber = key.number;
      out.append(reinterpret_cast<const char*>(&spec), sizeof spec);
    }
  }
}

// Values carry no tags, so their order and widths must match deserialiseLayout. A change in either
// needs a new format number. Field offsets and key image lengths are not written, as the reader
// works them out.
void serialiseLayout(const fileLayout& l, std::string& o) {
  put8(o, 3);  // format of this description
  put16(o, l.recordLength);
  put16(o, l.pageSize);
  put16(o, l.fileFlags);
  put8(o, l.variableRecords);
  put8(o, l.packedFormat);
  put8(o, l.hasBlobs);
  put32(o, l.unpackedLength);
  put32(o, l.minimumLength);
  put16(o, static_cast<std::uint16_t>(l.fields.size()));
  for (const auto& f : l.fields) {
    put16(o, f.length);
    put8(o, f.prefixBytes);
    put8(o, f.type);
  }
  put32(o, static_cast<std::uint32_t>(l.definition.size()));
  o += l.definition;
  put16(o, l.nextIndexId);
  put16(o, static_cast<std::uint16_t>(l.keys.size()));
  for (const auto& k : l.keys) {
    put8(o, k.number);
    put16(o, k.indexId);
    put16(o, static_cast<std::uint16_t>(k.segments.size()));
    for (const auto& s : k.segments) {
      put16(o, s.offset);
      put16(o, s.length);
      put16(o, s.keyLength);
      put8(o, s.type);
      put16(o, s.flags);
      put8(o, s.nullValue);
      // A negative field number passes through unsigned form: -1 is written as 65535 and read back
      // as -1.
      put16(o, static_cast<std::uint16_t>(s.field));
    }
  }
}

// Leaves p behind the layout when it returns true. Format 1 lacks hasBlobs and the segments' field
// numbers, and formats 1 and 2 lack the field types; those members keep their defaults. On false,
// p may have moved and l may be partly filled.
bool deserialiseLayout(const char*& p, const char* end, fileLayout& l) {
  l = fileLayout();
  reader r{p, end};
  const std::uint32_t format = r.get(1);
  if (format < 1 || format > 3) return false;
  l.recordLength = static_cast<std::uint16_t>(r.get(2));
  l.pageSize = static_cast<std::uint16_t>(r.get(2));
  l.fileFlags = static_cast<std::uint16_t>(r.get(2));
  l.variableRecords = r.get(1) != 0;
  l.packedFormat = r.get(1) != 0;
  if (format >= 2) l.hasBlobs = r.get(1) != 0;
  l.unpackedLength = r.get(4);
  l.minimumLength = r.get(4);
  // r.ok in the condition stops the loop at the first short read, however large the count was.
  for (std::uint32_t n = r.get(2); r.ok && n > 0; --n) {
    fieldSlot f;
    f.length = static_cast<std::uint16_t>(r.get(2));
    f.prefixBytes = static_cast<std::uint8_t>(r.get(1));
    if (format >= 3) f.type = static_cast<std::uint8_t>(r.get(1));
    // Fields follow one another without gaps: lengths 4, 10 and 2 give offsets 0, 4 and 14.
    f.offset = l.fields.empty() ? 0 : l.fields.back().offset + l.fields.back().length;
    l.fields.push_back(f);
  }
  const std::uint32_t definitionLength = r.get(4);
  // Checked before assign, which would otherwise read beyond end.
  if (!r.ok || static_cast<std::uint32_t>(end - p) < definitionLength) return false;
  l.definition.assign(p, definitionLength);
  p += definitionLength;
  l.nextIndexId = static_cast<std::uint16_t>(r.get(2));
  for (std::uint32_t n = r.get(2); r.ok && n > 0; --n) {
    keyDescription k;
    k.number = static_cast<std::uint8_t>(r.get(1));
    k.indexId = static_cast<std::uint16_t>(r.get(2));
    for (std::uint32_t m = r.get(2); r.ok && m > 0; --m) {
      keySegmentSpec s;
      s.offset = static_cast<std::uint16_t>(r.get(2));
      s.length = static_cast<std::uint16_t>(r.get(2));
      s.keyLength = static_cast<std::uint16_t>(r.get(2));
      s.type = static_cast<std::uint8_t>(r.get(1));
      s.flags = static_cast<std::uint16_t>(r.get(2));
      s.nullValue = static_cast<std::uint8_t>(r.get(1));
      if (format >= 2) s.field = static_cast<std::int16_t>(r.get(2));
      k.segments.push_back(s);
    }
    // Rebuilt with the same sum finishKey makes.
    for (const auto& s : k.segments) k.imageLength += keyPartSize(s);
    l.keys.push_back(std::move(k));
  }
  return r.ok;
}

// On 0, unpacked points either at data or into scratch, so it is valid only while that buffer is
// unchanged. 22 means the data is too short or a field claims more than it can hold. storedLength
// is how much of data belongs to the record.
std::int16_t checkRecord(const fileLayout& l, const std::uint8_t* data, std::size_t length,
                         std::string& scratch, const std::uint8_t*& unpacked,
                         std::size_t& storedLength) {
  if (!l.packedFormat) {
    if (length < l.minimumLength) return 22;
    unpacked = data;
    // A fixed-length record is exactly its length; anything the caller's
    // buffer holds beyond it is not part of the record.
    storedLength = l.variableRecords ? length : l.unpackedLength;
    return 0;
  }
  // Expand each squeezed field to its full length; the bytes behind a
  // field's used length are zero in the unpacked form.
  scratch.assign(l.unpackedLength, '\0');
  // in counts bytes of the squeezed record and outAt those of the unpacked one. A field of length
  // 11 with prefix 1 holding "abc" takes 4 bytes from data but moves outAt by 11, leaving 7 zero
  // bytes.
  std::size_t in = 0, outAt = 0;
  for (const auto& f : l.fields) {
    std::size_t used = f.length;
    if (f.prefixBytes) {
      // in never exceeds length, so the subtraction cannot wrap; the prefix must be there before
      // it is read.
      if (length - in < f.prefixBytes) return 22;
      const std::size_t count = f.prefixBytes == 1 ? data[in] : (data[in] | (data[in + 1] << 8));
      // The prefix is part of the field's length: a field of 11 with a 1-byte prefix accepts
      // counts up to 10.
      if (count > std::size_t(f.length) - f.prefixBytes) return 22;
      used = f.prefixBytes + count;
    }
    if (length - in < used) return 22;
    std::memcpy(&scratch[outAt], data + in, used);
    in += used;
    outAt += f.length;
  }
  unpacked = reinterpret_cast<const std::uint8_t*>(scratch.data());
  storedLength = in;
  return 0;
}

// Gives field numbers, the same ones keyImage passes to blobs->find.
std::vector<std::uint16_t> blobFieldsOf(const fileLayout& l) {
  std::vector<std::uint16_t> fields;
  for (std::size_t i = 0; i < l.fields.size(); ++i)
    if (nubo::isBlobType(l.fields[i].type)) fields.push_back(static_cast<std::uint16_t>(i));
  return fields;
}

// Works on the stored image, so in packed form it must step through the fields to find where each
// begins. The length bytes of a blob field are kept; in a field of length 10 at 20, bytes 22 to 29
// become zero.
void clearBlobAddresses(const fileLayout& l, char* image, std::size_t length) {
  if (!l.hasBlobs) return;
  constexpr std::size_t addressBytes = 8;  // behind the value's length bytes
  std::size_t at = 0;  // where the field begins in the stored image
  for (const auto& f : l.fields) {
    const std::size_t begin = l.packedFormat ? at : f.offset;
    std::size_t used = f.length;
    if (l.packedFormat && f.prefixBytes) {
      // min keeps the difference from wrapping when begin lies beyond the image. Without this
      // field's length the later ones cannot be located, so the walk ends.
      if (length - std::min(length, begin) < f.prefixBytes) return;
      const auto* p = reinterpret_cast<const std::uint8_t*>(image + begin);
      used = f.prefixBytes + (f.prefixBytes == 1 ? p[0] : (p[0] | (p[1] << 8)));
    }
    if (nubo::isBlobType(f.type) && f.length >= addressBytes && begin + f.length <= length)
      std::memset(image + begin + f.length - addressBytes, 0, addressBytes);
    at = begin + used;
  }
}

// Joins the key's parts in segment order. A blob segment takes its bytes from blobs; when none are
// found, appendKeyPart gets a null pointer and size 0.
void keyImage(const keyDescription& key, const std::uint8_t* unpacked, std::string& image,
              const blobRow* blobs) {
  image.clear();
  for (const auto& s : key.segments) {
    if (nubo::isBlobType(s.type)) {
      const blobValue* v = (blobs && s.field >= 0) ? blobs->find(static_cast<std::uint16_t>(s.field)) : nullptr;
      appendKeyPart(s, unpacked + s.offset, image, v ? v->data : nullptr, v ? v->size : 0);
    } else {
      appendKeyPart(s, unpacked + s.offset, image);
    }
  }
}

// Tells whether keyImage would look for blob values to build this key.
bool keyReadsBlobs(const keyDescription& key) {
  for (const auto& s : key.segments)
    if (nubo::isBlobType(s.type)) return true;
  return false;
}

// Expects an image made by keyImage for the same key. With the manual flag one null segment is
// enough; with only the null-key flag all must be null. For two segments of which one is null, the
// first rule gives true and the second false. If both flags are set, the manual rule applies.
bool keyIsNull(const keyDescription& key, const std::uint8_t* image) {
  const std::uint16_t flags = key.flags();
  if (!(flags & (nubo::keyFlagNullKey | nubo::keyFlagManual))) return false;
  const bool any = (flags & nubo::keyFlagManual) != 0;
  bool all = true;
  for (const auto& s : key.segments) {
    const bool isNull = isNullPart(s, image);
    if (any && isNull) return true;
    all = all && isNull;
    image += keyPartSize(s);
  }
  return !any && all;
}

// Reads a key image, not a record, and turns each part into the form whose bytes sort in the order
// of its type. compareFixed uses the same encoding for the terms of an extended read.
void normaliseKey(const keyDescription& key, const std::uint8_t* image, std::string& out) {
  out.clear();
  for (const auto& s : key.segments) {
    appendNormalised(s, image, out);
    image += keyPartSize(s);
  }
}

}  // namespace qlm::db::engine::core
