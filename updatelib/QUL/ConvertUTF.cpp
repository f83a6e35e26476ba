/*
 * Converts text between UTF-8, UTF-16 and UTF-32 through one shared loop. Each public conversion
 * hands that loop a reader, which turns source units into one code point, and a writer, which
 * checks the code point and stores it in the target form. A reader that stops leaves the source
 * where the character began, and the loop rewinds the source when a writer refuses, so no
 * character is left half consumed. The two legality checks at the end work on raw UTF-8 bytes
 * without the loop.
 */
#include "updatelib/QUL/ConvertUTF.h"

#include <cstring>
#include <string_view>

#include "platform/codec/Utf8.h"

namespace {

constexpr UTF32 kReplacementChar = 0xFFFD;
constexpr UTF32 kMaxBmp = 0xFFFF;
constexpr UTF32 kMaxLegalUtf32 = 0x10FFFF;
constexpr UTF32 kSurHighStart = 0xD800;
constexpr UTF32 kSurHighEnd = 0xDBFF;
constexpr UTF32 kSurLowStart = 0xDC00;
constexpr UTF32 kSurLowEnd = 0xDFFF;
// Each half of a surrogate pair carries 10 bits of the code point's distance above kHalfBase.
constexpr int kHalfShift = 10;
constexpr UTF32 kHalfBase = 0x10000;
constexpr UTF32 kHalfMask = 0x3FF;
constexpr UTF32 kByteMark = 0x80;

bool isSurrogate(UTF32 ch) { return ch >= kSurHighStart && ch <= kSurLowEnd; }
bool isHighSurrogate(UTF32 ch) { return ch >= kSurHighStart && ch <= kSurHighEnd; }
bool isLowSurrogate(UTF32 ch) { return ch >= kSurLowStart && ch <= kSurLowEnd; }

enum class ReadStop { none, exhausted, illegal };

// Reads one code point from UTF-16, joining surrogate pairs. On a stop the
// source pointer is left on the unit that caused it.
ReadStop readUtf16(const UTF16*& source, const UTF16* sourceEnd, ConversionFlags flags, UTF32& ch) {
  // Reads without a bounds check, so the caller must ensure source < sourceEnd, as the loop in
  // convert does.
  ch = *source++;
  if (isHighSurrogate(ch)) {
    // The second half may arrive with the next buffer, so the high surrogate is given back and can
    // be read again together with it.
    if (source >= sourceEnd) {
      --source;
      return ReadStop::exhausted;
    }
    const UTF32 ch2 = *source;
    if (isLowSurrogate(ch2)) {
      // For 0xD83D 0xDE00 this is (0x3D << 10) + 0x200 + 0x10000 = 0x1F600.
      ch = ((ch - kSurHighStart) << kHalfShift) + (ch2 - kSurLowStart) + kHalfBase;
      ++source;
    } else if (flags == strictConversion) {
      // Only the high surrogate was consumed, so one step back is enough. In lenient mode it is
      // returned alone and the unit after it is left for the next read.
      --source;
      return ReadStop::illegal;
    }
  } else if (flags == strictConversion && isLowSurrogate(ch)) {
    --source;
    return ReadStop::illegal;
  }
  return ReadStop::none;
}

// Reads one code point from UTF-8; on a stop the source pointer stays on the
// sequence's first byte. A sequence the table says runs past the end stops
// as exhausted, whatever its bytes.
ReadStop readUtf8(const UTF8*& source, const UTF8* sourceEnd, ConversionFlags, UTF32& ch) {
  const int extraBytes = trailingBytesForUTF8[*source];
  // The sequence needs extraBytes + 1 bytes. With 0xE2 0x82 left, extraBytes is 2 and so is the
  // remainder, so the third byte is missing.
  if (extraBytes >= sourceEnd - source) return ReadStop::exhausted;
  const std::string_view text(reinterpret_cast<const char*>(source),
                              static_cast<std::size_t>(extraBytes) + 1);
  const platform::Utf8Sequence sequence = platform::decodeUtf8(text, 0);
  // The decoder must also use exactly the length the table announced. The flags are ignored here,
  // so malformed input stops the conversion in lenient mode too.
  if (sequence.status != platform::Utf8Status::ok || sequence.length != text.size()) return ReadStop::illegal;
  ch = sequence.codePoint;
  source += sequence.length;
  return ReadStop::none;
}

// Writes ch (at most 0x10FFFF, else the replacement character) as UTF-8.
// False when the whole sequence does not fit.
bool writeUtf8(UTF32 ch, UTF8*& target, UTF8* targetEnd) {
  // Four bytes are enough because larger values are replaced before encoding.
  char bytes[4];
  std::size_t length = 3;
  if (isSurrogate(ch)) {
    // Reaches here only in lenient mode, and is written in its own three-byte form.
    bytes[0] = static_cast<char>(0xE0 | (ch >> 12));
    // For 0xDE00 the three bytes come out as 0xED 0xB8 0x80.
    bytes[1] = static_cast<char>(kByteMark | ((ch >> 6) & 0x3F));
    bytes[2] = static_cast<char>(kByteMark | (ch & 0x3F));
  } else {
    length = platform::encodeUtf8(ch > kMaxLegalUtf32 ? kReplacementChar : static_cast<char32_t>(ch), bytes);
  }
  // The sequence is built in a local buffer and measured first, so a short target never receives
  // part of a character.
  if (static_cast<std::size_t>(targetEnd - target) < length) return false;
  std::memcpy(target, bytes, length);
  target += length;
  return true;
}

// Call this only for a real stop: ReadStop::none would come out as sourceIllegal.
ConversionResult stopResult(ReadStop stop) {
  return stop == ReadStop::exhausted ? sourceExhausted : sourceIllegal;
}

}  // namespace

