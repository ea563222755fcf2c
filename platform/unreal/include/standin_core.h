// A small stand-in for the parts of the editor platform the ocean plugin
// compiles against: types, containers, logging, checks, CRC, parallel loops.
// Written from what the plugin uses; behaviour is recorded so tests can read it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Reflection markers read by the build tool; here they expand to nothing.
#define UCLASS(...)
#define USTRUCT(...)
#define UENUM(...)
#define UPROPERTY(...)
#define UFUNCTION(...)
#define UMETA(...)
#define GENERATED_BODY()
#define GENERATED_UCLASS_BODY()
#define BRIMOCEAN_API
// Literals stay narrow, in step with TCHAR being char; text therefore goes to printf-style formats
// as plain %s.
#define TEXT(x) x
#define FORCEINLINE inline
#define WITH_EDITOR 1
#define WITH_EDITORONLY_DATA 1

using int8 = std::int8_t;
using int16 = std::int16_t;
using int32 = std::int32_t;
using int64 = std::int64_t;
using uint8 = std::uint8_t;
using uint16 = std::uint16_t;
using uint32 = std::uint32_t;
using uint64 = std::uint64_t;
using TCHAR = char;

namespace UE { namespace Math {} }

// ---- strings and names -----------------------------------------------------
class FString {
public:
  FString() = default;
  // A null pointer becomes the empty string, which std::string alone would not accept.
  FString(const char* s) : S(s ? s : "") {}
  FString(std::string s) : S(std::move(s)) {}
  const char* operator*() const { return S.c_str(); }
  bool IsEmpty() const { return S.empty(); }
  // Counts bytes, not characters: a letter that takes two bytes in UTF-8 adds 2.
  int32 Len() const { return static_cast<int32>(S.size()); }
  // Compares byte for byte, so "Sea" and "sea" differ, here and as keys of TMap and TSet.
  bool operator==(const FString& o) const { return S == o.S; }
  bool operator!=(const FString& o) const { return S != o.S; }
  bool operator<(const FString& o) const { return S < o.S; }
  FString operator/(const FString& o) const;  // path join, one separator
  FString& operator+=(const FString& o) { S += o.S; return *this; }
  FString operator+(const FString& o) const { return FString(S + o.S); }
  // Searching backwards from position 0 can match only at the start, so the rest of the string is
  // not scanned. An empty prefix matches.
  bool StartsWith(const FString& p) const { return S.rfind(p.S, 0) == 0; }
  static FString Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
  const std::string& Std() const { return S; }
private:
  std::string S;
};

class FName {
public:
  FName() = default;
  FName(const char* s) : S(s ? s : "") {}
  FName(const FString& s) : S(s.Std()) {}
  FString ToString() const { return FString(S); }
  // None is the empty string; a name spelled "None" is an ordinary name.
  bool IsNone() const { return S.empty(); }
  bool operator==(const FName& o) const { return S == o.S; }
  bool operator<(const FName& o) const { return S < o.S; }
private:
  std::string S;
};
#define NAME_None FName()

// ---- containers ------------------------------------------------------------
template <typename T, typename A = void>
class TArray : public std::vector<T> {
public:
  using std::vector<T>::vector;
  int32 Num() const { return static_cast<int32>(this->size()); }
  int32 Add(const T& v) { this->push_back(v); return Num() - 1; }
  int32 Add(T&& v) { this->push_back(std::move(v)); return Num() - 1; }
  // Later elements move down by one, so order is kept but indices above i change. The index is not
  // checked and must be valid.
  void RemoveAt(int32 i) { this->erase(this->begin() + i); }
  void Reset() { this->clear(); }
  void Empty() { this->clear(); }
  bool IsValidIndex(int32 i) const { return i >= 0 && i < Num(); }
  T* GetData() { return this->data(); }
  const T* GetData() const { return this->data(); }
  // Keeps the elements that still fit and value-initialises added ones, unlike SetNumZeroed, which
  // overwrites the whole array.
  void SetNum(int32 n) { this->resize(static_cast<size_t>(n)); }
  void SetNumZeroed(int32 n) { this->assign(static_cast<size_t>(n), T{}); }
};

