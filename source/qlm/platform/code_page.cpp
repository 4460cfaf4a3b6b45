/*
 * Converts text between code pages and answers questions about their characters. The converters
 * fill a request and pass it to convert(), which works by hand when both ends are UTF-8, UTF-16LE
 * or UTF-32LE and otherwise drives an iconv descriptor cached per thread. Both paths write through
 * a sink, so a measuring call runs the same conversion as a real one. Code page aliases must be
 * resolved before a request is built, because the code below compares plain numbers. The remaining
 * functions find character boundaries from lead bytes and classify characters by fixed ranges,
 * without converting anything.
 */
#include "qlm/platform/code_page.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <vector>

#ifndef QLM_ANSI_CODEPAGE
// Applies when the build sets no value of its own; the alias code pages resolve to this number.
#define QLM_ANSI_CODEPAGE 932
#endif

namespace qlm::platform {

namespace {

// The wide functions hand wchar_t buffers to the converter as CP_UTF32LE bytes, which needs four
// bytes per element.
static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 here");

// Links a code page number to the name given to iconv_open. A number missing from the table has no
// name, and so no iconv conversion.
struct codePageName {
  unsigned codePage;
  const char* name;
};

// Every code page of the character-set table, and the common others.
const codePageName codePageNames[] = {
    {437, "CP437"},          {850, "CP850"},           {852, "CP852"},
    {866, "CP866"},          {874, "CP874"},           {932, "CP932"},
    {936, "CP936"},          {949, "CP949"},           {950, "CP950"},
    {1200, "UTF-16LE"},      {1201, "UTF-16BE"},       {1250, "CP1250"},
    {1251, "CP1251"},        {1252, "CP1252"},         {1253, "CP1253"},
    {1254, "CP1254"},        {1255, "CP1255"},         {1256, "CP1256"},
    {1257, "CP1257"},        {1258, "CP1258"},         {10000, "MACINTOSH"},
    {12000, "UTF-32LE"},     {12001, "UTF-32BE"},      {20107, "SEN_850200_B"},
    {20127, "ANSI_X3.4-1968"}, {20866, "KOI8-R"},      {20932, "EUC-JP"},
    {21866, "KOI8-U"},       {28591, "ISO-8859-1"},    {28592, "ISO-8859-2"},
    {28593, "ISO-8859-3"},   {28594, "ISO-8859-4"},    {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},   {28597, "ISO-8859-7"},    {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"},   {28605, "ISO-8859-15"},   {50220, "ISO-2022-JP"},
    {51932, "EUC-JP-MS"},    {51949, "EUC-KR"},        {54936, "GB18030"},
    {65001, "UTF-8"},
};

// The Unicode forms converted by hand: they are the common case (names and
// UTF-16 fields) and need no descriptor.
enum class unicodeForm { none, utf8, utf16le, utf32le };

// Expects a resolved number. The big-endian forms yield none, which sends them through iconv.
unicodeForm formOf(unsigned codePage) {
  switch (codePage) {
    case CP_UTF8:
      return unicodeForm::utf8;
    case CP_UTF16LE:
      return unicodeForm::utf16le;
    case CP_UTF32LE:
      return unicodeForm::utf32le;
    default:
      return unicodeForm::none;
  }
}

// Wider than formOf(): it also accepts the big-endian forms, whose characters can still be stepped
// over by unit size when iconv stops.
bool isUnicodeCodePage(unsigned codePage) {
  return codePage == CP_UTF8 || codePage == CP_UTF16LE || codePage == CP_UTF16BE ||
         codePage == CP_UTF32LE || codePage == 12001;
}

// Bytes per code unit, not per character: UTF-8 and the double-byte pages give 1.
std::size_t unitSize(unsigned codePage) {
  if (codePage == CP_UTF16LE || codePage == CP_UTF16BE) return 2;
  if (codePage == CP_UTF32LE || codePage == 12001) return 4;
  return 1;
}

constexpr char32_t replacementCharacter = 0xFFFD;

// Decodes one character; returns the bytes it took (at least 1 while bytes
// remain) and sets valid.
std::size_t decode(unicodeForm form, const unsigned char* p, std::size_t left, char32_t& c,
                   bool& valid) {
  // When valid comes back false, c may be untouched or half built, so callers must test valid
  // before using it.
  valid = true;
  switch (form) {
    case unicodeForm::utf32le: {
      // A tail shorter than one unit is taken whole, which ends the caller's loop.
      if (left < 4) {
        valid = false;
        return left;
      }
      c = static_cast<char32_t>(p[0]) | (static_cast<char32_t>(p[1]) << 8) |
          (static_cast<char32_t>(p[2]) << 16) | (static_cast<char32_t>(p[3]) << 24);
      // Surrogates and values above 0x10FFFF are not characters. All four bytes are still
      // consumed, keeping the next read aligned.
      if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) valid = false;
      return 4;
    }
    case unicodeForm::utf16le: {
      if (left < 2) {
        valid = false;
        return left;
      }
      const char32_t u = static_cast<char32_t>(p[0]) | (static_cast<char32_t>(p[1]) << 8);
      if (u < 0xD800 || u > 0xDFFF) {
        c = u;
        return 2;
      }
      // A high surrogate needs a low one right behind it, so four bytes must remain before p[2]
      // and p[3] are read.
      if (u <= 0xDBFF && left >= 4) {
        const char32_t low = static_cast<char32_t>(p[2]) | (static_cast<char32_t>(p[3]) << 8);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // For D83D DE00: 0x3D shifted by 10 is 0xF400, plus 0x200 and 0x10000 gives 0x1F600.
          c = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
          return 4;
        }
      }
      // An unpaired surrogate consumes just its own unit, so the unit after it is decoded in its
      // own right.
      valid = false;
      return 2;
    }
    case unicodeForm::utf8: {
      const unsigned char b = p[0];
      if (b < 0x80) {
        c = b;
        return 1;
      }
      std::size_t n;
      char32_t min;
      // The lead byte's high bits give the length and its low bits start the value. min is the
      // smallest value that needs this length.
      if ((b & 0xE0) == 0xC0) {
        n = 2;
        c = b & 0x1F;
        min = 0x80;
      } else if ((b & 0xF0) == 0xE0) {
        n = 3;
        c = b & 0x0F;
        min = 0x800;
      } else if ((b & 0xF8) == 0xF0) {
        n = 4;
        c = b & 0x07;
        min = 0x10000;
      } else {
        // A continuation byte in lead position, or a byte from 0xF8 up.
        valid = false;
        return 1;
      }
      // One byte is consumed, not the whole tail: E3 81 at the end of the input counts as two
      // broken characters.
      if (left < n) {
        valid = false;
        return 1;
      }
      for (std::size_t i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) {
          valid = false;
          return 1;
        }
        // Each continuation byte adds six bits: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
        c = (c << 6) | (p[i] & 0x3F);
      }
      // Rejects overlong forms as well: C0 80 would yield 0, which is below the two-byte minimum
      // of 0x80.
      if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        valid = false;
        return 1;
      }
      return n;
    }
    case unicodeForm::none:
      break;
  }
  valid = false;
  return 1;
}

