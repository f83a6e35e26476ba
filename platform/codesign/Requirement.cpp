/*
 * Compiles the text of a code requirement into a predicate over the facts known about an item of
 * code. tokenize cuts the text into tokens, and Parser reads them by recursive descent, with a
 * method for each level of precedence: or binds loosest, then and, then not. The closures it
 * builds hold copies of what they need, so the predicate outlives the parser and its tokens. Bad
 * syntax throws SyntaxError, which compile turns into a status code; a certificate or subject
 * entry that an item lacks is no error but makes its term false.
 */
#include "platform/codesign/Requirement.h"

#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/codec/Hex.h"
#include "platform/codesign/SecStatus.h"

namespace platform::codesign {

namespace {

// For a Hash, text leaves out the H and the quotes; for a String, the quotes and escaping
// backslashes.
struct Token {
  enum Kind { Word, String, Hash, Symbol, End } kind = End;
  std::string text;
};

struct SyntaxError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The text certificate leaf[subject.OU] = Unit gives the words certificate, leaf, subject.OU and
// Unit and the symbols [, ] and = in text order, closed by End. Dots and hyphens belong to words,
// so com.example.p and -1 are one token each.
std::vector<Token> tokenize(const std::string& text) {
  std::vector<Token> tokens;
  size_t i = 0;
  auto wordChar = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-';
  };
  while (i < text.size()) {
    char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) throw SyntaxError("unterminated comment");
      i = end + 2;
    } else if (c == '"' || (c == 'H' && i + 1 < text.size() && text[i + 1] == '"')) {
      // This branch must stand before the word branch, as H would otherwise begin a word.
      bool hash = c == 'H';
      i += hash ? 2 : 1;
      std::string value;
      while (i < text.size() && text[i] != '"') {
        // A backslash makes the next character literal, so an escaped quote does not end the
        // string.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value.push_back(text[i++]);
      }
      if (i >= text.size()) throw SyntaxError("unterminated string");
      ++i;
      tokens.push_back({hash ? Token::Hash : Token::String, value});
    } else if (text.compare(i, 2, "&&") == 0 || text.compare(i, 2, "||") == 0) {
      tokens.push_back({Token::Symbol, text.substr(i, 2)});
      i += 2;
    } else if (std::strchr("()[]=!", c) != nullptr) {
      tokens.push_back({Token::Symbol, std::string(1, c)});
      ++i;
    } else if (wordChar(c)) {
      size_t start = i;
      while (i < text.size() && wordChar(text[i])) ++i;
      tokens.push_back({Token::Word, text.substr(start, i - start)});
    } else {
      throw SyntaxError("unexpected character");
    }
  }
  tokens.push_back({Token::End, ""});
  return tokens;
}

using Predicate = std::function<bool(const CodeFacts&)>;

// Certificate n of the chain: 0 is the leaf, negative counts from the root (-1).
X509* certificateAt(const CodeFacts& facts, int index) {
  int size = static_cast<int>(facts.chain.size());
  // In a chain of three, -1 gives position 2, the root; 3 and -4 fall outside and give null.
  int position = index >= 0 ? index : size + index;
  if (position < 0 || position >= size) return nullptr;
  return facts.chain[static_cast<size_t>(position)];
}

// Reads the first entry of that kind. ASN1_STRING_to_UTF8 brings the different ASN.1 string types
// to one encoding, so values can be compared as bytes; it allocates the buffer, which is freed
// after the copy.
std::optional<std::string> subjectEntry(X509* cert, const std::string& key) {
  int nid = OBJ_txt2nid(key.c_str());
  if (nid == NID_undef) return std::nullopt;
  X509_NAME* name = X509_get_subject_name(cert);
  int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return std::nullopt;
  ASN1_STRING* data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at));
  unsigned char* utf8 = nullptr;
  int length = ASN1_STRING_to_UTF8(&utf8, data);
  if (length < 0) return std::nullopt;
  std::string value(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
  OPENSSL_free(utf8);
  return value;
}

