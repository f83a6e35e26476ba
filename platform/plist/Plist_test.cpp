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

const Format kFormats[] = {Format::Xml, Format::Binary};

std::string formatName(Format f) { return f == Format::Xml ? "xml" : "binary"; }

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
    EXPECT_EQ(back->find("true")->kind(), Value::Kind::Bool) << formatName(f);
    EXPECT_EQ(back->dictionaryValue().keys(), sample().dictionaryValue().keys())
        << "order kept, " << formatName(f);
  }
}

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
  auto bytes = encode(withUid, Format::Binary);
  ASSERT_TRUE(bytes);
  auto back = decode(std::span<const std::uint8_t>(*bytes));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, withUid);
  EXPECT_EQ(back->find("root")->asUid()->value, 5u);
}

TEST(Plist, BinaryDatesKeepFractionsXmlDatesWholeSeconds) {
  const double seconds[] = {600000000.5, -1000000000.25, -1.5, 0.000001, 86399.999999};
  for (double s : seconds) {
    auto binary = decode(std::span<const std::uint8_t>(*encode(Value(Date{s}), Format::Binary)));
    ASSERT_TRUE(binary);
    EXPECT_NEAR(binary->asDate()->secondsSinceReferenceDate, s, 1e-6);
    // The XML form has whole seconds only.
    auto xml = decode(std::span<const std::uint8_t>(*encode(Value(Date{s}), Format::Xml)));
    ASSERT_TRUE(xml);
    EXPECT_EQ(xml->asDate()->secondsSinceReferenceDate, std::trunc(s)) << s;
  }
}

// A binary list holding one date (marker 0x33, big-endian double).
Data binaryDateList(double seconds) {
  Data out{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0x33};
  std::uint64_t bits = 0;
  std::memcpy(&bits, &seconds, sizeof bits);
  for (int k = 7; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
  const std::uint8_t table = static_cast<std::uint8_t>(out.size());
  out.push_back(8);  // offset of object 0
  Data trailer(32, 0);
  trailer[6] = 1;   // offset size
  trailer[7] = 1;   // reference size
  trailer[15] = 1;  // one object
  trailer[31] = table;
  out.insert(out.end(), trailer.begin(), trailer.end());
  return out;
}

TEST(Plist, DatesBeyondTheLibrarysSecondsRangeReadWhole) {
  // 4001-01-01 and 1900-01-01, far outside 32-bit seconds from 2001.
  const double seconds[] = {63113904000.0, -3187296000.0, 600000000.0};
  for (double s : seconds) {
    auto binary = decode(std::span<const std::uint8_t>(binaryDateList(s)));
    ASSERT_TRUE(binary) << s;
    EXPECT_EQ(*binary, Value(Date{s})) << s;
  }
  auto xml =
      decode(std::string_view("<plist version=\"1.0\"><array><date>4001-01-01T00:00:00Z</date>"
                              "<date>1900-01-01T00:00:00Z</date></array></plist>"));
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml, Value(Array{Date{63113904000.0}, Date{-3187296000.0}}));
}

TEST(Plist, UnsignedValuesAboveInt64MaxComeBackSignedButRecoverable) {
  const std::uint64_t big = std::numeric_limits<std::uint64_t>::max() - 1;
  for (Format f : kFormats) {
    auto bytes = encode(Dictionary{{"big", big}, {"small unsigned", 5u}}, f);
    ASSERT_TRUE(bytes);
    auto back = decode(std::span<const std::uint8_t>(*bytes));
    ASSERT_TRUE(back);
    const Value& v = *back->find("big");
    EXPECT_EQ(v.kind(), Value::Kind::Integer) << formatName(f);
    EXPECT_EQ(v.int64Value(), -2) << formatName(f);
    EXPECT_EQ(v.uint64Value(), big) << formatName(f);
    EXPECT_EQ(*back->find("small unsigned"), Value(5)) << formatName(f);
  }
}

TEST(Plist, ValuesAPropertyListCannotHoldAreRefused) {
  const Value refused[] = {
      Value(),
      Value(Dictionary{{"k", Value()}}),
      Value(Array{1, Array{Value()}}),
      Value(std::string("a\0b", 3)),
      Value(Dictionary{{std::string("k\0", 2), 1}}),
      Value(Date{1e12}),
      Value(Date{std::nan("")}),
  };
  for (Format f : kFormats) {
    for (const Value& v : refused) {
      EXPECT_FALSE(encode(v, f)) << formatName(f) << " " << v.description();
    }
  }
}

