/*
 * Exercises the property-list calls from three sides: values encoded and decoded again, byte
 * sequences built by hand, and files exchanged with Python's plistlib. The round trips show that
 * writer and reader agree with each other; the handmade lists and plistlib show that they agree
 * with the format itself, which a round trip alone cannot. Small builders lay out binary lists as
 * header, objects, offset table and a 32-byte trailer, so that a test can shape references, counts
 * and depth freely. The file tests share a fixture with a fresh folder, and the plistlib tests
 * derive from it and are skipped where python3 cannot import that module.
 */
#include "platform/plist/Plist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "platform/codec/Utf8.h"
#include "testing/testkit/SandboxRoot.h"

namespace platform::plist {
namespace {

// The thread test also picks from this array by index (i % 2), so it has to keep two entries.
const Format kFormats[] = {Format::Xml, Format::Binary};

// Besides labelling failures, this text is passed to a Python script as its second argument and
// compared with 'binary' there, so changing the words changes which format that script checks and
// writes.
std::string formatName(Format f) { return f == Format::Xml ? "xml" : "binary"; }

// One value of many kinds that has to survive both formats unchanged, so it holds no UID, no null,
// no fractional date and no control character. The Python check reads several entries by name and
// expects "string" to come first; renaming or reordering entries here means changing that script
// too. The date 600000000 is 2020-01-06 10:40 there.
Value sample() {
  return Dictionary{
      {"string", "plain"},
      {"unicode",
       "Gr\xC3\xBC\xC3\x9F"
       "e \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80"},
      {"escapes", "<a & b> \"quoted\" 'single'"},
      {"empty string", ""},
      {"true", true},
      {"false", false},
      {"zero", 0},
      {"negative", -42},
      {"int64 min", std::numeric_limits<std::int64_t>::min()},
      {"int64 max", std::numeric_limits<std::int64_t>::max()},
      {"real", 0.1},
      {"third", 1.0 / 3.0},
      {"tiny", 1e-300},
      {"negative real", -2.5e10},
      {"data", Data{0, 1, 2, 0xfe, 0xff}},
      {"empty data", Data{}},
      {"date", Date{600000000}},
      {"old date", Date{-1000000000}},
      {"array", Array{1, "two", Array{}, Dictionary{}}},
      {"empty array", Array{}},
      {"empty dict", Dictionary{}},
      {"nested", Dictionary{{"deeper", Dictionary{{"deepest", Array{Value(Array{Value(Array{"x"})})}}}}}},
  };
}

// The sample is built anew for each comparison, so the decoded value is held against a fresh copy
// and not against the object that was encoded.
TEST(Plist, RoundTripsEveryKindInBothFormats) {
  for (Format f : kFormats) {
    auto bytes = encode(sample(), f);
    ASSERT_TRUE(bytes) << formatName(f);
    Format detected{};
    auto back = decode(std::span<const std::uint8_t>(*bytes), &detected);
    ASSERT_TRUE(back) << formatName(f);
    EXPECT_EQ(detected, f);
    EXPECT_EQ(*back, sample()) << formatName(f) << "\n" << back->description();
    // Reals come back bit for bit, not just close.
    EXPECT_EQ(*back->find("third")->asReal(), 1.0 / 3.0) << formatName(f);
    // The kind is asked for separately so that a boolean which came back as a number would be
    // noticed whatever equality says about the two.
    EXPECT_EQ(back->find("true")->kind(), Value::Kind::Bool) << formatName(f);
    EXPECT_EQ(back->dictionaryValue().keys(), sample().dictionaryValue().keys())
        << "order kept, " << formatName(f);
  }
}

// A property list need not have a container at its root, so single values are encoded on their own
// here. The UID part runs for the binary form alone, because the XML encoder refuses a UID.
TEST(Plist, ScalarRootsAndUidsRoundTrip) {
  const Value roots[] = {Value("only a string"), Value(7),      Value(true), Value(Data{9}),
                         Value(Date{-86400}),    Value(Array{})};
  for (Format f : kFormats) {
    for (const Value& root : roots) {
      auto bytes = encode(root, f);
      ASSERT_TRUE(bytes) << root.description();
      auto back = decode(std::span<const std::uint8_t>(*bytes));
      ASSERT_TRUE(back) << root.description();
      EXPECT_EQ(*back, root) << formatName(f);
    }
  }
  // UIDs belong to binary lists (keyed archives).
  Value withUid = Dictionary{{"root", Uid{5}}, {"list", Array{Uid{0}, Uid{300}}}};
  // Uid 300 does not fit one byte while 0 and 5 do, so the list needs more than one UID width.
  auto bytes = encode(withUid, Format::Binary);
  ASSERT_TRUE(bytes);
  auto back = decode(std::span<const std::uint8_t>(*bytes));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, withUid);
  EXPECT_EQ(back->find("root")->asUid()->value, 5u);
}

// The values lie on both sides of the reference date because rounding towards zero and rounding
// down differ only below it: floor takes -0.25 to -1 and -1.5 to -2, where truncation would give 0
// and -1. For 86399.999999 the answer is 86399, not the nearer 86400.
TEST(Plist, BinaryDatesKeepFractionsXmlDatesWholeSeconds) {
  const double seconds[] = {600000000.5, -1000000000.25, -1.5, -0.25, -0.000001, 0.000001, 86399.999999};
  for (double s : seconds) {
    auto binary = decode(std::span<const std::uint8_t>(*encode(Value(Date{s}), Format::Binary)));
    ASSERT_TRUE(binary);
    EXPECT_EQ(binary->asDate()->secondsSinceReferenceDate, s) << "bit for bit, sign included";
    // The XML form has whole seconds: the second the moment falls in.
    auto xml = decode(std::span<const std::uint8_t>(*encode(Value(Date{s}), Format::Xml)));
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->asDate()->secondsSinceReferenceDate, std::floor(s)) << s;
  }
}

