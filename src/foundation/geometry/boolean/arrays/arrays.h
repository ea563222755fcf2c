// The boolean kernels' arrays and small vectors.
//
// Vec<T> holds trivially copyable elements in engine-heap storage that grows
// to exactly the size asked for (no doubling, except push_back) and gives
// memory back when shrunk below half. Large copies and fills go through the
// loop layer, so they may throw operation_cancelled; a failed allocation
// throws std::bad_alloc. SharedVec<T> is a Vec with an owner count, copied
// only when a writer calls make_unique. VecView<T> borrows storage for the
// length of a call.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "foundation/geometry/boolean/parallel/parallel.h"
#include "runtime/heap/heap.h"

namespace linalg {

template <class T, int N>
struct vec;

// Three components, a plain value.
template <class T>
struct vec<T, 3> {
  T x, y, z;
  T& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  const T& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  friend vec operator+(vec a, vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend vec operator-(vec a, vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend vec operator*(vec a, T s) { return {a.x * s, a.y * s, a.z * s}; }
  friend vec operator/(vec a, T s) { return {a.x / s, a.y / s, a.z / s}; }
  friend bool operator==(vec a, vec b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

using double3 = vec<double, 3>;

template <class T>
vec<T, 3> cross(vec<T, 3> a, vec<T, 3> b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
template <class T>
T dot(vec<T, 3> a, vec<T, 3> b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline double length(double3 a) { return std::sqrt(dot(a, a)); }

// A 3x3 matrix as three columns.
struct double3x3 {
  double3 col[3];
};

// The adjugate over the determinant (expanded along the first column). No
// singularity test: a singular matrix gives infinite or NaN entries.
double3x3 inverse3(const double3x3& m);

}  // namespace linalg

namespace brim_boolean {

namespace arrays_detail {
// Serial up to this many elements when growing, and when shrinking.
constexpr uint64_t kGrowSerialMax = 10000;
constexpr uint64_t kShrinkSerialMax = 1000000;
constexpr uint64_t kFillSerialMax = 10000;

void* allocate(uint64_t count, size_t size);  // throws std::bad_alloc

template <class T>
void copy_grow(const T* from, uint64_t n, T* to) {
  brim_parallel::copy(n <= kGrowSerialMax ? brim_parallel::ExecutionPolicy::Serial
                                          : brim_parallel::ExecutionPolicy::Parallel,
                      from, from + n, to);
}
template <class T>
void copy_shrink(const T* from, uint64_t n, T* to) {
  brim_parallel::copy(n <= kShrinkSerialMax ? brim_parallel::ExecutionPolicy::Serial
                                            : brim_parallel::ExecutionPolicy::Parallel,
                      from, from + n, to);
}
}  // namespace arrays_detail

template <class T>
class SharedVec;

template <class T>
class Vec {
  static_assert(std::is_trivially_copyable_v<T>, "elements move as bytes");

 public:
  Vec() = default;
  // n elements, not initialised.
  explicit Vec(uint64_t n) : data_(alloc(n)), size_(n), capacity_(n) {}
  Vec(const Vec& other) {
    Fresh fresh(other.size_);
    arrays_detail::copy_grow(other.data_, other.size_, fresh.data);
    data_ = fresh.keep();
    size_ = capacity_ = other.size_;
  }
  Vec(Vec&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  Vec& operator=(Vec other) noexcept {
    swap(other);
    return *this;
  }
  ~Vec() { clear_storage(); }

  void swap(Vec& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  uint64_t size() const { return size_; }
  uint64_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  T& operator[](uint64_t i) { return data_[i]; }
  const T& operator[](uint64_t i) const { return data_[i]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& back() { return data_[size_ - 1]; }

  // Storage for exactly n when there is less; the size stays.
  void reserve(uint64_t n) {
    if (capacity_ < n) move_to_storage(n, false);
  }

  // New elements are left uninitialised. A shrink to below half of more
  // than 16 elements reallocates to exactly n.
  void resize(uint64_t n) { resize_impl(n, nullptr); }
  // Elements added beyond the old size become value; nothing else is written.
  void resize(uint64_t n, const T& value) { resize_impl(n, &value); }
  // The name some callers use for resize(n).
  void set_size(uint64_t n) { resize(n); }

  // Storage of exactly size() elements (none for an empty array).
  void shrink_to_fit() {
    if (capacity_ != size_) move_to_storage(size_, true);
  }

  // Gathers by a new-to-old permutation: element i becomes the old element
  // perm[i], and the length becomes perm's. Fresh storage of exactly that
  // size; parallel above 100,000 elements.
  template <class Index>
  void permute(const Vec<Index>& perm) {
    const uint64_t n = perm.size();
    Vec fresh(n);
    const Index* p = perm.data();
    T* out = fresh.data_;
    const T* in = data_;
    if (n <= 100000) {
      for (uint64_t i = 0; i < n; ++i) out[i] = in[p[i]];
    } else {
      brim_parallel::for_range(brim_parallel::IndexRange{0, n, 1}, [&](brim_parallel::IndexRange r) {
        for (uint64_t i = r.begin; i < r.end; ++i) out[i] = in[p[i]];
      });
    }
    swap(fresh);
  }

  // Grows to 128 elements when empty, else doubles.
  void push_back(const T& value) {
    if (size_ == capacity_) {
      const T copy = value;  // value may live in the storage that moves
      move_to_storage(capacity_ ? 2 * capacity_ : 128, false);
      data_[size_++] = copy;
      return;
    }
    data_[size_++] = value;
  }

 private:
  static T* alloc(uint64_t n) { return n ? static_cast<T*>(arrays_detail::allocate(n, sizeof(T))) : nullptr; }

  void clear_storage() {
    brim::Heap_free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  // A new block that is freed unless kept: the copies into it may throw
  // (a cancel or a failing body), and the vector must then stay as it was.
  struct Fresh {
    T* data;
    explicit Fresh(uint64_t n) : data(alloc(n)) {}
    ~Fresh() { brim::Heap_free(data); }
    Fresh(const Fresh&) = delete;
    Fresh& operator=(const Fresh&) = delete;
    T* keep() { return std::exchange(data, nullptr); }
  };

  // Moves the first `count` elements into a block of `capacity`; the size
  // is the caller's to set.
  void move_to_storage(uint64_t capacity, bool shrinking, uint64_t count) {
    Fresh fresh(capacity);
    if (shrinking) arrays_detail::copy_shrink(data_, count, fresh.data);
    else arrays_detail::copy_grow(data_, count, fresh.data);
    brim::Heap_free(data_);
    data_ = fresh.keep();
    capacity_ = capacity;
  }
  void move_to_storage(uint64_t capacity, bool shrinking) { move_to_storage(capacity, shrinking, size_); }

  void resize_impl(uint64_t n, const T* value) {
    const uint64_t old = size_;
    if (2 * n < old && old > 16) {
      move_to_storage(n, true, n);
      size_ = n;
      return;
    }
    if (n > old && value) {
      // Fill before the block is committed so a failed fill changes nothing.
      Fresh grown(capacity_ < n ? n : 0);
      T* to = grown.data ? grown.data : data_;
      if (grown.data) arrays_detail::copy_grow(data_, old, to);
      if (n - old <= arrays_detail::kFillSerialMax) {
        for (uint64_t i = old; i < n; ++i) to[i] = *value;
      } else {
        brim_parallel::fill(to + old, to + n, *value);
      }
      if (grown.data) {
        brim::Heap_free(data_);
        data_ = grown.keep();
        capacity_ = n;
      }
    } else if (n > old && capacity_ < n) {
      move_to_storage(n, false);
    }
    size_ = n;
  }

  friend class SharedVec<T>;
  T* data_ = nullptr;
  uint64_t size_ = 0;
  uint64_t capacity_ = 0;
};

// A Vec with an owner count: copies share the storage; a writer calls
// make_unique first. Owners may live on different threads; make_unique and
// the writes belong to the thread that owns the kernel operation.
template <class T>
class SharedVec {
 public:
  SharedVec() : count_(new std::atomic<int>(1)) {}
  // A deep copy of a Vec, with storage of exactly its size.
  explicit SharedVec(const Vec<T>& from) : vec_(from), count_(new std::atomic<int>(1)) {}
  explicit SharedVec(Vec<T>&& from) : vec_(std::move(from)), count_(new std::atomic<int>(1)) {}
  SharedVec(const SharedVec& other) : count_(other.count_) {
    if (count_) count_->fetch_add(1);
    share(other);
  }
  SharedVec& operator=(const SharedVec& other) {
    if (this != &other) {
      SharedVec copy(other);
      release();
      take(copy);
    }
    return *this;
  }
  SharedVec(SharedVec&& other) noexcept { take(other); }
  SharedVec& operator=(SharedVec&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~SharedVec() { release(); }

  // Drops this owner; the last one frees the storage and the count. The
  // record is empty afterwards either way.
  void release() noexcept {
    if (count_ && count_->fetch_sub(1) <= 1) {
      delete count_;
      brim::Heap_free(vec_.data_);
    }
    forget();
  }

  // Makes this owner the only one: a copy of exactly size() elements when
  // the storage is shared, nothing otherwise.
  void make_unique() {
    if (!count_ || count_->load() < 2) return;
    Vec<T> copy(vec_);
    auto* fresh = new std::atomic<int>(1);
    release();
    vec_.swap(copy);
    count_ = fresh;
  }

  int owners() const { return count_ ? count_->load() : 0; }
  const Vec<T>& view() const { return vec_; }
  // For writers, after make_unique.
  Vec<T>& vec() { return vec_; }
  uint64_t size() const { return vec_.size(); }
  const T& operator[](uint64_t i) const { return vec_[i]; }
  const T* data() const { return vec_.data(); }

 private:
  // Every owner's Vec points at the same storage; only release frees it,
  // and forget empties the Vec without freeing.
  void share(const SharedVec& other) {
    vec_.data_ = other.vec_.data_;
    vec_.size_ = other.vec_.size_;
    vec_.capacity_ = other.vec_.capacity_;
  }
  void take(SharedVec& other) {
    share(other);
    count_ = other.count_;
    other.forget();
  }
  void forget() {
    vec_.data_ = nullptr;
    vec_.size_ = vec_.capacity_ = 0;
    count_ = nullptr;
  }

  Vec<T> vec_;
  std::atomic<int>* count_ = nullptr;
};

// Borrowed storage for the length of a call.
template <class T>
struct VecView {
  T* data = nullptr;
  uint64_t size = 0;
  T& operator[](uint64_t i) const { return data[i]; }
  T* begin() const { return data; }
  T* end() const { return data + size; }
};

template <class T>
VecView<T> view_of(Vec<T>& v) {
  return {v.data(), v.size()};
}

}  // namespace brim_boolean