// Indexed by the first byte of a sequence. The entry is the number of bytes that follow it, so the
// full length is the entry plus one.
const char trailingBytesForUTF8[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

const UTF32 offsetsFromUTF8[6] = {0x00000000UL, 0x00003080UL, 0x000E2080UL,
                                  0x03C82080UL, 0xFA082080UL, 0x82082080UL};

const UTF8 firstByteMark[7] = {0x00, 0x00, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};

namespace {

// Accepts any value and never stops. Surrogates and values that are too large are left to the
// writer.
ReadStop readUtf32(const UTF32*& source, const UTF32*, ConversionFlags, UTF32& ch) {
  ch = *source++;
  return ReadStop::none;
}

// After yes or replaced the character counts as consumed and the loop goes on. After noRoom or
// illegal the writer has left the target untouched and the loop ends.
enum class Written {
  yes,
  replaced,  // written as the replacement character, reported as illegal
  noRoom,
  illegal  // stops the conversion
};

Written writeUtf16(UTF32 ch, ConversionFlags flags, UTF16*& target, UTF16* targetEnd) {
  // Room is tested before legality, so a full target reports noRoom even for an illegal value.
  if (target >= targetEnd) return Written::noRoom;
  // Values above 0x10FFFF share this branch because their replacement also takes a single unit.
  if (ch <= kMaxBmp || ch > kMaxLegalUtf32) {
    if (isSurrogate(ch) || ch > kMaxLegalUtf32) {
      if (flags == strictConversion) return Written::illegal;
      ch = kReplacementChar;
    }
    *target++ = static_cast<UTF16>(ch);
    return Written::yes;
  }
  // Checked before the first half is stored, so a pair is never split.
  if (targetEnd - target < 2) return Written::noRoom;
  // For 0x1F600 the remainder is 0xF600. Its upper bits 0x3D give 0xD83D and its lower ten bits
  // 0x200 give 0xDE00.
  ch -= kHalfBase;
  *target++ = static_cast<UTF16>((ch >> kHalfShift) + kSurHighStart);
  *target++ = static_cast<UTF16>((ch & kHalfMask) + kSurLowStart);
  return Written::yes;
}

Written writeUtf8Bytes(UTF32 ch, ConversionFlags flags, UTF8*& target, UTF8* targetEnd) {
  // Here legality comes before room, so a strict surrogate is illegal even when the target is
  // full.
  if (flags == strictConversion && isSurrogate(ch)) return Written::illegal;
  if (!writeUtf8(ch, target, targetEnd)) return Written::noRoom;
  // writeUtf8 replaced only its own copy of ch, so the original value can still be tested here.
  // The mode makes no difference.
  return ch > kMaxLegalUtf32 ? Written::replaced : Written::yes;
}

// UTF-16 input keeps a lone surrogate as its own value in lenient mode.
Written writeUtf32Plain(UTF32 ch, ConversionFlags, UTF32*& target, UTF32* targetEnd) {
  // No range check is needed: readUtf16 yields at most 0x10FFFF, from the pair 0xDBFF 0xDFFF, and
  // in strict mode it has already refused lone surrogates.
  if (target >= targetEnd) return Written::noRoom;
  *target++ = ch;
  return Written::yes;
}

Written writeUtf32Checked(UTF32 ch, ConversionFlags flags, UTF32*& target, UTF32* targetEnd) {
  if (target >= targetEnd) return Written::noRoom;
  // Too large a value is replaced in both modes, while a surrogate stops strict mode and is
  // replaced silently in lenient mode.
  if (ch > kMaxLegalUtf32) {
    *target++ = kReplacementChar;
    return Written::replaced;
  }
  if (isSurrogate(ch)) {
    if (flags == strictConversion) return Written::illegal;
    ch = kReplacementChar;
  }
  *target++ = ch;
  return Written::yes;
}

// The loop shared by every conversion: read one code point, write it, and
// leave both pointers on the character that stopped the conversion.
template <class Source, class Target, class Reader, class Writer>
ConversionResult convert(const Source** sourceStart, const Source* sourceEnd, Target** targetStart,
                         Target* targetEnd, ConversionFlags flags, Reader read, Writer write) {
  // An empty source skips the loop and returns this value.
  ConversionResult result = conversionOK;
  const Source* source = *sourceStart;
  Target* target = *targetStart;
  while (source < sourceEnd) {
    // Kept because the reader has already moved past the character by the time the writer can
    // refuse it.
    const Source* oldSource = source;
    UTF32 ch = 0;
    if (ReadStop stop = read(source, sourceEnd, flags, ch); stop != ReadStop::none) {
      result = stopResult(stop);
      break;
    }
    const Written written = write(ch, flags, target, targetEnd);
    // The loop goes on, and later good characters do not clear this result. A later stop
    // overwrites it with its own.
    if (written == Written::replaced) result = sourceIllegal;
    if (written == Written::noRoom || written == Written::illegal) {
      // Only the source needs rewinding, since a refusing writer has not moved the target.
      source = oldSource;
      result = written == Written::noRoom ? targetExhausted : sourceIllegal;
      break;
    }
  }
  *sourceStart = source;
  *targetStart = target;
  return result;
}

}  // namespace

// A surrogate or a value above 0x10FFFF stops strict mode. Lenient mode writes U+FFFD for it and
// still returns conversionOK.
ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                     UTF16* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf32, writeUtf16);
}

ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                     UTF32* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf16, writeUtf32Plain);
}

