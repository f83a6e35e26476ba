/*
 * Builds a binary property list from objects handed over one at a time. The public class forwards
 * to Writer, which writes scalars and texts at once but only records containers; fill() later
 * appends a container's references to a shared array and notes where they start. Misuse is not
 * reported at the call: it sets a flag that stays set, and finish() then answers nothing.
 */
#include "platform/plist/BinaryListBuilder.h"

#include <deque>
#include <string>

#include "platform/plist/BinaryWriting.h"

namespace platform::plist {

// The lease is the first base because bases are constructed in order and ObjectWriter's
// constructor needs its scratch memory.
class BinaryListBuilder::Writer : private bplist::ScratchLease, private bplist::ObjectWriter {
 public:
  Writer() : ObjectWriter(scratch()) {}

  TextObject text(std::string_view t) {
    // The caller's view may end after this call, so the text handed to the index is a copy that
    // this writer owns.
    return textObject(t, s_.index.hashOf(t), [&]() -> const std::string& { return kept_.emplace_back(t); });
  }

  Ref scalar(const Value& v) {
    // Strings go through text(), so a string given as a scalar shares its object with an equal
    // text.
    if (const std::string* t = v.asString()) return text(*t).id;
    const Ref id = newObject();
    if (!ObjectWriter::scalar(v)) spoilt_ = true;
    return id;
  }

  Container container(bool dictionary) {
    auto& c = ObjectWriter::container(dictionary);
    c.firstRef = kUnfilled;
    ++unfilled_;
    return Container{c.id, static_cast<std::uint32_t>(s_.containers.size() - 1)};
  }

  void fill(Container c, std::span<const std::pair<Ref, Ref>> entries) {
    if (!open(c, entries.size(), true)) return;
    // All keys come before all values: the entries (k1, v1) and (k2, v2) are stored as k1 k2 v1
    // v2.
    for (const auto& e : entries) s_.refs.push_back(known(e.first));
    for (const auto& e : entries) s_.refs.push_back(known(e.second));
  }

  void fill(Container c, std::span<const Ref> elements) {
    if (!open(c, elements.size(), false)) return;
    for (Ref r : elements) s_.refs.push_back(known(r));
  }

  void prefetchText(std::string_view t) const { s_.index.prefetch(s_.index.hashOf(t)); }

  std::optional<Data> finish() {
    const bool whole = !spoilt_ && !s_.offsets.empty();
    spoilt_ = true;  // answered once
    if (!whole) return std::nullopt;
    if (unfilled_ != 0) {
      // Containers never filled become empty ones here, so that the kUnfilled mark is not taken
      // for a position in the references.
      for (auto& c : s_.containers)
        if (c.firstRef == kUnfilled) setMembers(c, 0, 0);
    }
    return ObjectWriter::finish();
  }

 private:
  static constexpr std::uint32_t kUnfilled = UINT32_MAX;

  // Takes the members of `c` next, or spoils the list: members given twice
  // or to no such container would write counts and references that disagree.
  bool open(Container c, std::size_t count, bool dictionary) {
    const std::size_t refs = dictionary ? 2 * count : count;
    // The total stays below kUnfilled, so a real starting position can never equal that mark.
    if (c.place >= s_.containers.size() || s_.refs.size() + refs >= kUnfilled) return spoil();
    auto& entry = s_.containers[c.place];
    // The place alone could name a different container, so the number and the kind must agree too,
    // and the container must still be unfilled.
    if (entry.id != c.ref || entry.dictionary != dictionary || entry.firstRef != kUnfilled) return spoil();
    setMembers(entry, s_.refs.size(), count);
    --unfilled_;
    return true;
  }
  bool spoil() {
    spoilt_ = true;
    return false;
  }
  // A member that refers to no object spoils the list.
  Ref known(Ref r) {
    // Only numbers handed out so far pass, so a member has to be made before the fill that names
    // it.
    if (r >= s_.offsets.size()) spoilt_ = true;
    return r;
  }

  // A deque, because adding at its end leaves references to earlier strings valid; a vector would
  // move them.
  std::deque<std::string> kept_;  // the texts, where the index finds them
  std::size_t unfilled_ = 0;      // containers made whose members were not given yet
  bool spoilt_ = false;
};

BinaryListBuilder::BinaryListBuilder() : writer_(std::make_unique<Writer>()) {}
BinaryListBuilder::~BinaryListBuilder() = default;

BinaryListBuilder::Ref BinaryListBuilder::text(std::string_view text) { return writer_->text(text).id; }
BinaryListBuilder::NumberedText BinaryListBuilder::numberedText(std::string_view text) {
  const auto t = writer_->text(text);
  return {t.id, t.place};
}
BinaryListBuilder::Ref BinaryListBuilder::scalar(const Value& value) { return writer_->scalar(value); }
BinaryListBuilder::Container BinaryListBuilder::dictionary() { return writer_->container(true); }
BinaryListBuilder::Container BinaryListBuilder::array() { return writer_->container(false); }
void BinaryListBuilder::fill(Container dictionary, std::span<const std::pair<Ref, Ref>> entries) {
  writer_->fill(dictionary, entries);
}
void BinaryListBuilder::fill(Container array, std::span<const Ref> elements) {
  writer_->fill(array, elements);
}
void BinaryListBuilder::prefetchText(std::string_view text) const { writer_->prefetchText(text); }
std::optional<Data> BinaryListBuilder::finish() { return writer_->finish(); }

}  // namespace platform::plist
