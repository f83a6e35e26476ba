#pragma once

#include <cstdint>

// Conversions between UTF-8, UTF-16 and UTF-32. Each routine takes the address
// of a source pointer, the source end, the address of a target pointer and the
// target end; on return both pointers stand just after the last character
// converted, or on the character that stopped the conversion.

using UTF32 = std::uint64_t;  // one code point per unit
using UTF16 = std::uint16_t;
using UTF8 = std::uint8_t;
using Boolean = bool;

enum ConversionResult {
  conversionOK = 0,     // converted completely
  sourceExhausted = 1,  // the source ends inside a character
  targetExhausted = 2,  // no room in the target for the next character
  sourceIllegal = 3     // the source holds an illegal value
};

enum ConversionFlags { strictConversion = 0, lenientConversion = 1 };

extern const char trailingBytesForUTF8[256];
extern const UTF32 offsetsFromUTF8[6];
extern const UTF8 firstByteMark[7];

ConversionResult ConvertUTF32toUTF16(const UTF32** sourceStart, const UTF32* sourceEnd, UTF16** targetStart,
                                     UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF32(const UTF16** sourceStart, const UTF16* sourceEnd, UTF32** targetStart,
                                     UTF32* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF16toUTF8(const UTF16** sourceStart, const UTF16* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF16(const UTF8** sourceStart, const UTF8* sourceEnd, UTF16** targetStart,
                                    UTF16* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF32toUTF8(const UTF32** sourceStart, const UTF32* sourceEnd, UTF8** targetStart,
                                    UTF8* targetEnd, ConversionFlags flags);
ConversionResult ConvertUTF8toUTF32(const UTF8** sourceStart, const UTF8* sourceEnd, UTF32** targetStart,
                                    UTF32* targetEnd, ConversionFlags flags);

// False when the sequence announced by *source runs past sourceEnd, else
// whether the whole sequence is legal UTF-8.
Boolean isLegalUTF8Sequence(const UTF8* source, const UTF8* sourceEnd);
// Legality of one sequence of the given length (only 1 to 4 can be legal).
Boolean isLegalUTF8(const UTF8* source, int length);