TEST(Plist, MalformedInputIsNotAPropertyList) {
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
  for (std::size_t n = 0; n < bytes.size(); n += 7) {
    auto v = decode(std::span<const std::uint8_t>(bytes.data(), n));
    EXPECT_FALSE(v) << "prefix of " << n << " bytes";
  }
  // Flipped bytes must not crash (results may vary).
  for (std::size_t i = 8; i < bytes.size(); i += 3) {
    auto copy = bytes;
    copy[i] ^= 0xff;
    (void)decode(std::span<const std::uint8_t>(copy));
  }
}

TEST(Plist, SelfReferencingBinaryListIsRefused) {
  // An array (object 0) whose only element is object 0 again.
  std::string bytes = "bplist00";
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
  std::string b = "bplist00";
  auto be32 = [&](std::uint32_t v) {
    for (int k = 3; k >= 0; --k) b += static_cast<char>(v >> (8 * k));
  };
  std::vector<std::uint32_t> offsets;
  for (std::uint32_t i = 0; i < n; ++i) {
    offsets.push_back(static_cast<std::uint32_t>(b.size()));
    std::vector<std::uint32_t> r = refs(i);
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
  for (int k = 0; k < 8; ++k) trailer[8 + k] = static_cast<char>(std::uint64_t{n} >> (56 - 8 * k));
  for (int k = 0; k < 8; ++k) trailer[24 + k] = static_cast<char>(std::uint64_t{table} >> (56 - 8 * k));
  return b + trailer;
}

TEST(Plist, HostileNestingIsRefusedBeforeParsing) {
  // Deep chains would overflow the parser's stack.
  auto chain = [](std::uint32_t n) {
    return binaryArrays(n, [n](std::uint32_t i) {
      return i + 1 < n ? std::vector<std::uint32_t>{i + 1} : std::vector<std::uint32_t>{};
    });
  };
  EXPECT_TRUE(decode(chain(400))) << "moderate nesting is fine";
  EXPECT_FALSE(decode(chain(200000)));
  auto xml = [](int n) {
    std::string x = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    for (int i = 0; i < n; ++i) x += "<array>";
    x += "<true/>";
    for (int i = 0; i < n; ++i) x += "</array>";
    return x + "</plist>";
  };
  EXPECT_TRUE(decode(xml(400)));
  EXPECT_FALSE(decode(xml(200000)));

  // Objects shared by many parents are walked once: 60 levels, each array
  // holding the next level twice, would be 2^60 visits otherwise.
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

TEST(Plist, BinaryKeysHoldingNulAreRefused) {
  // A dictionary (object 0) with one key (object 1) and value (object 2).
  auto dictWithKey = [](const std::string& keyObject) {
    std::string b = "bplist00";
    std::vector<std::uint8_t> offsets;
    offsets.push_back(static_cast<std::uint8_t>(b.size()));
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
  auto fine =
      decode(dictWithKey(std::string("\x52"
                                     "ab",
                                     3)));
  ASSERT_TRUE(fine) << "the hand-made list is valid";
  EXPECT_EQ(*fine, Value(Dictionary{{"ab", true}}));
  EXPECT_FALSE(
      decode(dictWithKey(std::string("\x52"
                                     "a\0",
                                     3))))
      << "ASCII key";
  EXPECT_FALSE(decode(dictWithKey(std::string("\x62\0a\0\0", 5)))) << "UTF-16 key";
  EXPECT_TRUE(decode(dictWithKey(std::string("\x62\0a\x01\0", 5)))) << "U+0100 is no NUL";
}

TEST(Plist, XmlTextKeepsWhatXmlCanHoldAndReplacesTheRest) {
  const std::string text =
      std::string("tab\t lf\n cr\r crlf\r\n ctl\x01\x1f del\x7f nonchar\xEF\xBF\xBF end");
  const std::string xmlText =
      "tab\t lf\n cr\r crlf\r\n ctl\xEF\xBF\xBD\xEF\xBF\xBD del\x7f nonchar\xEF\xBF\xBD end";
  auto xml = decode(std::span<const std::uint8_t>(*encode(Dictionary{{text, text}}, Format::Xml)));
  ASSERT_TRUE(xml);
  EXPECT_EQ(*xml, Value(Dictionary{{xmlText, xmlText}}));
  auto binary = decode(std::span<const std::uint8_t>(*encode(Dictionary{{text, text}}, Format::Binary)));
  ASSERT_TRUE(binary);
  EXPECT_EQ(*binary, Value(Dictionary{{text, text}}));
}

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
    EXPECT_EQ(isWellFormedUtf8(c.in), c.in == c.out);
    for (Format f : kFormats) {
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
  const Value large = Dictionary::fromEntries(std::move(entries));
  for (Format f : kFormats) {
    auto bytes = encode(large, f);
    ASSERT_TRUE(bytes) << formatName(f);
    auto back = decode(std::span<const std::uint8_t>(*bytes));
    ASSERT_TRUE(back) << formatName(f);
    EXPECT_EQ(back->count(), 30000u) << formatName(f);
    EXPECT_EQ(back->dictionaryValue().keys().back(), "key 29999") << formatName(f);
  }
  auto repeated = decode(std::string_view(
      "<plist version=\"1.0\"><dict><key>a</key><integer>1</integer><key>b</key><integer>2</integer>"
      "<key>a</key><integer>3</integer></dict></plist>"));
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->dictionaryValue().keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(*repeated->find("a"), Value(3));
}

TEST(Plist, EncodingAndDecodingAreSafeFromManyThreads) {
  // Transport threads encode and decode at the same time.
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      Value v = sample();
      v.asDictionary()->set("thread", t);
      for (int i = 0; i < 300; ++i) {
        auto bytes = encode(v, kFormats[i % 2]);
        auto back = bytes ? decode(std::span<const std::uint8_t>(*bytes)) : std::nullopt;
        if (!back || !(*back == v)) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

class PlistFileTest : public ::testing::Test {
 protected:
  testkit::TempDir dir;
  std::filesystem::path file = dir.path() / "domain.plist";

  static mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir.path()), {}));
  }
};

TEST_F(PlistFileTest, WritesAndReadsBothFormats) {
  for (Format f : kFormats) {
    ASSERT_TRUE(write(file, sample(), f));
    Format detected{};
    auto back = read(file, &detected);
    ASSERT_TRUE(back);
    EXPECT_EQ(detected, f);
    EXPECT_EQ(*back, sample());
  }
  EXPECT_EQ(entries(), 1u) << "no temporary file left behind";
}

TEST_F(PlistFileTest, ModeIsTakenFromTheArgumentElseTheReplacedFileElseDefault) {
  ASSERT_TRUE(write(file, Value(1), Format::Xml));
  EXPECT_EQ(modeOf(file), 0644);
  ASSERT_TRUE(write(file, Value(2), Format::Xml, 0600));
  EXPECT_EQ(modeOf(file), 0600);
  ASSERT_TRUE(write(file, Value(3), Format::Binary));
  EXPECT_EQ(modeOf(file), 0600) << "an existing file keeps its mode";
  ::chmod(file.c_str(), 0640);
  ASSERT_TRUE(write(file, Value(4), Format::Binary));
  EXPECT_EQ(modeOf(file), 0640);
  EXPECT_EQ(*read(file), Value(4));
}

TEST_F(PlistFileTest, FailedWritesLeaveTheOldFileUntouched) {
  ASSERT_TRUE(write(file, Value("old"), Format::Xml));
  std::error_code ec;
  EXPECT_FALSE(write(file, Dictionary{{"k", Value()}}, Format::Xml, std::nullopt, &ec));
  EXPECT_EQ(ec, std::errc::invalid_argument);
  EXPECT_EQ(*read(file), Value("old"));

  EXPECT_FALSE(write(dir.path() / "no such folder" / "x.plist", Value(1), Format::Xml, std::nullopt, &ec));
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);

  // A folder in the target's place cannot be replaced by a file.
  std::filesystem::create_directory(dir.path() / "folder.plist");
  EXPECT_FALSE(write(dir.path() / "folder.plist", Value(1), Format::Xml, std::nullopt, &ec));
  EXPECT_TRUE(ec);
  EXPECT_EQ(entries(), 2u) << "temporary file removed after a failed rename";
}