// A binary list holding one date (marker 0x33, big-endian double).
Data binaryDateList(double seconds) {
  // Eight header bytes put the date object at offset 8. Its marker and eight content bytes end at
  // 17, which is where the one-entry offset table begins.
  Data out{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
  std::uint64_t bits = 0;
  // Copying the bytes gives the bit pattern of the double without reading it through a pointer of
  // another type, which the language does not allow.
  std::memcpy(&bits, &seconds, sizeof bits);
  // Counting k down from 7 writes the highest byte first, so the result is big-endian whatever the
  // byte order of the machine.
  for (int k = 7; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  const std::uint8_t table = static_cast<std::uint8_t>(out.size());
  out.push_back(8);  // offset of object 0
  // The trailer's last three fields are big-endian 64-bit numbers: object count in bytes 8 to 15,
  // root object in 16 to 23, table offset in 24 to 31. Small numbers therefore need just the last
  // byte of each field, and the zeros left in the middle one make object 0 the root.
  Data trailer(32, 0);
  trailer[6] = 1;   // offset size
  trailer[7] = 1;   // reference size
  trailer[15] = 1;  // one object
  trailer[31] = table;
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// The list pairs each moment with its expected text so that encoder and decoder cannot hide a
// shared mistake. It holds both ends of the allowed range, the seconds around the reference date,
// and -2147483648 and 2147483648, which a 32-bit count of seconds would get wrong or only just
// hold. Years 1 and 4001 lie 730485 days either side of 2001, hence the same number with opposite
// signs.
TEST(Plist, DatesFromYearOneToYear9999RoundTripInBothFormats) {
  struct Case {
    const char* xml;  // the XML form
    double seconds;
  };
  const Case cases[] = {
      {"0001-01-01T00:00:00Z", -63113904000.0},
      {"1900-01-01T00:00:00Z", -3187296000.0},
      {"1932-12-13T20:45:52Z", -2147483648.0},
      {"2000-12-31T23:59:59Z", -1.0},
      {"2001-01-01T00:00:00Z", 0.0},
      {"2069-01-19T03:14:08Z", 2147483648.0},
      {"4001-01-01T00:00:00Z", 63113904000.0},
      {"9999-12-31T23:59:59Z", 252423993599.0},
  };
  for (const auto& c : cases) {
    const Value date(Date{c.seconds});
    for (Format f : kFormats) {
      auto bytes = encode(date, f);
      ASSERT_TRUE(bytes) << c.xml << " " << formatName(f);
      auto back = decode(std::span<const std::uint8_t>(*bytes));
      ASSERT_TRUE(back) << c.xml << " " << formatName(f);
      EXPECT_EQ(*back, date) << c.xml << " " << formatName(f);
    }
    // Looking for the literal element checks the written text itself; the round trip above would
    // also pass if both directions were off by the same amount.
    const auto xml = *encode(date, Format::Xml);
    EXPECT_NE(std::string(xml.begin(), xml.end()).find(std::string("<date>") + c.xml + "</date>"),
              std::string::npos)
        << c.xml;
    // A binary list made elsewhere (marker 0x33, a big-endian double) reads the same.
    EXPECT_EQ(decode(std::span<const std::uint8_t>(binaryDateList(c.seconds))), date) << c.xml;
  }
  // The last fraction of year 9999 is still a date; what lies outside is none.
  EXPECT_TRUE(encode(Value(Date{252423993599.75}), Format::Binary));
  // The first two lie half a second before year 1 and exactly at the start of year 10000. NaN is
  // listed because comparisons with it are false, so a test of the form "below the minimum or
  // above the maximum" would let it through. HUGE_VAL stands for infinity.
  for (double outside : {-63113904000.5, 252423993600.0, 1e12, -1e12, std::nan(""), HUGE_VAL}) {
    for (Format f : kFormats)
      EXPECT_FALSE(encode(Value(Date{outside}), f)) << outside << " " << formatName(f);
  }
  // Shortened XML forms read as their first moment; impossible dates are malformed.
  EXPECT_EQ(decode(std::string_view("<plist><date>2024-02Z</date></plist>")),
            Value(Date{Date::fromUnixTime(1706745600).secondsSinceReferenceDate}));
  // In order: 29 February in a year that is not a leap year, year zero, month 13, hour 24, a
  // missing Z, and a year of five digits.
  for (const char* bad : {"2023-02-29T00:00:00Z", "0000-01-01T00:00:00Z", "2024-13-01T00:00:00Z",
                          "2024-01-01T24:00:00Z", "2024-01-01T00:00:00", "10000-01-01T00:00:00Z"}) {
    EXPECT_FALSE(decode("<plist><date>" + std::string(bad) + "</date></plist>")) << bad;
  }
}

// The values sit where the written width or the signedness changes: 255 and 256 around one byte,
// 2^32 just past four bytes, INT64_MAX and its successor 2^63, and the two largest unsigned
// numbers.
TEST(Plist, IntegersKeepTheWholeSignedAndUnsignedRange) {
  const std::uint64_t above = std::uint64_t(1) << 63;
  const Value values[] = {
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(-1),
      Value(0),
      Value(255),
      Value(256),
      Value(std::int64_t(1) << 32),
      Value(std::numeric_limits<std::int64_t>::max()),
      Value(above),
      Value(std::numeric_limits<std::uint64_t>::max() - 1),
      Value(std::numeric_limits<std::uint64_t>::max()),
  };
  for (Format f : kFormats) {
    for (const Value& v : values) {
      // The number is wrapped in an array so that it is read back as an element and not as the
      // root, a case the scalar test covers.
      auto bytes = encode(Array{v}, f);
      ASSERT_TRUE(bytes) << v.description();
      auto back = decode(std::span<const std::uint8_t>(*bytes));
      ASSERT_TRUE(back) << v.description() << " " << formatName(f);
      // This is a reference into the decoded value, which has to outlive it; back does so until
      // the end of the loop body.
      const Value& e = back->arrayValue().at(0);
      EXPECT_EQ(e, v) << formatName(f);
      // Values above INT64_MAX come back unsigned, never negative; the rest signed.
      const bool aboveSigned = v.kind() == Value::Kind::Unsigned && *v.asUnsigned() >= above;
      EXPECT_EQ(e.kind(), aboveSigned ? Value::Kind::Unsigned : Value::Kind::Integer)
          << v.description() << " " << formatName(f);
    }
  }
}

// Integers are parsed from text here, so signs, surrounding blanks, hexadecimal and junk matter as
// well as range. The refused numbers include the first one past each end and
// -18446744073709551615, whose digits alone would fit the unsigned range.
// 340282366920938463463374607431768211456 is 2^128, which wraps to zero in 64-bit arithmetic, and
// 0x10000000000000000 is 2^64, which does the same.
TEST(Plist, XmlIntegersOutsideBothRangesAreRefusedNotClamped) {
  struct Case {
    const char* text;
    std::optional<Value> value;  // nothing: the document is refused
  };
  const Case cases[] = {
      {"-9223372036854775808", Value(std::numeric_limits<std::int64_t>::min())},
      {"18446744073709551615", Value(std::numeric_limits<std::uint64_t>::max())},
      {"9223372036854775808", Value(std::uint64_t(1) << 63)},
      {" +42\n", Value(42)},
      {"0x7f", Value(127)},
      {"-0x10", Value(-16)},
      {"-9223372036854775809", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"-18446744073709551615", std::nullopt},
      {"340282366920938463463374607431768211456", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      {"", std::nullopt},
      {"12abc", std::nullopt},
      {"1.5", std::nullopt},
      {"--1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = decode("<plist version=\"1.0\"><array><integer>" + std::string(c.text) +
                    "</integer></array></plist>");
    // A refused integer has to take the whole document with it, not leave an empty array or a
    // clamped number, so there is nothing further to compare for these cases.
    if (!c.value) {
      EXPECT_FALSE(v) << c.text;
      continue;
    }
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->arrayValue().at(0), *c.value) << c.text;
    // Equality is followed by a check of the kind, so 9223372036854775808 has to arrive as
    // Unsigned and 127 from 0x7f as Integer.
    EXPECT_EQ(v->arrayValue().at(0).kind(), c.value->kind()) << c.text;
  }
}

// A binary list holding one sixteen-byte integer (marker 0x14).
Data binaryWideInteger(std::uint64_t high, std::uint64_t low) {
  // The low half of marker 0x14 is a power of two: 2^4 gives sixteen content bytes. With the
  // header and the marker they end at 8 + 1 + 16 = 25, the offset of the table.
  Data out{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x14};
  // The high half goes first, since the sixteen bytes form one big-endian number.
  for (int k = 7; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(high >> (8 * k)));
  for (int k = 7; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(low >> (8 * k)));
  const auto table = static_cast<std::uint8_t>(out.size());
  out.push_back(8);
  Data trailer(32, 0);
  trailer[6] = 1;
  trailer[7] = 1;
  trailer[15] = 1;
  trailer[31] = table;
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

// The sixteen bytes are one two's-complement number. A zero high half leaves the low half as an
// unsigned value, so 2^64-1 is readable, and all bits set means -1. With high half 1 and low half
// 0 the number is 2^64; a reader that kept the low half alone would answer 0, and for the last
// case 5.
TEST(Plist, BinarySixteenByteIntegersReadWhatSixtyFourBitsHold) {
  EXPECT_EQ(decode(std::span<const std::uint8_t>(binaryWideInteger(0, ~std::uint64_t(0)))),
            Value(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(decode(std::span<const std::uint8_t>(binaryWideInteger(0, 7))), Value(7));
  EXPECT_EQ(decode(std::span<const std::uint8_t>(binaryWideInteger(~std::uint64_t(0), ~std::uint64_t(0)))),
            Value(-1));
  // Beyond 64 bits either way: refused, never cut to the low half.
  EXPECT_FALSE(decode(std::span<const std::uint8_t>(binaryWideInteger(1, 0))));
  EXPECT_FALSE(decode(std::span<const std::uint8_t>(binaryWideInteger(~std::uint64_t(0), 5))));
}

// Null is tried at the root, as a dictionary value and two arrays deep, because the refusal has to
// travel out from wherever the null sits and fail the whole encoding.
TEST(Plist, ValuesAPropertyListCannotHoldAreRefused) {
  const Value refused[] = {
      Value(),           Value(Dictionary{{"k", Value()}}), Value(Array{1, Array{Value()}}),
      Value(Date{1e12}), Value(Date{std::nan("")}),
  };
  for (Format f : kFormats) {
    for (const Value& v : refused) {
      EXPECT_FALSE(encode(v, f)) << formatName(f) << " " << v.description();
    }
  }
  EXPECT_FALSE(encode(Value(Uid{1}), Format::Xml)) << "UIDs belong to binary lists";
}

TEST(Plist, MalformedInputIsNotAPropertyList) {
  // The last entry gives its length of 11 explicitly: the eight header bytes and a dictionary
  // marker with two references, but no objects, table or trailer behind them.
  const std::string inputs[] = {
      "",
      "not a plist at all",
      "<?xml version=\"1.0\"?><plist><dict><key>a</key>",
      "<plist version=\"1.0\"><dict><key>a</key><string>unterminated</dict></plist>",
      "bplist00",
      std::string("bplist00\xd1\x01\x02", 11),
  };
  for (const auto& in : inputs) {
    EXPECT_FALSE(decode(in)) << in;
  }
  // Every truncation of a valid binary list is refused or decodes without crashing.
  auto bytes = *encode(sample(), Format::Binary);
  // A step of 7 keeps the number of decodes down while still cutting at many different places. It
  // starts with zero bytes and stops short of the full length, so the intact list is never among
  // the prefixes.
  for (std::size_t n = 0; n < bytes.size(); n += 7) {
    auto v = decode(std::span<const std::uint8_t>(bytes.data(), n));
    EXPECT_FALSE(v) << "prefix of " << n << " bytes";
  }
  // Flipped bytes must not crash (results may vary).
  for (std::size_t i = 8; i < bytes.size(); i += 3) {
    // Each round starts from the intact bytes, so exactly one byte is inverted at a time.
    // Beginning at offset 8 leaves the header alone; with that damaged the bytes would no longer
    // look like a binary list and would not reach the binary reader.
    auto copy = bytes;
    copy[i] ^= 0xff;
    (void)decode(std::span<const std::uint8_t>(copy));
  }
}

// Followed without a record of the objects being visited, the reference would lead a reader back
// to object 0 for ever. The walk in binaryNestingWithin marks object 0 as on its stack when it
// enters it, and meeting that mark again is the refusal.
TEST(Plist, SelfReferencingBinaryListIsRefused) {
  // An array (object 0) whose only element is object 0 again.
  std::string bytes = "bplist00";
  // The length is given because the second byte is zero, and a string made from the bare literal
  // would stop before it. These two bytes fill offsets 8 and 9, so the table starts at 10, the
  // number written into the trailer below.
  bytes += std::string("\xA1\x00", 2);  // array of one, reference 0
  bytes += '\x08';                      // offset table: object 0 at 8
  std::string trailer(32, '\0');
  trailer[6] = 1;    // offset size
  trailer[7] = 1;    // reference size
  trailer[15] = 1;   // one object
  trailer[31] = 10;  // offset table at 10
  bytes += trailer;
  EXPECT_FALSE(decode(bytes));
}

// A binary list of `n` objects where object i is an array holding the
// objects listed by refs(i); 4-byte offsets and references.
template <class Refs>
std::string binaryArrays(std::uint32_t n, Refs refs) {
  // Objects are written in index order and their positions collected on the way, since the offset
  // table behind them needs each one's start. Object 0 is the root because the trailer's root
  // field stays zero. Nothing checks the references, which lets callers build cycles and
  // references to objects that do not exist.
  std::string b = "bplist00";
  auto be32 = [&](std::uint32_t v) {
    for (int k = 3; k >= 0; --k) b += static_cast<char>(v >> (8 * k));
  };
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < n; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(b.size()));
    std::vector<std::uint32_t> r = refs(i);
    // Only counts up to 14 fit the marker's low half, because 15 there means that an integer
    // object with the real count follows. An array of 1000 references therefore starts with AF 12
    // and the bytes 00 00 03 E8.
    if (r.size() < 15) {
      b += static_cast<char>(0xA0 | r.size());
    } else {
      b += '\xAF';
      b += '\x12';  // count as a 4-byte integer object
      be32(static_cast<std::uint32_t>(r.size()));
    }
    for (auto x : r) be32(x);
  }
  auto table = static_cast<std::uint32_t>(b.size());
  for (auto o : offsets) be32(o);
  std::string trailer(32, '\0');
  trailer[6] = 4;
  trailer[7] = 4;
  // The number is widened to 64 bits before the shift, since shifting a 32-bit one by 56 would be
  // undefined. For k = 0 the shift is 56, so the highest byte comes first.
  for (int k = 0; k < 8; ++k) trailer[8 + k] = static_cast<char>(std::uint64_t{n} >> (56 - 8 * k));
  for (int k = 0; k < 8; ++k) trailer[24 + k] = static_cast<char>(std::uint64_t{table} >> (56 - 8 * k));
  return b + trailer;
}

// `n` nested arrays around one value, each opening tag followed by `noise`.
std::string nestedXml(std::size_t n, const std::string& noise = "") {
  // The innermost value is a boolean, not a container, so n is exactly the number of arrays that
  // count towards the limit.
  std::string x = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
  for (std::size_t i = 0; i < n; ++i) x += "<array>" + noise;
  x += "<true/>";
  for (std::size_t i = 0; i < n; ++i) x += "</array>";
  return x + "</plist>";
}

// Builds from the inside out, one array per round: nestedValue(2) is [[true]], and nestedValue(0)
// is the bare boolean.
Value nestedValue(std::size_t n) {
  Value v(true);
  for (std::size_t i = 0; i < n; ++i) v = Value(Array{std::move(v)});
  return v;
}

// The limit counts the containers around the innermost value. Encoder, XML reader and binary
// reader are each tried on both sides of it, so that whatever can be written can be read again and
// the two formats do not differ.
TEST(Plist, NestingIsCountedAndBoundedInEveryFormatAndDirection) {
  // 512 levels of containers are fine, 513 are not, whichever way.
  for (Format f : kFormats) {
    auto bytes = encode(nestedValue(512), f);
    ASSERT_TRUE(bytes) << formatName(f);
    auto back = decode(std::span<const std::uint8_t>(*bytes));
    ASSERT_TRUE(back) << formatName(f);
    EXPECT_EQ(*back, nestedValue(512));
    EXPECT_FALSE(encode(nestedValue(513), f)) << formatName(f);
  }
  EXPECT_TRUE(decode(nestedXml(512)));
  EXPECT_FALSE(decode(nestedXml(513)));
  // Object i refers to object i + 1 and the last one is empty. That empty array takes the place of
  // the boolean in the other cases, so 513 objects correspond to 512 levels. The lengths differ by
  // one from the XML cases for this reason.
  auto chain = [](std::uint32_t n) {
    return binaryArrays(n, [n](std::uint32_t i) {
      return i + 1 < n ? std::vector<std::uint32_t>{i + 1} : std::vector<std::uint32_t>{};
    });
  };
  EXPECT_TRUE(decode(chain(513))) << "512 containers around an empty one";
  EXPECT_FALSE(decode(chain(514)));
  EXPECT_FALSE(decode(chain(200000)));

  // Markup that merely looks like closing tags (a guard that counted "</"
  // let such documents through to a recursive parser) changes nothing:
  // the nesting is real and refused, and the process lives.
  for (const std::string noise : {"<!--</x>-->", "<?pi </x>?>"}) EXPECT_TRUE(decode(nestedXml(100, noise)));
  // 200000 levels are far past the limit, so a reader that recursed before checking would be
  // likely to run out of stack here, ending the whole test program and not just failing this
  // expectation.
  for (const std::string noise : {"<!--</x>-->", "<![CDATA[</x>]]>", "<?pi </x>?>"})
    EXPECT_FALSE(decode(nestedXml(200000, noise))) << noise;
  // The closing tag here is only the text of a quoted attribute value and closes nothing, so the
  // arrays pile up one inside the other.
  std::string attributes = "<plist>";
  for (int i = 0; i < 200000; ++i) attributes += "<array a=\"</array>\">";
  EXPECT_FALSE(decode(attributes));
}

// Size on disk says little about size in memory, since a reader may copy an object once per
// reference. These cases separate sharing that explodes from sharing that is merely large.
TEST(Plist, SharedAndCyclicBinaryObjectsAreBounded) {
  // Objects shared by many parents: 60 levels, each array holding the next
  // level twice, would expand to 2^60 values.
  auto shared = binaryArrays(60, [](std::uint32_t i) {
    return i + 1 < 60 ? std::vector<std::uint32_t>{i + 1, i + 1} : std::vector<std::uint32_t>{};
  });
  EXPECT_FALSE(decode(shared));
  // Sharing that expands modestly (an array holding one object 1000 times) is fine.
  auto repeated = binaryArrays(2, [](std::uint32_t i) {
    return i == 0 ? std::vector<std::uint32_t>(1000, 1) : std::vector<std::uint32_t>{};
  });
  auto v = decode(repeated);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->count(), 1000u);
  // A cycle through two objects.
  EXPECT_FALSE(decode(binaryArrays(2, [](std::uint32_t i) { return std::vector<std::uint32_t>{1 - i}; })));
  // References past the object table.
  EXPECT_FALSE(decode(binaryArrays(1, [](std::uint32_t) { return std::vector<std::uint32_t>{7}; })));
}

// A C-style string ends at the first zero byte, so a conversion that went through one would cut
// these texts short. Each is used as key, value and array element, since keys may take another
// path than values.
TEST(Plist, BinaryTextKeepsEveryCharacterIncludingNul) {
  // The lengths are explicit for the same reason: built from the bare literals, the strings would
  // stop at the first zero. The third mixes in characters beyond ASCII, which puts the zero into a
  // text stored as UTF-16.
  const std::string texts[] = {std::string("a\0b", 3), std::string("\0", 1),
                               std::string("Gr\xC3\xBC\0\xC3\x9F \xF0\x9F\x98\x80\0", 13)};
  for (const auto& t : texts) {
    const Value v = Dictionary{{t, t}, {"list", Array{t}}};
    auto back = decode(std::span<const std::uint8_t>(*encode(v, Format::Binary)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, v);
    EXPECT_EQ(back->find("list")->arrayValue().at(0).asString()->size(), t.size());
  }
  // XML cannot hold U+0000: it is replaced like the other control characters.
  auto xml = decode(std::span<const std::uint8_t>(*encode(Value(std::string("a\0b", 3)), Format::Xml)));
  EXPECT_EQ(xml, Value("a\xEF\xBF\xBD"
                       "b"));

  // Lists made elsewhere: a dictionary (object 0) with one key (object 1)
  // and value (object 2).
  auto dictWithKey = [](const std::string& keyObject) {
    // The dictionary takes offsets 8 to 10, so the key object always starts at 11 and the value
    // follows wherever the key ends. Offsets and table position are single bytes, so the list has
    // to stay under 256 bytes; the longest key used here, 40 characters with a three-byte marker,
    // puts the table at 55.
    std::string b = "bplist00";
    std::vector<std::uint8_t> offsets;
    offsets.push_back(static_cast<std::uint8_t>(b.size()));
    // Marker D1 announces one entry. All key references come before all value references, so the 1
    // is the key and the 2 is the value.
    b += std::string("\xD1\x01\x02", 3);
    offsets.push_back(static_cast<std::uint8_t>(b.size()));
    b += keyObject;
    offsets.push_back(static_cast<std::uint8_t>(b.size()));
    b += '\x09';  // true
    auto table = static_cast<char>(b.size());
    for (auto o : offsets) b += static_cast<char>(o);
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 3;
    trailer[31] = table;
    return b + trailer;
  };
  struct Case {
    std::string object;
    std::optional<std::string> key;
  };
  // Marker 0x5n holds n ASCII bytes and 0x6n holds n big-endian UTF-16 units. The units D83D DE00
  // combine to U+1F600, while D83D alone becomes U+FFFD. The literals are split after \x52 because
  // a hexadecimal escape takes in every hex digit that follows, and the letters a and b are such
  // digits.
  const Case cases[] = {
      {std::string("\x52"
                   "ab",
                   3),
       "ab"},
      {std::string("\x52"
                   "a\0",
                   3),
       std::string("a\0", 2)},
      {std::string("\x62\0a\0\0", 5), std::string("a\0", 2)},
      {std::string("\x62\xD8\x3D\xDE\x00", 5), "\xF0\x9F\x98\x80"},  // a surrogate pair
      {std::string("\x61\xD8\x3D", 3), "\xEF\xBF\xBD"},              // half of one
      {std::string("\x52"
                   "a\xFF",
                   3),
       std::nullopt},                       // "ASCII" with a byte above 0x7F
      {std::string("\x09"), std::nullopt},  // a key that is no text
  };
  for (const auto& c : cases) {
    auto v = decode(dictWithKey(c.object));
    // No expected key means that the whole list is refused, not that the entry is dropped and an
    // empty dictionary answered.
    if (!c.key) {
      EXPECT_FALSE(v);
      continue;
    }
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Value(Dictionary{{*c.key, true}}));
  }

  // The check for ASCII reads texts a word at a time: a byte above 0x7F is
  // seen at every position of texts of every length around the word sizes,
  // when reading and when writing (where it makes the text UTF-16).
  for (std::size_t length = 1; length <= 40; ++length) {
    const std::string plain(length, 'k');
    // From 15 characters on, the length moves into a one-byte integer after the marker: length 20
    // gives 5F 10 14. One byte is enough, as the lengths stop at 40.
    const std::string marker = length < 15 ? std::string(1, static_cast<char>(0x50 | length))
                                           : std::string("\x5F\x10") + static_cast<char>(length);
    // The unaltered text has to be accepted first; otherwise the refusals below could come from a
    // wrongly built list and prove nothing about the high byte.
    ASSERT_TRUE(decode(dictWithKey(marker + plain))) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string high = plain;
      // Setting the top bit of 'k' (0x6B) gives 0xEB, which no ASCII text may hold.
      high[at] = static_cast<char>(0x80 | 'k');
      EXPECT_FALSE(decode(dictWithKey(marker + high))) << length << " " << at;
      std::string text = plain;
      // The two bytes are the UTF-8 form of one character, so this text is well formed and has to
      // survive, unlike the lone high byte above. It is one byte longer than the plain text but
      // has the same number of characters.
      text.replace(at, 1, "\xC3\xA9");
      const Value v = Dictionary{{text, text}};
      EXPECT_EQ(decode(std::span<const std::uint8_t>(*encode(v, Format::Binary))), v) << length << " " << at;
    }
  }
}

TEST(Plist, XmlDocumentsThatAreNoPropertyListAreRefused) {
  // Nearly all of these are well-formed XML, so an XML parser alone would accept them; the refusal
  // has to come from the rules for property lists. The last one declares entities that expand into
  // one another, and the declaration alone is reason enough to refuse it.
  const std::string documents[] = {
      "<plist><dict><key>a</key></dict></plist>",                     // key without value
      "<plist><dict><string>a</string></dict></plist>",               // value without key
      "<plist><dict><key>a</key><key>b</key><true/></dict></plist>",  // two keys
      "<plist><array>text<true/></array></plist>",                    // text among values
      "<plist><true/><true/></plist>",                                // two values
      "<plist></plist>",                                              // none
      "<plist><array><key>a</key></array></plist>",                   // a key in an array
      "<plist><string>a<true/></string></plist>",                     // markup in text
      "<plist><unknown/></plist>",                                    // no such element
      "<plist><true>yes</true></plist>",                              // text in a boolean
      "<plist><real>1.5.5</real></plist>",                            // no number
      "<plist><plist><true/></plist></plist>",                        // nested plist
      "<key>a</key>",                                                 // a key alone
      "<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
      "<plist><string>&b;</string></plist>",  // entities
  };
  for (const auto& d : documents) EXPECT_FALSE(decode(d)) << d;
  // The usual forms of what plistlib and the platform write.
  EXPECT_EQ(decode(std::string_view("<plist><array><real>nan</real><real>+infinity</real><real>-inf</real>"
                                    "<real> 1e-320 </real><data>AAE=\n  AgM=</data></array></plist>"))
                ->count(),
            5u);
  // Line breaks and comments between entries are skipped, while the CDATA section is text: its
  // angle brackets become part of the string and do not open an element.
  EXPECT_EQ(decode(std::string_view("<plist><dict><key>a</key><string>x</string>\n<!-- c -->"
                                    "<key>b</key><string><![CDATA[<y>]]></string></dict></plist>")),
            Value(Dictionary{{"a", "x"}, {"b", "<y>"}}));
}

// The two texts differ in three places: \x01, \x1f and U+FFFF become U+FFFD. Tab, line feed,
// carriage return and \x7f stay. Carriage returns are the delicate ones, since an XML reader turns
// a raw one into a line feed; they come back only if the writer escapes them.
TEST(Plist, XmlTextKeepsWhatXmlCanHoldAndReplacesTheRest) {
  const std::string text =
      std::string("tab\t lf\n cr\r crlf\r\n ctl\x01\x1f del\x7f nonchar\xEF\xBF\xBF end");
  const std::string xmlText =
      "tab\t lf\n cr\r crlf\r\n ctl\xEF\xBF\xBD\xEF\xBF\xBD del\x7f nonchar\xEF\xBF\xBD end";
  // The same text serves as key and value, so both have to go through the same replacement.
  auto xml = decode(std::span<const std::uint8_t>(*encode(Dictionary{{text, text}}, Format::Xml)));
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml, Value(Dictionary{{xmlText, xmlText}}));
  auto binary = decode(std::span<const std::uint8_t>(*encode(Dictionary{{text, text}}, Format::Binary)));
  ASSERT_TRUE(binary);
  EXPECT_EQ(*binary, Value(Dictionary{{text, text}}));
}

// Each bad byte is replaced by its own U+FFFD, not each bad sequence: the overlong C0 80 becomes
// two of them and F4 90 80 80 becomes four. Collapsing a sequence into one mark would change texts
// and could make different keys equal.
TEST(Plist, MalformedUtf8IsWrittenWithReplacementCharacters) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain \xC3\xA9 \xF0\x9F\x98\x80", "plain \xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                                  // truncated
      {"\xC0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},                                  // overlong NUL
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong slash
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},                  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wellFormedUtf8(c.in), c.out);
    // The check and the repair have to agree: a text counts as well formed exactly when the repair
    // leaves it unchanged.
    EXPECT_EQ(isWellFormedUtf8(c.in), c.in == c.out);
    for (Format f : kFormats) {
      // Both formats are expected to give the same repaired text, and for the key as well as for
      // the value.
      auto bytes = encode(Dictionary{{c.in, c.in}}, f);
      ASSERT_TRUE(bytes);
      auto back = decode(std::span<const std::uint8_t>(*bytes));
      ASSERT_TRUE(back) << formatName(f);
      EXPECT_EQ(*back, Value(Dictionary{{c.out, c.out}})) << formatName(f);
    }
  }
}

