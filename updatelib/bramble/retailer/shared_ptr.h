#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <type_traits>
#include <utility>

namespace bramble {

// Holder of a shared object: the reference count and the object. Counts are
// plain integers: a holder and all pointers sharing it stay on one thread.
class body_interface {
 public:
  virtual ~body_interface() = default;
  virtual void* ptr() const = 0;
  std::int32_t count = 1;
};

template <class T>
class body : public body_interface {
 public:
  explicit body(T* object) : object_(object) {}
  // The object is deleted through its own type when the holder goes.
  void* ptr() const override { return const_cast<std::remove_cv_t<T>*>(object_.get()); }

 private:
  std::unique_ptr<T> object_;
};

// The library's reference-counted pointer. It always owns a holder, even
// when it holds no object. Besides the holder it keeps the element pointer
// of its own type, so a converted copy points at the right sub-object even
// where a class has several bases.
template <class T>
class shared_ptr {
 public:
  using element_type = T;

  shared_ptr() : holder_(new body<T>(nullptr)), object_(nullptr) {}

  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  explicit shared_ptr(U* object) : holder_(make_holder(object)), object_(object) {}

  shared_ptr(const shared_ptr& other) : holder_(other.holder_), object_(other.object_) { ++holder_->count; }

  // Converting copy towards a base class.
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  shared_ptr(const shared_ptr<U>& other)  // NOLINT: implicit like a raw pointer
      : holder_(other.holder_), object_(other.object_) {
    ++holder_->count;
  }

  // Converting copy towards a derived class; the caller knows the object's type.
  template <class U, class = std::enable_if_t<!std::is_convertible_v<U*, T*> && std::is_base_of_v<U, T>>,
            class = void>
  explicit shared_ptr(const shared_ptr<U>& other)
      : holder_(other.holder_), object_(static_cast<T*>(other.object_)) {
    ++holder_->count;
  }

  shared_ptr& operator=(const shared_ptr& other) {
    ++other.holder_->count;  // first, so that self-assignment keeps the count
    body_interface* old = holder_;
    holder_ = other.holder_;
    object_ = other.object_;
    release(old);
    return *this;
  }

  ~shared_ptr() { release(holder_); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  T& operator*() const { return *object_; }
  explicit operator bool() const { return object_ != nullptr; }

  // Number of pointers sharing the holder (for checks and tests).
  std::int32_t use_count() const { return holder_->count; }

 private:
  template <class U>
  friend class shared_ptr;

  template <class U>
  static body_interface* make_holder(U* object) {
    try {
      return new body<U>(object);
    } catch (...) {
      delete object;  // never leak the object handed in
      throw;
    }
  }

  static void release(body_interface* holder) {
    if (holder->count-- == 1) delete holder;
  }

  body_interface* holder_;
  T* object_;
};

template <class T, class U>
bool operator==(const shared_ptr<T>& a, const shared_ptr<U>& b) {
  return a.get() == b.get();
}

// Owning pointer with value semantics: a copy owns a copy of the object.
// It always holds an object.
template <class T>
class pimpl_ptr {
 public:
  pimpl_ptr() : object_(std::make_unique<T>()) {}
  explicit pimpl_ptr(std::unique_ptr<T> object) : object_(std::move(object)) {}
  pimpl_ptr(const pimpl_ptr& other) : object_(std::make_unique<T>(*other.object_)) {}
  pimpl_ptr& operator=(const pimpl_ptr& other) {
    if (this != &other) *object_ = *other.object_;
    return *this;
  }
  ~pimpl_ptr() = default;

  T* get() const { return object_.get(); }
  T* operator->() const { return object_.get(); }
  T& operator*() const { return *object_; }

 private:
  std::unique_ptr<T> object_;
};

// True when the pointer holds a stream whose fail and bad bits are clear
// (end of file alone is fine).
bool stream_ok(const shared_ptr<std::istream>& stream);
bool stream_ok(const shared_ptr<std::ostream>& stream);

}  // namespace bramble