TEST_F(PlistFileTest, ReadingMissingUnreadableOrNonPlistFilesGivesNothing) {
  EXPECT_FALSE(read(dir.path() / "missing.plist"));
  EXPECT_FALSE(read(dir.path()));
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.plist").c_str(), 0600), 0);
  EXPECT_FALSE(read(dir.path() / "fifo.plist")) << "answers at once, without a writer";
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
    if (std::system("python3 -c 'import plistlib' >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "python3 not available";
  }
  int python(const std::string& script) {
    auto path = dir.path() / "check.py";
    std::ofstream(path) << script;
    return std::system(("python3 '" + path.string() + "' '" + file.string() + "'").c_str());
  }
};

TEST_F(ConformingReaderTest, AcceptsOurFiles) {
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
    EXPECT_EQ(back->find("u")->uint64Value(), std::numeric_limits<std::uint64_t>::max() - 1) << fmt;
    EXPECT_EQ(*back->find("r"), Value(0.5));
    EXPECT_EQ(*back->find("b"), Value(true));
    EXPECT_EQ(*back->find("d"), Value(Data{0, 1}));
    EXPECT_EQ(*back->find("t"), Value(Date{10}));
    EXPECT_EQ(*back->find("a"), Value(Array{1, Dictionary{{"k", "v"}}}));
  }
}

}  // namespace
}  // namespace platform::plist