TEST(Plist, LargeDictionariesDecodeAndRepeatedKeysKeepTheLastValue) {
  // Key-by-key insertion would take quadratic time on such a list.
  std::vector<Dictionary::Entry> entries;
  for (int i = 0; i < 30000; ++i) entries.emplace_back("key " + std::to_string(i), i);
  // fromEntries takes the whole list at once, which spares the test the slow insertion that it
  // watches for in the decoder.
  const Value large = Dictionary::fromEntries(std::move(entries));
  for (Format f : kFormats) {
    auto bytes = encode(large, f);
    ASSERT_TRUE(bytes) << formatName(f);
    auto back = decode(std::span<const std::uint8_t>(*bytes));
    ASSERT_TRUE(back) << formatName(f);
    EXPECT_EQ(back->count(), 30000u) << formatName(f);
    // The last key in its place shows that the order survives a bulk build too, not just the
    // number of entries.
    EXPECT_EQ(back->dictionaryValue().keys().back(), "key 29999") << formatName(f);
  }
  // The repeated key keeps the position of its first appearance and takes the value of its last:
  // the keys read a, b, and a holds 3.
  auto repeated = decode(std::string_view(
      "<plist version=\"1.0\"><dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer>"
      "<key>a</key><integer>3</integer></dict></plist>"));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->dictionaryValue().keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*repeated->find("a"), Value(3));
}

