#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "platform/value/Value.h"

namespace platform::plist {

// Writes a binary property list object by object, for a producer whose
// objects are not a tree of values (the keyed archiver): scalars and texts
// are written as they are given, equal texts once; containers are numbered
// when made and filled once their members are known. The first object made
// is the top one. A builder lives on one thread; its producer may write
// other lists meanwhile.
class BinaryListBuilder {
 public:
  using Ref = std::uint32_t;

  BinaryListBuilder();
  ~BinaryListBuilder();
  BinaryListBuilder(const BinaryListBuilder&) = delete;
  BinaryListBuilder& operator=(const BinaryListBuilder&) = delete;

  Ref text(std::string_view text);
  // A text and its number among the distinct texts of the list (0, 1, ... in
  // the order they were first given).
  struct NumberedText {
    Ref ref = 0;
    std::uint32_t number = 0;
  };
  NumberedText numberedText(std::string_view text);
  // Tells the processor that `text` will be given soon, so that a producer
  // that knows its next texts does not wait on memory for each in turn.
  void prefetchText(std::string_view text) const;
  // A number, boolean, date, data, UID or text (as text() does). What the
  // format cannot hold (a container, a null, a date beyond its range) spoils
  // the list: finish() then answers nothing.
  Ref scalar(const Value& value);
  // A container: its number, to refer to it, and its place, to fill it.
  struct Container {
    Ref ref = 0;
    std::uint32_t place = 0;
  };
  Container dictionary();
  Container array();
  // The members of a container, given once (one never given is empty); a
  // dictionary's keys are texts. Members given twice, or to what is no such
  // container, or members that are no objects, spoil the list.
  void fill(Container dictionary, std::span<const std::pair<Ref, Ref>> entries);
  void fill(Container array, std::span<const Ref> elements);
  // The list's bytes, once; nothing when it was spoilt or has no object.
  std::optional<Data> finish();

 private:
  class Writer;
  std::unique_ptr<Writer> writer_;
};

}  // namespace platform::plist