// An inline allocator of N elements: the array never reaches the heap while
// it holds at most N (the stand-in reserves them in a fixed buffer).
template <int N>
struct TInlineAllocator {};

// All N elements exist from the start, so T must be default-constructible. Count alone says which
// are in use, and indexing is not checked against it.
template <typename T, int N>
class TArray<T, TInlineAllocator<N>> {
public:
  int32 Num() const { return Count; }
  T& operator[](int32 i) { return Items[i]; }
  const T& operator[](int32 i) const { return Items[i]; }
  int32 Add(const T& v);
  void RemoveAt(int32 i) {
    // Removing index 0 from a, b, c leaves b, c, c with Count 2: the last slot keeps its old value
    // until an Add overwrites it.
    for (int32 k = i; k + 1 < Count; ++k) Items[k] = Items[k + 1];
    --Count;
  }
  // Destroys nothing; whatever the elements hold stays held until they are overwritten or the
  // array goes.
  void Reset() { Count = 0; }
  T* begin() { return Items; }
  T* end() { return Items + Count; }
  const T* begin() const { return Items; }
  const T* end() const { return Items + Count; }
private:
  T Items[N] = {};
  int32 Count = 0;
};
// Declared ahead of Add because the call there does not depend on a template parameter, so the
// name must be known where the template is defined.
[[noreturn]] void StandIn_fail(const char* what, const char* file, int line);
template <typename T, int N>
int32 TArray<T, TInlineAllocator<N>>::Add(const T& v) {
  // A full array ends in the failure handler instead of growing: with N = 4 the fifth Add does not
  // return.
  if (Count >= N) StandIn_fail("inline array full", __FILE__, __LINE__);
  Items[Count] = v;
  return Count++;
}

// An ordered map, so iteration follows the keys and K needs operator<. Indexing with a missing key
// inserts a default value.
template <typename K, typename V>
class TMap : public std::map<K, V> {
public:
  int32 Num() const { return static_cast<int32>(this->size()); }
};

template <typename T>
class TSet : public std::set<T> {
public:
  int32 Num() const { return static_cast<int32>(this->size()); }
};

enum class ESPMode { ThreadSafe, NotThreadSafe };
// The mode is accepted and ignored; either one gives the same std::shared_ptr type.
template <typename T, ESPMode M = ESPMode::ThreadSafe>
using TSharedPtr = std::shared_ptr<T>;
template <typename T, ESPMode M = ESPMode::ThreadSafe, typename... A>
std::shared_ptr<T> MakeShared(A&&... a) { return std::make_shared<T>(std::forward<A>(a)...); }

// ---- checks and logs -------------------------------------------------------
#define check(expr) ((expr) ? (void)0 : StandIn_fail("check failed: " #expr, __FILE__, __LINE__))
// Drops the message and its arguments unevaluated, so they must have no side effects the program
// relies on; the condition itself is evaluated once.
#define checkf(expr, ...) check(expr)

enum class ELogVerbosity : uint8 { Fatal, Error, Warning, Display, Log, Verbose };
struct FLogCategory { const char* Name; };
extern FLogCategory LogTemp;