// The objects a binary list holds, from its trailer.
std::uint64_t objectCount(const Data& bytes) {
  std::uint64_t count = 0;
  // Eight bytes into the 32-byte trailer is 24 bytes from the end, and the big-endian field ends
  // 16 from the end. The bytes must hold a complete trailer, or the subtraction wraps around. The
  // shift binds tighter than the bitwise or, so no brackets are needed.
  for (std::size_t i = bytes.size() - 24; i < bytes.size() - 16; ++i) count = count << 8 | bytes[i];
  return count;
}

// Sharing of equal texts cannot be seen in the decoded value, so the object count in the trailer
// is compared with a number worked out by hand. The length is chosen to make work that grows with
// the square of the entries show up as a very slow test.
TEST(Plist, BinaryListsOf200kEntriesRoundTripWithEqualTextsWrittenOnce) {
  constexpr int kEntries = 200000;
  std::vector<Dictionary::Entry> chained, mixed;
  Array repeating;
  for (int i = 0; i < kEntries; ++i) {
    const std::string key = "key " + std::to_string(i);
    // The remainder closes the ring: the last entry's value is "key 0", so no value introduces a
    // text that is not already a key.
    chained.emplace_back(key, "key " + std::to_string((i + 1) % kEntries));
    mixed.emplace_back(key, i % 3 == 0   ? Value(i)
                            : i % 3 == 1 ? Value(Data(3, std::uint8_t(i)))
                                         : Value(key));
    repeating.emplace_back("text " + std::to_string(i % 1000));
  }
  struct Case {
    const char* what;
    Value value;
    std::uint64_t objects;
  };
  // The extra 1 in each count is the container itself. In the mixed case the multiples of three
  // are integers and the numbers after them are data, (200000 + 2) / 3 = 66667 of each, so the
  // count is 200000 keys + 133334 + 1 = 333335. In the last case 200000 elements use 1000
  // different texts, which leaves 1001 objects.
  const Case cases[] = {
      // Every value is another entry's key.
      {"chained", Value(Dictionary::fromEntries(std::move(chained))), kEntries + 1},
      // A third of the values are their own key; integers and data are never shared.
      {"mixed", Value(Dictionary::fromEntries(std::move(mixed))), kEntries + 2 * ((kEntries + 2) / 3) + 1},
      {"repeating", Value(std::move(repeating)), 1000 + 1},
  };
  for (const Case& c : cases) {
    auto bytes = encode(c.value, Format::Binary);
    ASSERT_TRUE(bytes) << c.what;
    EXPECT_EQ(objectCount(*bytes), c.objects) << c.what;
    auto back = decode(std::span<const std::uint8_t>(*bytes));
    ASSERT_TRUE(back) << c.what;
    // Comparing inside EXPECT_TRUE keeps a failure from printing two values of this size.
    EXPECT_TRUE(*back == c.value) << c.what;
  }

  // An argument list as long, its nulls written as "" and listed by place.
  std::vector<Value> arguments;
  Array written, absent;
  for (int i = 0; i < kEntries; ++i) {
    // Every fifth argument is null, beginning with the first. The expected "a" array gets an empty
    // text in its place and the expected "n" array gets its index, so the positions 0, 5, 10 and
    // so on are listed in rising order.
    if (i % 5 == 0) {
      arguments.emplace_back();
      written.emplace_back("");
      absent.emplace_back(static_cast<std::int64_t>(i));
      continue;
    }
    arguments.push_back(i % 5 == 1 ? Value(Data(2, std::uint8_t(i)))
                                   : Value("argument " + std::to_string(i % 5000)));
    // Other arguments are copied unchanged into the expected array, which keeps its indexes in
    // step with those of the arguments.
    written.push_back(arguments.back());
  }
  auto bytes = encodeBinaryArguments(arguments);
  ASSERT_TRUE(bytes);
  auto back = decode(std::span<const std::uint8_t>(*bytes));
  ASSERT_TRUE(back);
  // Decoding with the general reader shows that the specially written argument list is an ordinary
  // dictionary.
  EXPECT_TRUE(*back == Value(Dictionary{{"a", Value(std::move(written))}, {"n", Value(std::move(absent))}}));
}

