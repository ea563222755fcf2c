// The buffers every small library and Python point module passes around.
//
// PodVector: a resizable array of trivially copyable elements; its storage
// is always allocated aligned by mimalloc. Buffers cross library boundaries (a result
// record returned by value, an array object resized by another module), so
// every side allocates and frees through the one shared mimalloc with the
// same alignment; never release such a buffer any other way.
//
// CowVector: a copy-on-write vector. Copies share one counted block, and a
// sharer that is about to write first takes a block of its own. The count is a
// plain integer: all sharers of a block are used by one thread at a time,
// though many threads may read through the read-only members at once.
//
// Neither template checks bounds or handles a failed allocation other than
// by throwing std::bad_alloc.
#pragma once

#include <mimalloc.h>

#include <Eigen/Core>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace brim::small {

// The fixed-size float vectors of the small libraries' signatures, stored
// as consecutive floats.
using Vec3f = Eigen::Matrix<float, 3, 1, 0, 3, 1>;
using Row3f = Eigen::Matrix<float, 1, 3, 1, 1, 3>;
using Row2f = Eigen::Matrix<float, 1, 2, 1, 1, 2>;

// Elements move by byte copies. Eigen's fixed vectors have a user-written
// copy constructor but are plain floats inside, so they qualify as well.
template <class T>
inline constexpr bool kBytewise = std::is_trivially_copyable_v<T>;
template <class S, int R, int C, int O>
inline constexpr bool kBytewise<Eigen::Matrix<S, R, C, O, R, C>> = std::is_arithmetic_v<S>;

using AlignedAllocFn = void* (*)(size_t size, size_t alignment);
using AlignedFreeFn = void (*)(void* p, size_t alignment);

template <class T, AlignedAllocFn Alloc = mi_malloc_aligned, AlignedFreeFn Free = mi_free_aligned, size_t A = 16>
class PodVector {
  static_assert(kBytewise<T>, "PodVector holds plain data only");

 public:
  using value_type = T;
  static constexpr size_t kAlignment = A;

  PodVector() = default;
  PodVector(const PodVector& o) {
    if (o.data_) {
      reserve(o.size_);
      copy_in(o.data_, o.size_);
    }
  }
  PodVector(PodVector&& o) noexcept : data_(o.data_), size_(o.size_), capacity_(o.capacity_) {
    o.data_ = nullptr;
    o.size_ = o.capacity_ = 0;
  }
  PodVector& operator=(const PodVector& o) {
    if (this != &o) {
      size_ = 0;
      reserve(o.size_);
      copy_in(o.data_, o.size_);
    }
    return *this;
  }
  PodVector& operator=(PodVector&& o) noexcept {
    if (this != &o) {
      release();
      data_ = o.data_;
      size_ = o.size_;
      capacity_ = o.capacity_;
      o.data_ = nullptr;
      o.size_ = o.capacity_ = 0;
    }
    return *this;
  }
  ~PodVector() { release(); }

  // Room for n more elements: afterwards capacity() - size() >= n. The
  // capacity starts at 16 and grows by half until it fits.
  void reserve(uint64_t n) {
    if (capacity_ - size_ >= n) return;
    uint64_t c = capacity_ ? capacity_ : 16;
    while (c < size_ + n) c += c / 2;
    reallocate(c);
  }
  // A growing resize allocates exactly max(n, 32); a shrinking one keeps
  // the buffer. New elements are left as they come.
  void resize(uint64_t n) {
    if (capacity_ < n) reallocate(n > 32 ? n : 32);
    size_ = n;
  }
  void resize(uint64_t n, const T& value) {
    const T v = value;  // value may live in this buffer
    resize(n);
    for (uint64_t i = 0; i < n; ++i) std::memcpy(static_cast<void*>(data_ + i), &v, sizeof(T));
  }
  void push_back(const T& value) {
    if (size_ == capacity_) {
      // The value may be one of our own elements: keep it before growing.
      const T v = value;
      reserve(size_ + 1);
      std::memcpy(static_cast<void*>(data_ + size_), &v, sizeof(T));
    } else {
      std::memcpy(static_cast<void*>(data_ + size_), &value, sizeof(T));
    }
    ++size_;
  }
  void clear() { size_ = 0; }
  void erase(T* first, T* last) {
    const uint64_t tail = static_cast<uint64_t>((data_ + size_) - last);
    std::memmove(static_cast<void*>(first), last, tail * sizeof(T));
    size_ -= static_cast<uint64_t>(last - first);
  }

  T& operator[](uint64_t i) { return data_[i]; }
  const T& operator[](uint64_t i) const { return data_[i]; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }
  const T& back() const { return data_[size_ - 1]; }
  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