// Returns the number of bytes written. out must have room for four, and c must already be a valid
// character, since neither is checked here.
std::size_t encode(unicodeForm form, char32_t c, unsigned char* out) {
  switch (form) {
    case unicodeForm::utf32le:
      out[0] = static_cast<unsigned char>(c);
      out[1] = static_cast<unsigned char>(c >> 8);
      out[2] = static_cast<unsigned char>(c >> 16);
      out[3] = static_cast<unsigned char>(c >> 24);
      return 4;
    case unicodeForm::utf16le:
      if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(c);
        out[1] = static_cast<unsigned char>(c >> 8);
        return 2;
      } else {
        // The reverse of the pairing in decode(): 0x1F600 leaves 0xF600, whose upper bits give
        // D83D and whose low ten bits give DE00.
        const char32_t v = c - 0x10000;
        const char32_t high = 0xD800 + (v >> 10);
        const char32_t low = 0xDC00 + (v & 0x3FF);
        out[0] = static_cast<unsigned char>(high);
        out[1] = static_cast<unsigned char>(high >> 8);
        out[2] = static_cast<unsigned char>(low);
        out[3] = static_cast<unsigned char>(low >> 8);
        return 4;
      }
    case unicodeForm::utf8:
      if (c < 0x80) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
      }
      if (c < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        out[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 2;
      }
      if (c < 0x10000) {
        out[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        out[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        return 3;
      }
      out[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
      out[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
      out[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
      return 4;
    case unicodeForm::none:
      break;
  }
  return 0;
}

// convertCounted() folds every status but ok into a return of 0, while convertPrefix() keeps the
// progress made.
enum class outcome { ok, overflow, invalid, unsupported };

// One conversion job, sized in bytes throughout. Both code pages must be resolved already, and src
// must stay readable for the whole call.
struct request {
  unsigned from;
  unsigned to;
  const unsigned char* src;
  std::size_t srcBytes;
  unsigned char* dst;  // null: only measure
  std::size_t dstBytes;
  bool strict;                         // invalid input fails the call
  const char* defaultChar = nullptr;   // for characters the target lacks
  bool* usedDefaultChar = nullptr;
};

// Both counts are bytes. When a character is rejected or does not fit, read stops before it.
struct result {
  outcome status;
  std::size_t read;
  std::size_t written;
};

// Where converted bytes go: the caller's buffer, or a scratch window that
// is only counted when the call asks for the size it needs.
class sink {
 public:
  // A null destination alone selects measuring, so a real write with no capacity needs a non-null
  // pointer.
  explicit sink(const request& r) : measuring_(r.dst == nullptr) {
    if (measuring_) {
      start_ = scratch_;
      left_ = sizeof scratch_;
    } else {
      start_ = r.dst;
      left_ = r.dstBytes;
    }
    out_ = reinterpret_cast<char*>(start_);
  }
  // Handed out by reference so that iconv advances the sink's own position and remaining space.
  char*& out() { return out_; }
  std::size_t& left() { return left_; }
  bool measuring() const { return measuring_; }
  // Makes room after the window filled; false when writing for real.
  bool recycle() {
    // The window's bytes are added to the count before the position rewinds; otherwise written()
    // would lose them.
    if (!measuring_) return false;
    counted_ += static_cast<std::size_t>(reinterpret_cast<unsigned char*>(out_) - start_);
    out_ = reinterpret_cast<char*>(start_);
    left_ = sizeof scratch_;
    return true;
  }
  // Writes all n bytes or none, so a character is not split at the end of the caller's buffer.
  bool put(const void* bytes, std::size_t n) {
    if (n > left_ && !recycle()) return false;
    std::memcpy(out_, bytes, n);
    out_ += n;
    left_ -= n;
    return true;
  }
  std::size_t written() const {
    return counted_ + static_cast<std::size_t>(reinterpret_cast<unsigned char*>(out_) - start_);
  }

 private:
  bool measuring_;
  unsigned char scratch_[512];
  unsigned char* start_;
  char* out_;
  std::size_t left_;
  // Bytes from windows already recycled; stays 0 when writing for real.
  std::size_t counted_ = 0;
};

result convertByHand(const request& r, unicodeForm from, unicodeForm to) {
  sink out(r);
  std::size_t read = 0;
  // Ends because decode() consumes at least one byte while input remains.
  while (read < r.srcBytes) {
    char32_t c = 0;
    bool valid = true;
    const std::size_t n = decode(from, r.src + read, r.srcBytes - read, c, valid);
    if (!valid) {
      if (r.strict) return {outcome::invalid, read, out.written()};
      c = replacementCharacter;
    }
    unsigned char bytes[4];
    const std::size_t k = encode(to, c, bytes);
    // read moves on after the bytes are stored, so on overflow both counts describe the same whole
    // characters.
    if (!out.put(bytes, k)) return {outcome::overflow, read, out.written()};
    read += n;
  }
  return {outcome::ok, read, out.written()};
}

// --- iconv descriptors, one set per thread --------------------------------

class descriptorCache {
 public:
  // Runs at thread exit. Pairs that failed to open are cached too and hold no descriptor to close.
  ~descriptorCache() {
    for (const entry& e : entries_)
      if (e.cd != invalid()) iconv_close(e.cd);
  }
  // The descriptor for a pair of code pages, reset to its initial state;
  // invalid() when iconv cannot convert between them.
  iconv_t get(unsigned from, unsigned to) {
    // A pair that failed before is found here as well, so iconv_open is not tried again for it.
    for (const entry& e : entries_)
      if (e.from == from && e.to == to) return reset(e.cd);
    const char* fromName = iconvName(from);
    const char* toName = iconvName(to);
    // iconv_open takes the target name first.
    iconv_t cd = (fromName && toName) ? iconv_open(toName, fromName) : invalid();
    entries_.push_back(entry{from, to, cd});
    return reset(cd);
  }
  static iconv_t invalid() { return reinterpret_cast<iconv_t>(-1); }

 private:
  struct entry {
    unsigned from;
    unsigned to;
    iconv_t cd;
  };
  // An earlier conversion may have stopped in the middle of a shift sequence; the call without
  // input clears that state. The failed value must not reach iconv.
  static iconv_t reset(iconv_t cd) {
    if (cd != invalid()) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
  }
  std::vector<entry> entries_;
};

// A descriptor carries conversion state, so giving each thread its own set avoids both locking and
// mixed state.
thread_local descriptorCache descriptors;

// Bytes of the source character that iconv could not take, when the
// source is a Unicode form; sets valid when the character itself is sound
// (so the target lacks it rather than the input being broken).
std::size_t unicodeSourceCharacter(unsigned from, const unsigned char* p, std::size_t left,
                                   bool& valid) {
  char32_t c = 0;
  const unicodeForm form = formOf(from);
  if (form != unicodeForm::none) return decode(form, p, left, c, valid);
  valid = true;  // the big-endian forms: iconv found the character unmappable
  const std::size_t n = unitSize(from);
  return left < n ? left : n;
}

// Writes what takes the place of a character that could not be converted. lacksCharacter tells a
// sound character the target lacks from broken input. Returns false when the output is full.
bool putReplacement(sink& out, const request& r, iconv_t cd, bool lacksCharacter) {
  const unicodeForm to = formOf(r.to);
  if (to != unicodeForm::none) {
    unsigned char bytes[4];
    return out.put(bytes, encode(to, replacementCharacter, bytes));
  }
  // Back to the initial shift state before writing the default character.
  while (iconv(cd, nullptr, nullptr, &out.out(), &out.left()) == static_cast<size_t>(-1)) {
    if (errno != E2BIG || !out.recycle()) return false;
  }
  const char* fill = r.defaultChar && r.defaultChar[0] ? r.defaultChar : "?";
  // Broken input gets the same fill but does not set the flag.
  if (lacksCharacter && r.usedDefaultChar) *r.usedDefaultChar = true;
  return out.put(fill, std::strlen(fill));
}

// Runs iconv until the input is used up, stepping in whenever it stops: for a full window, for a
// character to replace, or for the final flush.
result convertWithIconv(const request& r) {
  iconv_t cd = descriptors.get(r.from, r.to);
  if (cd == descriptorCache::invalid()) return {outcome::unsupported, 0, 0};
  sink out(r);
  // iconv's signature wants a non-const pointer although the source bytes are not modified.
  char* in = const_cast<char*>(reinterpret_cast<const char*>(r.src));
  std::size_t inLeft = r.srcBytes;
  auto readSoFar = [&] { return r.srcBytes - inLeft; };
  for (;;) {
    // With no input left, null arguments turn this call into a flush of the shift state. That
    // happens when the last character was replaced, or when a flush had to wait for a fresh
    // window.
    const std::size_t rc = iconv(cd, inLeft ? &in : nullptr, inLeft ? &inLeft : nullptr,
                                 &out.out(), &out.left());
    if (rc != static_cast<std::size_t>(-1)) {
      if (inLeft == 0) {
        // Input done and the shift state flushed (the call above without
        // input) or about to be.
        const std::size_t flush = iconv(cd, nullptr, nullptr, &out.out(), &out.left());
        if (flush != static_cast<std::size_t>(-1)) return {outcome::ok, readSoFar(), out.written()};
        // While measuring, an emptied window lets the call at the top of the loop retry the flush.
        if (errno == E2BIG && out.recycle()) continue;
        return {outcome::overflow, readSoFar(), out.written()};
      }
      continue;
    }
    if (errno == E2BIG) {
      // While measuring, iconv resumes at the same character with an empty window.
      if (out.recycle()) continue;
      // Some of glibc's converters write the first bytes of a character that
      // does not fit before they give up on it: clear them, so that only
      // whole characters stand in the capacity.
      const std::size_t written = out.written();
      // Limits the clearing to the buffer: with 10 bytes of capacity and 9 written, one byte is
      // cleared.
      const std::size_t tail = r.dstBytes - written;
      std::memset(r.dst + written, 0, tail < 4 ? tail : 4);
      return {outcome::overflow, readSoFar(), written};
    }
    // EILSEQ or EINVAL: a character that is broken or that the target lacks.
    const unsigned char* at = reinterpret_cast<const unsigned char*>(in);
    // These defaults serve non-Unicode sources: one byte is skipped and the character counts as
    // broken, since iconv's error does not tell broken from unmappable.
    std::size_t skip = 1;
    bool sound = false;
    if (isUnicodeCodePage(r.from)) {
      skip = unicodeSourceCharacter(r.from, at, inLeft, sound);
    } else if (errno == EINVAL) {
      skip = inLeft;  // a character cut by the end of the input
    }
    if (!sound && r.strict) return {outcome::invalid, readSoFar(), out.written()};
    // The step must be at least one byte or the loop would stall, and at most inLeft or the
    // subtraction would wrap.
    if (skip == 0) skip = 1;
    if (skip > inLeft) skip = inLeft;
    if (!putReplacement(out, r, cd, sound)) return {outcome::overflow, readSoFar(), out.written()};
    in += skip;
    inLeft -= skip;
  }
}

result convert(const request& r) {
  const unicodeForm from = formOf(r.from);
  const unicodeForm to = formOf(r.to);
  // Both ends must have a hand-written form; a single one is not enough.
  if (from != unicodeForm::none && to != unicodeForm::none) return convertByHand(r, from, to);
  return convertWithIconv(r);
}

// Bytes of a terminated text, terminator included, read in units of the
// code page.
std::size_t terminatedBytes(const unsigned char* src, std::size_t unit) {
  std::size_t n = 0;
  for (;;) {
    bool zero = true;
    for (std::size_t i = 0; i < unit; ++i)
      if (src[n + i] != 0) zero = false;
    n += unit;
    if (zero) return n;
  }
}

// The Windows-style call over convert(): srcLen in source units (-1:
// terminated), dstCap in target units (0: measure).
int convertCounted(unsigned from, const void* src, int srcLen, std::size_t srcUnit, unsigned to,
                   void* dst, int dstCap, std::size_t dstUnit, bool strict,
                   const char* defaultChar = nullptr, bool* usedDefaultChar = nullptr) {
  // Cleared ahead of the argument check, so the caller gets a defined value on an early return
  // too.
  if (usedDefaultChar) *usedDefaultChar = false;
  // An empty source returns 0, the same value as a failure.
  if (src == nullptr || srcLen == 0 || srcLen < -1 || dstCap < 0 || (dstCap > 0 && !dst))
    return 0;
  // Must come before unitSize() and the request, neither of which knows the aliases.
  from = resolveCodePage(from);
  to = resolveCodePage(to);
  const auto* bytes = static_cast<const unsigned char*>(src);
  request r;
  r.from = from;
  r.to = to;
  r.src = bytes;
  // Uses the wider unit: UTF-16LE text passed as char has a srcUnit of 1, yet its terminator is
  // two zero bytes.
  r.srcBytes = srcLen == -1 ? terminatedBytes(bytes, unitSize(from) > srcUnit ? unitSize(from)
                                                                              : srcUnit)
                            : static_cast<std::size_t>(srcLen) * srcUnit;
  // Dropping the pointer at zero capacity is what switches the sink to measuring.
  r.dst = dstCap ? static_cast<unsigned char*>(dst) : nullptr;
  r.dstBytes = static_cast<std::size_t>(dstCap) * dstUnit;
  r.strict = strict;
  r.defaultChar = defaultChar;
  r.usedDefaultChar = usedDefaultChar;
  const result done = convert(r);
  // A target that is too small also ends here, possibly with part of the text already in it.
  if (done.status != outcome::ok) return 0;
  // Bytes back to target units: 12 bytes of wchar_t return 3. With srcLen -1 the terminator is
  // converted and counted too.
  return static_cast<int>(done.written / dstUnit);
}

}  // namespace

unsigned ansiCodePage() { return QLM_ANSI_CODEPAGE; }

// Three aliases map to the one configured page. Other numbers pass through unchecked, so the
// result need not be a known page.
unsigned resolveCodePage(unsigned codePage) {
  if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP)
    return ansiCodePage();
  return codePage;
}

// Resolves aliases itself, so callers may pass either kind of number. Returns null for a page
// outside the table.
const char* iconvName(unsigned codePage) {
  codePage = resolveCodePage(codePage);
  for (const codePageName& entry : codePageNames)
    if (entry.codePage == codePage) return entry.name;
  return nullptr;
}

// Being in the table is not enough: unless the page is converted by hand, iconv must also open it
// towards UTF-32LE. That attempt leaves its descriptor in this thread's cache.
bool isValidCodePage(unsigned codePage) {
  if (iconvName(codePage) == nullptr) return false;
  const unsigned resolved = resolveCodePage(codePage);
  if (formOf(resolved) != unicodeForm::none) return true;
  return descriptors.get(resolved, CP_UTF32LE) != descriptorCache::invalid();
}

// srcLen counts bytes and dstCap counts wide characters. Without MB_ERR_INVALID_CHARS, broken
// input becomes U+FFFD instead of failing the call.
int multiByteToWideChar(unsigned codePage, unsigned flags, const char* src, int srcLen,
                        wchar_t* dst, int dstCap) {
  return convertCounted(codePage, src, srcLen, 1, CP_UTF32LE, dst, dstCap, sizeof(wchar_t),
                        (flags & MB_ERR_INVALID_CHARS) != 0);
}

// Characters the target lacks become defaultChar, or "?" when none is given. A UTF-8 target is
// converted by hand, so it uses neither and leaves the flag false.
int wideCharToMultiByte(unsigned codePage, unsigned flags, const wchar_t* src, int srcLen,
                        char* dst, int dstCap, const char* defaultChar, bool* usedDefaultChar) {
  return convertCounted(CP_UTF32LE, src, srcLen, sizeof(wchar_t), codePage, dst, dstCap, 1,
                        (flags & WC_ERR_INVALID_CHARS) != 0, defaultChar, usedDefaultChar);
}

// The result counts UTF-16 units, so a character above 0xFFFF adds two.
int multiByteToUtf16(unsigned codePage, unsigned flags, const char* src, int srcLen,
                     char16_t* dst, int dstCap) {
  return convertCounted(codePage, src, srcLen, 1, CP_UTF16LE, dst, dstCap, sizeof(char16_t),
                        (flags & MB_ERR_INVALID_CHARS) != 0);
}

int utf16ToMultiByte(unsigned codePage, unsigned flags, const char16_t* src, int srcLen,
                     char* dst, int dstCap, const char* defaultChar, bool* usedDefaultChar) {
  return convertCounted(CP_UTF16LE, src, srcLen, sizeof(char16_t), codePage, dst, dstCap, 1,
                        (flags & WC_ERR_INVALID_CHARS) != 0, defaultChar, usedDefaultChar);
}

// Not strict: an unpaired surrogate becomes U+FFFD and the call still succeeds.
int utf16ToWide(const char16_t* src, int srcLen, wchar_t* dst, int dstCap) {
  return convertCounted(CP_UTF16LE, src, srcLen, sizeof(char16_t), CP_UTF32LE, dst, dstCap,
                        sizeof(wchar_t), false);
}

// The target can need more units than the source has, since characters above 0xFFFF take two.
int wideToUtf16(const wchar_t* src, int srcLen, char16_t* dst, int dstCap) {
  return convertCounted(CP_UTF32LE, src, srcLen, sizeof(wchar_t), CP_UTF16LE, dst, dstCap,
                        sizeof(char16_t), false);
}

// Converts as much as fits and reports how far it got, in bytes on both sides. No terminator is
// looked for, and unconvertible characters are replaced rather than failing the call.
conversionResult convertPrefix(unsigned fromCodePage, const void* src, std::size_t srcBytes,
                               unsigned toCodePage, void* dst, std::size_t dstBytes) {
  if (src == nullptr || srcBytes == 0) return {0, 0, true};
  // Supplies a non-null address to the sink; with dstBytes at 0 nothing is stored in it.
  static unsigned char nowhere;
  request r;
  r.from = resolveCodePage(fromCodePage);
  r.to = resolveCodePage(toCodePage);
  r.src = static_cast<const unsigned char*>(src);
  r.srcBytes = srcBytes;
  // A zero capacity still converts for real (into nothing), never measures.
  r.dst = dst ? static_cast<unsigned char*>(dst) : &nowhere;
  r.dstBytes = dst ? dstBytes : 0;
  r.strict = false;
  const result done = convert(r);
  return {done.read, done.written, done.status == outcome::ok};
}

// --- characters of a code page ---------------------------------------------

bool isLeadByte(unsigned codePage, unsigned char byte) {
  // In page 932 the gap from 0xA0 to 0xDF is left out because half-width katakana are single bytes
  // there. UTF-8 and the EUC pages are handled in characterLength() instead.
  switch (resolveCodePage(codePage)) {
    case 932:
      return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
    case 936:
    case 949:
    case 950:
      return byte >= 0x81 && byte <= 0xFE;
    default:
      return false;
  }
}

// Judges by the first byte alone and does not check the bytes that follow. The result is clipped
// to available, and is at least 1 while any byte remains.
std::size_t characterLength(unsigned codePage, const char* text, std::size_t available) {
  if (available == 0) return 0;
  const auto b = static_cast<unsigned char>(text[0]);
  std::size_t n = 1;
  codePage = resolveCodePage(codePage);
  if (codePage == CP_UTF8) {
    // Tested from the highest lead byte down; a stray continuation byte falls through and counts
    // as 1.
    if (b >= 0xF0) n = 4;
    else if (b >= 0xE0) n = 3;
    else if (b >= 0xC0) n = 2;
  } else if (codePage == 51932 || codePage == 20932) {
    // In EUC-JP, 0x8F introduces a three-byte character and 0x8E a two-byte one.
    if (b == 0x8F) n = 3;
    else if (b == 0x8E || b >= 0xA1) n = 2;
  } else if (isLeadByte(codePage, b)) {
    n = 2;
  } else if (unitSize(codePage) > 1) {
    n = unitSize(codePage);
  }
  return n < available ? n : available;
}

// Finds where a text can be cut without splitting a character. In page 932, the bytes 82 A0 82
// give 2, because the last lead byte has no partner.
std::size_t wholeCharactersLength(unsigned codePage, const char* text, std::size_t length) {
  std::size_t at = 0;
  while (at < length) {
    const std::size_t n = characterLength(codePage, text + at, length - at);
    // characterLength clips at the end: a clipped character is cut.
    std::size_t full = characterLength(codePage, text + at, static_cast<std::size_t>(-1) / 2);
    if (n < full) break;
    at += n;
  }
  return at;
}

// --- character types --------------------------------------------------------

std::uint16_t characterType3(char32_t c) {
  // The first matching range decides, so narrow ranges must stay ahead of the wider ones that
  // contain them.
  auto in = [c](char32_t low, char32_t high) { return c >= low && c <= high; };
  if (c < 0x80) {
    // Digits, spaces and control characters keep this flag alone.
    std::uint16_t flags = C3_HALFWIDTH;
    if (in('A', 'Z') || in('a', 'z')) flags |= C3_ALPHA;
    else if (in(0x21, 0x2F) || in(0x3A, 0x40) || in(0x5B, 0x60) || in(0x7B, 0x7E))
      flags |= C3_SYMBOL;
    return flags;
  }
  if (in(0x0300, 0x036F)) return C3_NONSPACING | C3_DIACRITIC;
  if (in(0x3041, 0x309F)) return C3_HIRAGANA | C3_FULLWIDTH | C3_ALPHA;
  if (in(0x30A0, 0x30FF) || in(0x31F0, 0x31FF)) return C3_KATAKANA | C3_FULLWIDTH | C3_ALPHA;
  if (in(0xFF65, 0xFF9F)) return C3_KATAKANA | C3_HALFWIDTH | C3_ALPHA;
  // 0x3005 to 0x3007 must be caught here, before the symbol range from 0x3000 to 0x303F claims
  // them.
  if (in(0x3400, 0x4DBF) || in(0x4E00, 0x9FFF) || in(0xF900, 0xFAFF) || in(0x20000, 0x3FFFF) ||
      in(0x3005, 0x3007))
    return C3_IDEOGRAPH | C3_FULLWIDTH | C3_ALPHA;
  // Full-width letters and digits are taken out before the symbol range below, which covers them
  // too.
  if (in(0xFF21, 0xFF3A) || in(0xFF41, 0xFF5A) || in(0xFF10, 0xFF19))
    return C3_FULLWIDTH | C3_ALPHA;
  if (in(0xFF01, 0xFF60) || in(0xFFE0, 0xFFE6)) return C3_FULLWIDTH | C3_SYMBOL;
  if (in(0xFFA0, 0xFFDC) || in(0xFFE8, 0xFFEE)) return C3_HALFWIDTH;
  if (in(0x3000, 0x303F) || in(0x3200, 0x33FF)) return C3_FULLWIDTH | C3_SYMBOL;
  if (in(0xAC00, 0xD7AF) || in(0x1100, 0x11FF) || in(0x3130, 0x318F))
    return C3_FULLWIDTH | C3_ALPHA;
  if (in(0x00A1, 0x00BF) || in(0x00D7, 0x00D7) || in(0x00F7, 0x00F7) || in(0x2010, 0x2BFF))
    return C3_SYMBOL;
  // Whatever no range claimed counts as alphabetic.
  return C3_ALPHA;
}

// flags needs one entry per character, and one more for the terminator when length is -1.
bool getStringTypeCtype3(const wchar_t* text, int length, std::uint16_t* flags) {
  if (text == nullptr || flags == nullptr || length < -1) return false;
  const std::size_t n =
      length == -1 ? std::wcslen(text) + 1 : static_cast<std::size_t>(length);
  // A zero character gets 0 here; characterType3() would call it half-width.
  for (std::size_t i = 0; i < n; ++i) flags[i] = text[i] ? characterType3(static_cast<char32_t>(text[i])) : 0;
  return true;
}

}  // namespace qlm::platform