// A reply's result read straight out of the argument list, as the whole
// list's decoding would give its first value.
TEST(Plist, TheFirstArgumentIsReadAsTheWholeListWouldGiveIt) {
  std::vector<Dictionary::Entry> large;
  for (int i = 0; i < 5000; ++i) large.emplace_back("key " + std::to_string(i), sample());
  // Each list is a different way for the first value to look, among them one large enough to hold
  // 5000 copies of the sample. A genuine empty text and a null are both written as "", so only the
  // "n" array tells {Value("")} from {Value()}. The lists with more values check that those behind
  // the first do not disturb it.
  const std::vector<std::vector<Value>> lists = {
      {sample()},
      {Value("a")},
      {Value("")},
      {Value(true)},
      {Value(std::numeric_limits<std::uint64_t>::max())},
      {Value(std::numeric_limits<std::int64_t>::min())},
      {Value(-0.5)},
      {Value(Date{-12.25})},
      {Value(Data{})},
      {Value(Uid{7})},
      {Value(Array{})},
      {Value(Dictionary::fromEntries(std::move(large)))},
      {Value()},
      {Value(), Value("second")},
      {Value("first"), Value(), Value(3)},
      {},
  };
  for (const auto& list : lists) {
    auto bytes = encodeBinaryArguments(list);
    ASSERT_TRUE(bytes);
    auto first = decodeBinaryFirstArgument(std::span<const std::uint8_t>(*bytes));
    // The optional has to be filled even when the answer is null. Null stands for a null or
    // missing first argument, whereas an empty optional means that the bytes were refused.
    ASSERT_TRUE(first) << (list.empty() ? Value() : list[0]);
    EXPECT_TRUE(*first == (list.empty() ? Value() : list[0])) << *first;
  }
  // Lists that are no argument list, or hold a first value that is malformed.
  auto binary = [](const Value& v) { return *encode(v, Format::Binary); };
  Data truncated = *encodeBinaryArguments({sample()});
  // Losing the last byte shifts the final 32 bytes by one, so each trailer field is read from the
  // wrong place.
  truncated.resize(truncated.size() - 1);
  // The later entries are proper binary lists with the wrong contents, so the refusal has to come
  // from checking the shape. An index in "n" must be a number that points into "a": with one value
  // 0 would do, but 1 and -1 are refused, and with no values even 0 is.
  const std::vector<std::pair<const char*, Data>> refused = {
      {"garbage", Data{1, 2, 3}},
      {"truncated", truncated},
      {"a text", binary(Value("a"))},
      {"no values", binary(Dictionary{{"n", Array{}}})},
      {"values not a list", binary(Dictionary{{"a", "x"}})},
      {"absent not a list", binary(Dictionary{{"a", Array{"x"}}, {"n", 0}})},
      {"absent beyond the values", binary(Dictionary{{"a", Array{"x"}}, {"n", Array{1}}})},
      {"absent negative", binary(Dictionary{{"a", Array{"x"}}, {"n", Array{-1}}})},
      {"absent a text", binary(Dictionary{{"a", Array{"x"}}, {"n", Array{"0"}}})},
      {"absent of no values", binary(Dictionary{{"a", Array{}}, {"n", Array{0}}})},
  };
  for (const auto& [what, bytes] : refused)
    EXPECT_FALSE(decodeBinaryFirstArgument(std::span<const std::uint8_t>(bytes))) << what;
  // A first value that holds an array holding itself.
  const std::vector<std::uint8_t> self = {
      'b',  'p', 'l', 'i', 's', 't', '0', '0', 0xD1, 3, 1,  // {"a": object 1}
      0xA1, 2,                                              // [object 2]
      0xA1, 2,                                              // [object 2]: itself
      0x51, 'a',                                            // "a"
      8,    11,  13,  15,                                   // offsets
      0,    0,   0,   0,   0,   0,   1,   1,   0,    0, 0, 0, 0, 0, 0, 4,
      0,    0,   0,   0,   0,   0,   0,   0,   0,    0, 0, 0, 0, 0, 0, 17};
  // The root and the first value are sound here; the loop starts one level further down, where
  // object 2 refers to itself. A check of the root and the first value alone would miss it.
  EXPECT_FALSE(decodeBinaryFirstArgument(std::span<const std::uint8_t>(self))) << "a cycle";
}