// A lone surrogate stops strict mode. In lenient mode it becomes three bytes that isLegalUTF8
// rejects.
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf16, writeUtf8Bytes);
}

ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf8, writeUtf16);
}

// A value above 0x10FFFF does not end the conversion, so sourceIllegal can come back with the
// whole source consumed.
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf32, writeUtf8Bytes);
}

ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags) {
  return convert(sourceStart, sourceEnd, targetStart, targetEnd, flags, readUtf8, writeUtf32Checked);
}

// The caller must provide length readable bytes and a length that fits the first byte, which is
// not compared here.
Boolean isLegalUTF8(const UTF8* source, int length) {
  if (length < 1 || length > 4) return false;
  for (int i = length - 1; i >= 1; --i) {
    if (source[i] < 0x80 || source[i] > 0xBF) return false;
  }
  if (length >= 2) {
    const UTF8 second = source[1];
    // These first bytes narrow the range of the second. After 0xE0 and 0xF0 low values would be
    // overlong forms, after 0xED high values would encode surrogates, and after 0xF4 they would
    // pass 0x10FFFF.
    switch (source[0]) {
      case 0xE0:
        if (second < 0xA0) return false;
        break;
      case 0xED:
        if (second > 0x9F) return false;
        break;
      case 0xF0:
        if (second < 0x90) return false;
        break;
      case 0xF4:
        if (second > 0x8F) return false;
        break;
      default:
        break;
    }
  }
  // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms of
  // ASCII.
  if (source[0] >= 0x80 && source[0] < 0xC2) return false;
  if (source[0] > 0xF4) return false;
  return true;
}

Boolean isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd) {
  // Reads the first byte before looking at sourceEnd, so the range must not be empty. Announced
  // lengths of five and six are turned down by isLegalUTF8.
  const int length = trailingBytesForUTF8[*source] + 1;
  if (length > sourceEnd - source) return false;
  return isLegalUTF8(source, length);
}