 private:
  void reallocate(uint64_t c) {
    T* fresh = static_cast<T*>(Alloc(c * sizeof(T), A));
    if (!fresh) throw std::bad_alloc();
    if (size_) std::memcpy(static_cast<void*>(fresh), data_, size_ * sizeof(T));
    if (data_) Free(data_, A);
    data_ = fresh;
    capacity_ = c;
  }
  void copy_in(const T* src, uint64_t n) {
    if (n) std::memcpy(static_cast<void*>(data_), src, n * sizeof(T));
    size_ = n;
  }
  void release() {
    if (data_) Free(data_, A);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

// Copy-on-write vector over a PodVector with alignment 16.
template <class T>
class CowVector {
 public:
  using Vector = PodVector<T>;
  struct Data {
    Vector vec;
    int32_t count;
  };

  CowVector() : d_(createData()) {}
  CowVector(const CowVector& o) : d_(o.d_) { ++d_->count; }
  CowVector(CowVector&& o) noexcept : d_(o.d_) { o.d_ = nullptr; }
  explicit CowVector(const Vector& v) : d_(createDataFromVector(v)) {}
  explicit CowVector(Vector&& v) : d_(createDataFromVector(static_cast<Vector&&>(v))) {}
  ~CowVector() { release(); }

  CowVector& operator=(const CowVector& o) {
    if (this != &o && d_ != o.d_) {
      release();
      d_ = o.d_;
      ++d_->count;
    }
    return *this;
  }
  CowVector& operator=(CowVector&& o) noexcept {
    if (this != &o) {
      release();
      d_ = o.d_;
      o.d_ = nullptr;
    }
    return *this;
  }
  CowVector& operator=(const Vector& v) {
    if (&v == &d_->vec) return *this;
    detach();
    d_->vec = v;
    return *this;
  }
  CowVector& operator=(Vector&& v) {
    detach();
    d_->vec = static_cast<Vector&&>(v);
    return *this;
  }

  // Drops this sharer; the last one frees the block.
  void release() {
    if (!d_) return;
    if (--d_->count == 0) {
      destroyData(d_);
      d_ = nullptr;
    }
  }
  // Makes the block private to this vector.
  void detach() {
    if (d_ && d_->count > 1) {
      Data* own = createDataFromVector(d_->vec);
      --d_->count;
      d_ = own;
    }
  }

  T& operator[](uint64_t i) { return modify()[i]; }
  const T& operator[](uint64_t i) const { return d_->vec[i]; }
  T& back() { return modify().back(); }
  const T& back() const { return d_->vec.back(); }
  T* begin() { return modify().begin(); }
  T* end() { return modify().end(); }
  T* data() { return modify().data(); }
  const T* begin() const { return d_->vec.begin(); }
  const T* end() const { return d_->vec.end(); }
  const T* data() const { return d_->vec.data(); }
  const T* cbegin() const { return d_->vec.begin(); }
  const T* cend() const { return d_->vec.end(); }

  const Vector& get() const { return d_->vec; }
  const Vector& cget() const { return d_->vec; }
  operator const Vector&() const { return d_->vec; }
  Vector& modify() {
    detach();
    return d_->vec;
  }

  uint64_t size() const { return d_->vec.size(); }
  bool empty() const { return d_->vec.empty(); }
  void clear() { modify().clear(); }
  void reserve(uint64_t n) { modify().reserve(n); }
  void resize(uint64_t n) { modify().resize(n); }
  void resize(uint64_t n, const T& value) { modify().resize(n, value); }
  void push_back(const T& value) { modify().push_back(value); }
  void push_back(T&& value) { modify().push_back(value); }

  // Appends other's elements; extending a vector with itself doubles it.
  void extend(const CowVector& other) {
    detach();
    if (other.empty()) return;
    if (&other == this || other.d_ == d_) {
      // Growth frees the buffer the source lives in: copy it out first.
      const Vector copy(d_->vec);
      append(copy.data(), copy.size());
    } else {
      append(other.data(), other.size());
    }
  }
  // Inserts value before pos (a pointer from this vector's writable
  // accessors); returns the inserted element.
  T* insert(T* pos, const T& value) {
    const T val = value;
    Vector& v = modify();
    const uint64_t at = static_cast<uint64_t>(pos - v.data());
    if (v.size() + 1 >= v.capacity()) v.reserve(v.size() + 1);
    T* base = v.data();
    std::memmove(static_cast<void*>(base + at + 1), base + at, (v.size() - at) * sizeof(T));
    std::memcpy(static_cast<void*>(base + at), &val, sizeof(T));
    v.resize(v.size() + 1);
    return base + at;
  }

  // The share count of the block, for tests and diagnostics.
  int32_t share_count() const { return d_ ? d_->count : 0; }

  static Data* createData() { return new Data{Vector(), 1}; }
  static Data* createDataFromVector(const Vector& v) {
    Data* d = new Data{Vector(), 1};
    if (v.size()) {
      d->vec.reserve(v.size());
      std::memcpy(static_cast<void*>(d->vec.data()), v.data(), v.size() * sizeof(T));
      d->vec.resize(v.size());
    }
    return d;
  }
  static Data* createDataFromVector(Vector&& v) { return new Data{static_cast<Vector&&>(v), 1}; }
  static void destroyData(Data* d) { delete d; }

 private:
  void append(const T* src, uint64_t add) {
    Vector& v = d_->vec;
    const uint64_t total = v.size() + add;
    if (total >= v.capacity() || !v.data()) v.reserve(total);
    std::memcpy(static_cast<void*>(v.data() + v.size()), src, add * sizeof(T));
    v.resize(total);
  }

  Data* d_;
};

}  // namespace brim::small