TEST(Plist, BinaryListsWrittenOneAfterAnotherOnAThreadShareNothing) {
  // A thread's writer keeps its tables from one list to the next: texts of a
  // large list, or of one refused halfway, must not leak into the next.
  std::vector<Dictionary::Entry> entries;
  for (int i = 0; i < 20000; ++i)
    entries.emplace_back("key " + std::to_string(i), "key " + std::to_string(i + 1));
  const Value large = Dictionary::fromEntries(std::move(entries));
  // These texts also occur in the large list. A table entry left over from there would give the
  // number of an object in the old list, and the new one would refer to a wrong object or to none.
  const Value small = Dictionary{{"key 7", "key 8"}, {"other", Array{"key 7", "key 9999"}}};
  // The null stands in the middle so that one text has already been taken in when the encoding
  // fails, leaving the writer's tables partly filled.
  const Value refused = Array{"key 7", Value(), "key 8"};
  // The small list follows both the large one and the refused one, and the large one comes back
  // after small ones, so leftovers are looked for in each direction. All encodings run on the one
  // thread of this test.
  const Value sequence[] = {large, small, refused, small, large, Value("key 7"), small};
  for (std::size_t i = 0; i < std::size(sequence); ++i) {
    const Value& v = sequence[i];
    auto bytes = encode(v, Format::Binary);
    // The array holds copies, so the address is compared with the array's own third element; the
    // address of the variable refused would never match.
    if (&v == &sequence[2]) {
      EXPECT_FALSE(bytes) << "a null cannot be held";
      continue;
    }
    ASSERT_TRUE(bytes) << i;
    auto back = decode(std::span<const std::uint8_t>(*bytes));
    ASSERT_TRUE(back) << i;
    EXPECT_EQ(*back, v) << i;
  }
}