// Only the presence of the extension counts; its value is not read.
bool hasExtension(X509* cert, const std::string& oid) {
  ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
  if (obj == nullptr) return false;
  bool found = X509_get_ext_by_OBJ(cert, obj, -1) >= 0;
  ASN1_OBJECT_free(obj);
  return found;
}

// hexEncode gives lower-case digits, so the requirement's text is lowered first. Text that is not
// 40 hex digits long still compiles but cannot match.
bool sha1Matches(X509* cert, const std::string& hexText) {
  if (cert == nullptr) return false;
  unsigned char digest[20];
  unsigned int size = 0;
  if (X509_digest(cert, EVP_sha1(), digest, &size) != 1) return false;
  std::string lower;
  for (char c : hexText) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return hexEncode({digest, size}) == lower;
}

class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  Predicate parseAll() {
    Predicate p = parseOr();
    // parseOr stops at the first token it cannot use; without this check, always always would be
    // accepted.
    if (peek().kind != Token::End) throw SyntaxError("trailing input");
    return p;
  }

 private:
  const Token& peek() const { return tokens_[pos_]; }
  // Does not move past the closing End, so peek stays inside the list however often a rule asks
  // for more.
  Token next() { return tokens_[pos_ < tokens_.size() - 1 ? pos_++ : pos_]; }
  bool acceptWord(const char* word) {
    if (peek().kind == Token::Word && peek().text == word) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool acceptSymbol(const char* symbol) {
    if (peek().kind == Token::Symbol && peek().text == symbol) {
      ++pos_;
      return true;
    }
    return false;
  }
  void expectSymbol(const char* symbol) {
    if (!acceptSymbol(symbol)) throw SyntaxError(std::string("expected ") + symbol);
  }
  std::string value() {
    Token t = next();
    if (t.kind != Token::String && t.kind != Token::Word) throw SyntaxError("expected a value");
    return t.text;
  }

  // The text a or b and c groups as a or (b and c), since parseAnd takes its operands first.
  Predicate parseOr() {
    Predicate left = parseAnd();
    while (acceptWord("or") || acceptSymbol("||")) {
      Predicate right = parseAnd();
      // The closure copies the old left before the assignment replaces it, so a or b or c nests to
      // the left, and testing stops at the first true term.
      left = [left, right](const CodeFacts& f) { return left(f) || right(f); };
    }
    return left;
  }

  Predicate parseAnd() {
    Predicate left = parseUnary();
    while (acceptWord("and") || acceptSymbol("&&")) {
      Predicate right = parseUnary();
      left = [left, right](const CodeFacts& f) { return left(f) && right(f); };
    }
    return left;
  }

  Predicate parseUnary() {
    if (acceptSymbol("!") || acceptWord("not")) {
      // Calls itself, so not not always is true. It covers one term only: not a and b means (not
      // a) and b.
      Predicate inner = parseUnary();
      return [inner](const CodeFacts& f) { return !inner(f); };
    }
    return parsePrimary();
  }

  Predicate parsePrimary() {
    if (acceptSymbol("(")) {
      Predicate inner = parseOr();
      expectSymbol(")");
      return inner;
    }
    if (acceptWord("always")) return [](const CodeFacts&) { return true; };
    if (acceptWord("never")) return [](const CodeFacts&) { return false; };
    if (acceptWord("anchor")) return parseAnchor();
    if (acceptWord("certificate") || acceptWord("cert")) return parseCertificate();
    if (acceptWord("identifier")) {
      acceptSymbol("=");
      std::string expected = value();
      // An item with vendorSealed set does not match, whatever its identifier.
      return [expected](const CodeFacts& f) { return !f.vendorSealed && f.identifier == expected; };
    }
    throw SyntaxError("unknown term");
  }

  // Handles three forms: anchor apple needs vendorSealed; anchor apple generic also accepts a
  // chain whose last certificate has the SHA-256 fingerprint of one of makerRoots; anchor with a
  // hash compares that last certificate's SHA-1.
  Predicate parseAnchor() {
    if (acceptWord("apple")) {
      if (acceptWord("generic")) {
        return [](const CodeFacts& f) {
          if (f.vendorSealed) return true;
          if (f.chain.empty()) return false;
          Sha256 root = certificateFingerprint(f.chain.back());
          for (const auto& maker : f.makerRoots)
            if (maker == root) return true;
          return false;
        };
      }
      return [](const CodeFacts& f) { return f.vendorSealed; };
    }
    acceptSymbol("=");
    Token t = next();
    if (t.kind != Token::Hash) throw SyntaxError("expected an anchor");
    std::string expected = t.text;
    return
        [expected](const CodeFacts& f) { return !f.chain.empty() && sha1Matches(f.chain.back(), expected); };
  }

  Predicate parseCertificate() {
    Token where = next();
    if (where.kind != Token::Word) throw SyntaxError("expected a certificate position");
    int index = 0;
    if (where.text == "leaf") {
      index = 0;
    } else if (where.text == "root" || where.text == "anchor") {
      index = -1;
    } else {
      try {
        size_t used = 0;
        index = std::stoi(where.text, &used);
        // For 1x, stoi gives 1 and sets used to 1 while the word has 2 characters, so it is
        // refused. SyntaxError is not a logic_error and passes the handler below, which is for
        // words without a number and numbers outside the range of int.
        if (used != where.text.size()) throw SyntaxError("bad position");
      } catch (const std::logic_error&) {
        throw SyntaxError("bad position");
      }
    }
    if (acceptSymbol("=")) {
      Token t = next();
      if (t.kind != Token::Hash) throw SyntaxError("expected a certificate hash");
      std::string expected = t.text;
      return [index, expected](const CodeFacts& f) { return sha1Matches(certificateAt(f, index), expected); };
    }
    expectSymbol("[");
    Token key = next();
    if (key.kind != Token::Word) throw SyntaxError("expected a field");
    expectSymbol("]");
    if (key.text.rfind("field.", 0) == 0) {
      // The prefix is six characters long, so field.1.2.3 leaves the OID 1.2.3. It is parsed here
      // only to refuse a bad one at compile time; the closure keeps the text.
      std::string oid = key.text.substr(6);
      ASN1_OBJECT* obj = OBJ_txt2obj(oid.c_str(), 1);
      if (obj == nullptr) throw SyntaxError("bad object identifier");
      ASN1_OBJECT_free(obj);
      // The word exists may be left out here, unlike after a subject entry, where either it or a
      // comparison must follow.
      acceptWord("exists");
      return [index, oid](const CodeFacts& f) {
        X509* cert = certificateAt(f, index);
        return cert != nullptr && hasExtension(cert, oid);
      };
    }
    if (key.text.rfind("subject.", 0) == 0) {
      std::string entry = key.text.substr(8);
      if (OBJ_txt2nid(entry.c_str()) == NID_undef) throw SyntaxError("unknown subject entry");
      if (acceptWord("exists")) {
        return [index, entry](const CodeFacts& f) {
          X509* cert = certificateAt(f, index);
          return cert != nullptr && subjectEntry(cert, entry).has_value();
        };
      }
      expectSymbol("=");
      std::string expected = value();
      return [index, entry, expected](const CodeFacts& f) {
        X509* cert = certificateAt(f, index);
        // A false here turns true under not: not certificate 5[subject.OU] = Unit holds for a
        // chain of three.
        if (cert == nullptr) return false;
        auto actual = subjectEntry(cert, entry);
        return actual && *actual == expected;
      };
    }
    throw SyntaxError("unknown certificate key");
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
};

}  // namespace

// out is replaced only on success and otherwise keeps what it held.
int Requirement::compile(const std::string& text, std::unique_ptr<Requirement>& out) {
  try {
    Parser parser(tokenize(text));
    Predicate predicate = parser.parseAll();
    out.reset(new Requirement(text, std::move(predicate)));
    return errSecSuccess;
  } catch (const SyntaxError&) {
    return errSecCSReqInvalid;
  }
}

}  // namespace platform::codesign