// Every UE_LOG line is kept (category, verbosity, text) for tests to read.
struct FStandInLogLine {
  std::string Category;
  ELogVerbosity Verbosity;
  std::string Text;
};
std::vector<FStandInLogLine>& StandIn_log_lines();
// The format attribute lets the compiler check arguments against the text, so an FString must be
// passed as *Str, not as the object.
void StandIn_log(const FLogCategory& cat, ELogVerbosity v, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
// Verb is a bare enumerator name: UE_LOG(LogTemp, Warning, "n=%d", 3) calls StandIn_log(LogTemp,
// ELogVerbosity::Warning, "n=%d", 3). The ## removes the comma when there are no arguments.
#define UE_LOG(Cat, Verb, Fmt, ...) StandIn_log(Cat, ELogVerbosity::Verb, Fmt, ##__VA_ARGS__)

class FOutputDevice {
public:
  virtual ~FOutputDevice() = default;
};
FOutputDevice* StandIn_global_log();
#define GLog StandIn_global_log()

// ---- threads ---------------------------------------------------------------
// The game thread is the thread that loaded the stand-in (the process's main
// thread in tests).
bool IsInGameThread();

enum class EParallelForFlags : uint32 { None = 0 };

// Runs Body(i) for i in [0, Num) on the stand-in's pool; MinBatchSize items
// at least per task. Calls are counted so tests can see whether work ran.
void ParallelFor(const char* DebugName, int32 Num, int32 MinBatchSize,
                 const std::function<void(int32)>& Body,
                 EParallelForFlags Flags = EParallelForFlags::None);
void ParallelFor(int32 Num, const std::function<void(int32)>& Body);
void StandIn_set_worker_count(int32 Workers);  // 1 = serial on the caller
int32 StandIn_worker_count();
struct FStandInParallelCall {
  std::string Name;
  int32 Num;
  int32 MinBatchSize;
};
// Returned by mutable reference, so a test can clear the record before the work it wants to
// observe.
std::vector<FStandInParallelCall>& StandIn_parallel_calls();

// ---- CRC --------------------------------------------------------------------
struct FCrc {
  // zlib's CRC-32 of Length bytes, continuing from CRC.
  static uint32 MemCrc32(const void* Data, int32 Length, uint32 CRC = 0);
};

// ---- maths -----------------------------------------------------------------
struct FMath {
  // Both arguments must have one type, or T must be named, as in Max<float>(1, x). When either is
  // NaN the comparison is false and b is returned; Min does likewise.
  template <typename T> static T Max(T a, T b) { return a > b ? a : b; }
  template <typename T> static T Min(T a, T b) { return a < b ? a : b; }
  // The lower bound is tested first, so with lo above hi a value under lo gives lo. NaN fails both
  // tests and passes through unchanged.
  template <typename T> static T Clamp(T v, T lo, T hi) { return v < lo ? lo : (v > hi ? hi : v); }
  template <typename T> static T Square(T v) { return v * v; }
  // With float and double overloads, an integer argument is ambiguous and needs a cast.
  static float Sqrt(float v) { return std::sqrt(v); }
  static double Sqrt(double v) { return std::sqrt(v); }
  static float Abs(float v) { return std::fabs(v); }
  static double Abs(double v) { return std::fabs(v); }
  static float Exp(float v) { return std::exp(v); }
  static float Loge(float v) { return std::log(v); }
  static float Pow(float a, float b) { return std::pow(a, b); }
  static float Atan2(float y, float x) { return std::atan2(y, x); }
  static float Sin(float v) { return std::sin(v); }
  static float Cos(float v) { return std::cos(v); }
  // The result takes the sign of a: Fmod(-1, 3) is -1, not 2, so wrapping into a positive range
  // needs another step.
  static float Fmod(float a, float b) { return std::fmod(a, b); }
  static double Fmod(double a, double b) { return std::fmod(a, b); }
};
// Float precision; double calculations need UE_PI to keep their digits.
static constexpr float PI = 3.14159265358979323846f;
#define UE_PI 3.14159265358979323846

// FVector3f is an alias of this type, so it holds three doubles as well; code filling buffers of
// packed floats has to convert each component.
struct FVector {
  double X = 0, Y = 0, Z = 0;
  FVector() = default;
  constexpr FVector(double x, double y, double z) : X(x), Y(y), Z(z) {}
  static FVector ZeroVector() { return {0, 0, 0}; }
  FVector operator+(const FVector& o) const { return {X + o.X, Y + o.Y, Z + o.Z}; }
  FVector operator-(const FVector& o) const { return {X - o.X, Y - o.Y, Z - o.Z}; }
  FVector operator*(double s) const { return {X * s, Y * s, Z * s}; }
  // Multiplies component by component; this is not a dot product.
  FVector operator*(const FVector& o) const { return {X * o.X, Y * o.Y, Z * o.Z}; }
  // Exact comparison without tolerance, so results reached by different arithmetic may differ, and
  // a vector with a NaN does not equal itself.
  bool operator==(const FVector& o) const { return X == o.X && Y == o.Y && Z == o.Z; }
  double Size() const { return std::sqrt(X * X + Y * Y + Z * Z); }
  FVector GetAbs() const { return {std::fabs(X), std::fabs(Y), std::fabs(Z)}; }
};
using FVector3f = FVector;
struct FVector2D {
  double X = 0, Y = 0;
  FVector2D() = default;
  constexpr FVector2D(double x, double y) : X(x), Y(y) {}
};
struct FVector2f {
  float X = 0, Y = 0;
};
struct FIntPoint {
  int32 X = 0, Y = 0;
};
struct FLinearColor {
  float R = 0, G = 0, B = 0, A = 0;
  FLinearColor() = default;
  constexpr FLinearColor(float r, float g, float b, float a) : R(r), G(g), B(b), A(a) {}
};
struct FRotator {
  double Pitch = 0, Yaw = 0, Roll = 0;
  FRotator() = default;
  constexpr FRotator(double p, double y, double r) : Pitch(p), Yaw(y), Roll(r) {}
  // The struct keyword here also declares FQuat, whose definition follows further down.
  struct FQuat Quaternion() const;
};

// A rotation (unit quaternion), a scale and a translation, applied scale
// first, then rotation, then translation.
struct FQuat {
  // W = 1 makes the default the identity rotation; four zeros would be no rotation at all.
  double X = 0, Y = 0, Z = 0, W = 1;
  FQuat() = default;
  constexpr FQuat(double x, double y, double z, double w) : X(x), Y(y), Z(z), W(w) {}
  // Takes radians, whereas Rotator returns degrees.
  FQuat(const FVector& Axis, double AngleRad);
  FVector RotateVector(const FVector& v) const;
  FVector UnrotateVector(const FVector& v) const;
  FRotator Rotator() const;  // degrees
};
class FTransform {
public:
  FTransform() = default;
  FTransform(const FQuat& r, const FVector& t, const FVector& s = {1, 1, 1})
      : Rotation(r), Translation(t), Scale3D(s) {}
  FVector TransformPosition(const FVector& p) const;
  // Columns of the linear part (rotation times scale).
  FVector TransformVector(const FVector& v) const;
  FQuat GetRotation() const { return Rotation; }
  FVector GetTranslation() const { return Translation; }
  FVector GetScale3D() const { return Scale3D; }
  static const FTransform Identity;
private:
  FQuat Rotation;
  FVector Translation;
  FVector Scale3D{1, 1, 1};
};

struct FBox {
  FVector Min, Max;
  // Tells an unset box from a real one at the origin, as both have zero corners. The two-corner
  // constructor sets it without checking that Min lies below Max.
  uint8 IsValid = 0;
  FBox() = default;
  FBox(const FVector& mn, const FVector& mx) : Min(mn), Max(mx), IsValid(1) {}
  FBox TransformBy(const FTransform& m) const;
  FVector GetCenter() const { return (Min + Max) * 0.5; }
  // Half the size, not the full one: Min 2 and Max 6 give centre 4 and extent 2, from which GetBox
  // on the bounds gets back 4 - 2 and 4 + 2.
  FVector GetExtent() const { return (Max - Min) * 0.5; }
};
struct FSphere {
  FVector Center;
  double W = 0;
  FSphere() = default;
  FSphere(const FVector& c, double r) : Center(c), W(r) {}
  FSphere TransformBy(const FTransform& m) const;
};
// A box and sphere around one origin: the bounds the engine keeps per component.
struct FBoxSphereBounds {
  FVector Origin;
  FVector BoxExtent;
  double SphereRadius = 0;
  FBoxSphereBounds() = default;
  FBoxSphereBounds(const FVector& o, const FVector& e, double r) : Origin(o), BoxExtent(e), SphereRadius(r) {}
  FBoxSphereBounds(const FBox& b, const FSphere& s);
  FBoxSphereBounds TransformBy(const FTransform& m) const;
  FBox GetBox() const { return FBox(Origin - BoxExtent, Origin + BoxExtent); }
};

// ---- paths -----------------------------------------------------------------
struct FPaths {
  static FString ConvertRelativePathToFull(const FString& Path);
  static bool FileExists(const FString& Path);
  static bool DirectoryExists(const FString& Path);
  static FString Combine(const FString& A, const FString& B) { return A / B; }
  static FString Combine(const FString& A, const FString& B, const FString& C) { return A / B / C; }
  static FString ProjectContentDir();
  // The file name without folders and without its last extension.
  static FString GetBaseFilename(const FString& Path);
  static bool IsRelative(const FString& Path);
};