TEST(Plist, EncodingAndDecodingAreSafeFromManyThreads) {
  // Transport threads encode and decode at the same time.
  std::vector<std::thread> threads;
  // Each thread counts in its own element and the vector is not resized, so no lock is needed. The
  // main thread reads the counts only after joining.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The number t is captured by value because the loop variable changes while the threads run.
    threads.emplace_back([t, &mismatches] {
      Value v = sample();
      // Each thread's value differs in this entry, so data that slipped from one thread to another
      // would show up as a mismatch.
      v.asDictionary()->set("thread", t);
      for (int i = 0; i < 300; ++i) {
        auto bytes = encode(v, kFormats[i % 2]);
        // A failed encoding is turned into an empty result, so it is counted as a mismatch and not
        // dereferenced.
        auto back = bytes ? decode(std::span<const std::uint8_t>(*bytes)) : std::nullopt;
        if (!back || !(*back == v)) ++mismatches[t];
      }
    });
  }
  // Joining comes before the counts are read, and also before the vector goes away, since
  // destroying a thread that is still joinable ends the process.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

class PlistFileTest : public ::testing::Test {
 protected:
  // The folder has to be declared before the file path, because members are initialized in order
  // of declaration and the path is made from the folder.
  testkit::TempDir dir;
  std::filesystem::path file = dir.path() / "domain.plist";

  static mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, so the result can be compared
    // with a plain 0644.
    return st.st_mode & 07777;
  }
  std::size_t entries() const {
    // Counts whatever lies directly in the folder, so a temporary file left behind raises the
    // number.
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
  }
};

TEST_F(PlistFileTest, WritesAndReadsBothFormats) {
  for (Format f : kFormats) {
    // The second round writes over the file of the first, so it also covers replacing one format
    // with the other.
    ASSERT_TRUE(write(file, sample(), f));
    Format detected{};
    auto back = read(file, &detected);
    ASSERT_TRUE(back);
    EXPECT_EQ(detected, f);
    EXPECT_EQ(*back, sample());
  }
  EXPECT_EQ(entries(), 1u) << "no temporary file left behind";
}

// The steps build on one another, each starting from the mode the last one left. The two writes
// without a mode after 0600 and 0640 show that the mode is taken from the replaced file and is not
// reset to the default.
TEST_F(PlistFileTest, ModeIsTakenFromTheArgumentElseTheReplacedFileElseDefault) {
  ASSERT_TRUE(write(file, Value(1), Format::Xml));
  EXPECT_EQ(modeOf(file), 0644);
  ASSERT_TRUE(write(file, Value(2), Format::Xml, 0600));
  EXPECT_EQ(modeOf(file), 0600);
  ASSERT_TRUE(write(file, Value(3), Format::Binary));
  EXPECT_EQ(modeOf(file), 0600) << "an existing file keeps its mode";
  ::chmod(file.c_str(), 0640);
  // 0640 was set from outside and never passed to write, so it can only have come from the file on
  // disk.
  ASSERT_TRUE(write(file, Value(4), Format::Binary));
  EXPECT_EQ(modeOf(file), 0640);
  EXPECT_EQ(*read(file), Value(4));
}

TEST_F(PlistFileTest, FailedWritesLeaveTheOldFileUntouched) {
  ASSERT_TRUE(write(file, Value("old"), Format::Xml));
  std::error_code ec;
  // The null makes the encoding fail, and write reports that as invalid_argument before any file
  // operation is tried. The old contents are therefore still there.
  EXPECT_FALSE(write(file, Dictionary{{"k", Value()}}, Format::Xml, std::nullopt, &ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_EQ(*read(file), Value("old"));

  EXPECT_FALSE(write(dir.path() / "no such folder" / "x.plist", Value(1), Format::Xml, std::nullopt, &ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

  // A folder in the target's place cannot be replaced by a file.
  std::filesystem::create_directory(dir.path() / "folder.plist");
  EXPECT_FALSE(write(dir.path() / "folder.plist", Value(1), Format::Xml, std::nullopt, &ec));
  EXPECT_TRUE(ec);
  // The two entries are the old file and the folder that stood in the way.
  EXPECT_EQ(entries(), 2u) << "temporary file removed after a failed rename";
}

TEST_F(PlistFileTest, ReadingMissingUnreadableOrNonPlistFilesGivesNothing) {
  EXPECT_FALSE(read(dir.path() / "missing.plist"));
  EXPECT_FALSE(read(dir.path()));
  // Opening a named pipe for reading normally waits until someone opens it for writing. Nobody
  // does here, so a plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.plist").c_str(), 0600), 0);
  EXPECT_FALSE(read(dir.path() / "fifo.plist")) << "answers at once, without a writer";
  // The stream is a temporary that is closed at the end of the statement, so the text is on disk
  // before the next line reads it.
  std::ofstream(file) << "{ not: a plist";
  EXPECT_FALSE(read(file));
  std::ofstream(file, std::ios::trunc);  // empty
  EXPECT_FALSE(read(file));
}

// An independent conforming reader (Python's plistlib) must accept what we
// write, and we must read what it writes (including its 16-byte integers).
class ConformingReaderTest : public PlistFileTest {
 protected:
  void SetUp() override {
    // The import is tried in a separate process with its output discarded. A status other than
    // zero covers a missing python3 as well as a missing module, and skipping in SetUp keeps the
    // test body from running.
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "python3 not available";
  }
  // Writes the script into the test's folder and runs it with the path of the file as its first
  // argument. A failed assert in Python ends it with a status other than zero, so 0 means that
  // every assert in the script held. The paths are put in single quotes and must not contain one
  // themselves.
  int python(const std::string& script) {
    auto path = dir.path() / "check.py";
    std::ofstream(path) << script;
    return std::system(("python3 '" + path.string() + "' '" + file.string() + "'").c_str());
  }
};

TEST_F(ConformingReaderTest, AcceptsOurFiles) {
  // The raw string passes backslashes on untouched, so the escapes are read by Python. The assert
  // about 'controls' has to stay last, because the test below cuts the script off at that point
  // and appends another ending.
  const std::string check = R"(
import plistlib, sys, datetime
with open(sys.argv[1], 'rb') as f:
    p = plistlib.load(f)
assert p['string'] == 'plain'
assert p['unicode'] == 'Gr\u00fc\u00dfe \u65e5\u672c \U0001F600', repr(p['unicode'])
assert p['escapes'] == '<a & b> "quoted" \'single\''
assert p['true'] is True and p['false'] is False
assert p['int64 min'] == -2**63 and p['int64 max'] == 2**63 - 1
assert p['third'] == 1.0 / 3.0
assert p['data'] == bytes([0, 1, 2, 0xfe, 0xff]) and p['empty data'] == b''
assert p['date'] == datetime.datetime(2020, 1, 6, 10, 40), repr(p['date'])
assert p['array'] == [1, 'two', [], {}]
assert p['nested']['deeper']['deepest'] == [[['x']]]
assert list(p.keys())[0] == 'string'
assert p['controls'] == 'a\r\nb\rc\td', repr(p['controls'])
)";
  Value v = sample();
  // plistlib has to see both carriage returns. In XML that works only when they are written as
  // character references, since raw ones are turned into line feeds while reading.
  v.asDictionary()->set("controls", "a\r\nb\rc\td");
  for (Format f : kFormats) {
    ASSERT_TRUE(write(file, v, f));
    EXPECT_EQ(python(check), 0) << formatName(f);
  }
  // Characters XML cannot hold are replaced, so the file stays readable.
  v.asDictionary()->set("controls", "bell\x07");
  ASSERT_TRUE(write(file, v, Format::Xml));
  EXPECT_EQ(python(check.substr(0, check.find("assert p['controls']")) +
                   "assert p['controls'] == 'bell\\ufffd', repr(p['controls'])\n"),
            0);
}

TEST_F(ConformingReaderTest, ReadsItsFiles) {
  for (const char* fmt : {"FMT_XML", "FMT_BINARY"}) {
    std::ostringstream script;
    // Each entry comes back as a kind of its own. 2**64 - 2 is above INT64_MAX, so plistlib needs
    // a sixteen-byte integer for it in the binary form, and the time ten seconds after midnight on
    // 1 January 2001 has to read as Date{10}.
    script << "import plistlib, sys, datetime\n"
              "v = {'s': 'x\\u00e9', 'i': -7, 'u': 2**64 - 2, 'r': 0.5, 'b': True, 'd': b'\\x00\\x01',\n"
              "     't': datetime.datetime(2001, 1, 1, 0, 0, 10), 'a': [1, {'k': 'v'}]}\n"
              "with open(sys.argv[1], 'wb') as f:\n"
              "    plistlib.dump(v, f, fmt=plistlib."
           << fmt << ", sort_keys=False)\n";
    ASSERT_EQ(python(script.str()), 0);
    auto back = read(file);
    ASSERT_TRUE(back) << fmt;
    EXPECT_EQ(*back->find("s"), Value("x\xC3\xA9"));
    EXPECT_EQ(*back->find("i"), Value(-7));
    EXPECT_EQ(*back->find("u"), Value(std::numeric_limits<std::uint64_t>::max() - 1)) << fmt;
    EXPECT_EQ(back->find("u")->kind(), Value::Kind::Unsigned) << fmt;
    EXPECT_EQ(*back->find("r"), Value(0.5));
    EXPECT_EQ(*back->find("b"), Value(true));
    EXPECT_EQ(*back->find("d"), Value(Data{0, 1}));
    EXPECT_EQ(*back->find("t"), Value(Date{10}));
    EXPECT_EQ(*back->find("a"), Value(Array{1, Dictionary{{"k", "v"}}}));
  }
}

// The extremes of every kind go to plistlib and come back unchanged.
TEST_F(ConformingReaderTest, TheExtremesRoundTripThroughPlistlib) {
  // The script checks what it read and then writes it again in the same format to a second file,
  // so the values pass through both plistlib's reader and its writer. The half second and the zero
  // character are expected for the binary form alone. In XML the date has already been lowered to
  // the whole second.
  const std::string check = R"(
import plistlib, sys, datetime
fmt = plistlib.FMT_BINARY if sys.argv[2] == 'binary' else plistlib.FMT_XML
with open(sys.argv[1], 'rb') as f:
    p = plistlib.load(f)
assert p['ints'] == [-2**63, -1, 0, 2**63 - 1, 2**63, 2**64 - 1], repr(p['ints'])
d = datetime.datetime
assert p['dates'][0] == d(1, 1, 1), repr(p['dates'])
assert p['dates'][1] == d(9999, 12, 31, 23, 59, 59), repr(p['dates'])
if fmt == plistlib.FMT_BINARY:
    assert p['dates'][2] == d(2000, 12, 31, 23, 59, 59, 500000), repr(p['dates'])
    assert p['nul'] == 'a\0b', repr(p['nul'])
else:
    assert p['dates'][2] == d(2000, 12, 31, 23, 59, 59), repr(p['dates'])
with open(sys.argv[1] + '.back', 'wb') as f:
    plistlib.dump(p, f, fmt=fmt, sort_keys=False)
)";
  // The first two dates are the first and the last whole second of the allowed range. -0.5 lies
  // just before the reference date, where rounding down and rounding to zero give different
  // seconds.
  const Value v = Dictionary{
      {"ints",
       Array{std::numeric_limits<std::int64_t>::min(), -1, 0, std::numeric_limits<std::int64_t>::max(),
             std::uint64_t(1) << 63, std::numeric_limits<std::uint64_t>::max()}},
      {"dates", Array{Date{-63113904000.0}, Date{252423993599.0}, Date{-0.5}}},
      {"nul", std::string("a\0b", 3)},
  };
  for (Format f : kFormats) {
    ASSERT_TRUE(write(file, v, f));
    // The command is put together here because the helper python() passes one argument, while this
    // script needs the format name as well.
    auto path = dir.path() / "check.py";
    std::ofstream(path) << check;
    ASSERT_EQ(
        std::system(("python3 '" + path.string() + "' '" + file.string() + "' " + formatName(f)).c_str()), 0)
        << formatName(f);
    auto back = read(file.string() + ".back");
    ASSERT_TRUE(back) << formatName(f);
    // The integers are compared in both formats, since neither may lose any part of their range.
    EXPECT_EQ(*back->find("ints"), *v.find("ints")) << formatName(f);
    EXPECT_EQ(back->find("ints")->arrayValue().back().kind(), Value::Kind::Unsigned) << formatName(f);
    // Only the binary form keeps the whole value. In XML the zero character was replaced and -0.5
    // became -1, the start of the second it falls in, so the complete comparison would fail there.
    if (f == Format::Binary) {
      EXPECT_EQ(*back, v);
    } else {
      EXPECT_EQ(back->find("dates")->arrayValue().at(2), Value(Date{-1.0}));
    }
  }
}

}  // namespace
}  // namespace platform::plist
