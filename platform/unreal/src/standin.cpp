// Bodies of the stand-in: recorders, the small pool behind ParallelFor,
// CRC-32 on zlib, maths of the transform types.
#include <standin_engine.h>

#include <condition_variable>
#include <cstdarg>
#include <filesystem>
#include <mutex>
#include <thread>

#include <zlib.h>

// State sits mostly in function-local statics handed out by reference, so it is built on first use
// and can be reached while other files are still initialising. Engine calls append to these
// records or return values that tests have primed, and StandIn_reset clears them between tests.
// Two areas do real work: ParallelFor shares batches between the caller and a pool of helper
// threads through one atomic counter, and the transform maths builds positions, boxes and spheres
// on quaternion rotation.
[[noreturn]] void StandIn_fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s (%s:%d)\n", what, file, line);
  std::fflush(stderr);
  std::abort();
}

// Formats in two passes, first to measure and then to write. The measuring pass uses up its
// argument list, so it works on a copy. A negative length, which signals a formatting error,
// yields an empty string.
static std::string vformat(const char* fmt, va_list ap) {
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
  // The extra byte is for the terminator, which lands on the string's own closing null: for "%d"
  // with 42, n is 2 and the limit is 3.
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap);
  return s;
}

FString FString::Printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return FString(std::move(s));
}

// Joins with exactly one slash at the seam: "a/" and "/b", "a/" and "b", and "a" and "b" all give
// "a/b". An empty side adds no slash.
FString FString::operator/(const FString& o) const {
  if (S.empty()) return o;
  if (o.S.empty()) return *this;
  bool a = S.back() == '/', b = o.S.front() == '/';
  if (a && b) return FString(S + o.S.substr(1));
  if (a || b) return FString(S + o.S);
  return FString(S + "/" + o.S);
}

FLogCategory LogTemp{"LogTemp"};
std::vector<FStandInLogLine>& StandIn_log_lines() {
  static std::vector<FStandInLogLine> lines;
  return lines;
}
void StandIn_log(const FLogCategory& cat, ELogVerbosity v, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  StandIn_log_lines().push_back({cat.Name, v, s});
}
FOutputDevice* StandIn_global_log() {
  static FOutputDevice device;
  return &device;
}

// ---- game thread and pool --------------------------------------------------
static const std::thread::id game_thread = std::this_thread::get_id();
// The game thread is whichever thread ran this file's static initialisation, normally the main
// thread.
bool IsInGameThread() { return std::this_thread::get_id() == game_thread; }

namespace {
int32 default_workers() {
  unsigned n = std::thread::hardware_concurrency();
  // The standard lets hardware_concurrency return 0 when the count is unknown, so one worker is
  // assumed then.
  return n ? static_cast<int32>(n) : 1;
}
std::atomic<int32> worker_count{default_workers()};
}  // namespace

// The count includes the calling thread, so 1 means that ParallelFor uses no helpers.
void StandIn_set_worker_count(int32 Workers) { worker_count = Workers < 1 ? 1 : Workers; }
int32 StandIn_worker_count() { return worker_count; }
std::vector<FStandInParallelCall>& StandIn_parallel_calls() {
  static std::vector<FStandInParallelCall> calls;
  return calls;
}

namespace {
// Helper threads that outlive the calls: a call wakes as many as it needs and
// works alongside them. When the caller finds no task left it closes the call:
// helpers already in it finish their tasks, helpers not yet woken (a loaded
// machine schedules them late) pass it by, so a call never waits for a thread
// that has nothing left to do. One call at a time owns the pool; a call made
// meanwhile (another thread, or a loop body) runs on its caller alone.
class FStandInPool {
 public:
  ~FStandInPool() {
    {
      // The flag is set under the lock so that a helper cannot test the wait condition, miss the
      // change and then sleep through the notification.
      std::lock_guard<std::mutex> lock(m);
      stop = true;
    }
    wake.notify_all();
    for (auto& t : threads) t.join();
  }

  std::mutex owner;  // held by the call that uses the pool

  // Runs Job on the caller, which holds owner, and on up to Helpers threads.
  void Run(int32 Helpers, const std::function<void()>& Job) {
    // The pool grows to the largest request and keeps its threads. Each thread has a fixed index,
    // and a later, smaller call leaves the higher indices asleep.
    while (static_cast<int32>(threads.size()) < Helpers) {
      int32 index = static_cast<int32>(threads.size());
      threads.emplace_back([this, index] { Loop(index); });
    }
    {
      std::lock_guard<std::mutex> lock(m);
      job = &Job;
      wanted = Helpers;
      // A new generation number tells helpers that this is a call they have not served yet, even
      // when the job's address happens to match the previous one.
      ++generation;
    }
    wake.notify_all();
    Job();
    // The job and everything it captures live on the caller's stack, so Run must not return while
    // a helper is still inside. Clearing job under the lock stops new entries, and the wait covers
    // those already in.
    std::unique_lock<std::mutex> lock(m);
    job = nullptr;
    done.wait(lock, [this] { return active == 0; });
  }

 private:
  void Loop(int32 index) {
    // A thread added when generation is already 3 still does not mistake the old call for new
    // work: its index is at least the old wanted, so it sleeps until Run raises both.
    uint64 seen = 0;
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
      wake.wait(lock, [&] { return stop || (generation != seen && index < wanted); });
      if (stop) return;
      // Marked as seen before the job is checked, so a helper that wakes too late goes back to
      // sleep instead of spinning on the same generation.
      seen = generation;
      if (!job) continue;  // closed before this thread woke
      const std::function<void()>* run = job;
      // Counted under the same lock hold that read job, so Run cannot see zero active helpers
      // between the two steps.
      ++active;
      lock.unlock();
      (*run)();
      lock.lock();
      // One notification is enough, because only the call that holds owner waits on done.
      if (--active == 0) done.notify_one();
    }
  }

  std::mutex m;
  std::condition_variable wake, done;
  std::vector<std::thread> threads;
  const std::function<void()>* job = nullptr;
  uint64 generation = 0;
  int32 wanted = 0;
  int32 active = 0;  // helpers inside the current call
  bool stop = false;
};

FStandInPool& pool() {
  static FStandInPool p;
  return p;
}
std::mutex calls_mutex;
}  // namespace

// Tasks of MinBatchSize items are taken from one counter by the caller and
// Workers - 1 threads of the pool.
void ParallelFor(const char* DebugName, int32 Num, int32 MinBatchSize,
                 const std::function<void(int32)>& Body, EParallelForFlags) {
  {
    // Recorded before the range check, so calls with nothing to do are listed as well. The lock is
    // needed because several threads may start loops at once.
    std::lock_guard<std::mutex> lock(calls_mutex);
    StandIn_parallel_calls().push_back({DebugName, Num, MinBatchSize});
  }
  if (Num <= 0) return;
  int32 batch = MinBatchSize < 1 ? 1 : MinBatchSize;
  // Rounds up so that a short last batch gets its own task: 10 items in batches of 4 make 3 tasks,
  // covering 0 to 3, 4 to 7 and 8 to 9.
  int32 tasks = (Num + batch - 1) / batch;
  int32 workers = std::min<int32>(worker_count, tasks);
  std::atomic<int32> next{0};
  std::function<void()> run = [&] {
    for (;;) {
      // fetch_add hands each task number to exactly one thread. Each participant stops on its
      // first number past the end, so the counter finishes above tasks.
      int32 t = next.fetch_add(1);
      if (t >= tasks) return;
      int32 end = std::min(Num, (t + 1) * batch);
      for (int32 i = t * batch; i < end; ++i) Body(i);
    }
  };
  FStandInPool& p = pool();
  std::unique_lock<std::mutex> own(p.owner, std::try_to_lock);
  // run keeps taking tasks until the counter is used up, so calling it once on this thread covers
  // the whole range.
  if (workers <= 1 || !own.owns_lock()) {
    run();
    return;
  }
  p.Run(workers - 1, run);
}
void ParallelFor(int32 Num, const std::function<void(int32)>& Body) {
  ParallelFor("ParallelFor Task", Num, 1, Body);
}

// CRC is the running value: start with 0 and pass the result of one block in with the next to get
// the checksum of both joined.
uint32 FCrc::MemCrc32(const void* Data, int32 Length, uint32 CRC) {
  return static_cast<uint32>(crc32(CRC, static_cast<const Bytef*>(Data), static_cast<uInt>(Length)));
}

// ---- maths -------------------------------------------------------------------
FQuat::FQuat(const FVector& Axis, double AngleRad) {
  double n = Axis.Size();
  // Dividing by the length here lets callers pass an axis of any length. Axis (0, 0, 2) with an
  // angle of pi gives s = 0.5, so Z is 1 and W is 0. A zero axis divides by 1 to avoid a division
  // by zero.
  double s = std::sin(AngleRad / 2) / (n > 0 ? n : 1);
  X = Axis.X * s;
  Y = Axis.Y * s;
  Z = Axis.Z * s;
  W = std::cos(AngleRad / 2);
}
// Expects a unit quaternion. For 90 degrees about Z and v = (1, 0, 0), t is (0, 1.414, 0), t * W
// adds (0, 1, 0) and the last cross product adds (-1, 0, 0), giving (0, 1, 0).
FVector FQuat::RotateVector(const FVector& v) const {
  // v + 2w(q x v) + 2 q x (q x v)
  FVector q{X, Y, Z};
  auto cross = [](const FVector& a, const FVector& b) {
    return FVector{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
  };
  FVector t = cross(q, v) * 2.0;
  return v + t * W + cross(q, t);
}
// Negating the vector part gives the conjugate, which is the inverse only for a unit quaternion.
FVector FQuat::UnrotateVector(const FVector& v) const { return FQuat(-X, -Y, -Z, W).RotateVector(v); }
// The sine of the pitch is clamped because rounding can push it just past 1, where asin returns
// NaN. Pitch stays within -90 to 90 degrees, while yaw and roll cover the full circle.
FRotator FQuat::Rotator() const {
  constexpr double Deg = 180.0 / 3.14159265358979323846;
  // The engine's sign: a positive pitch turns the forward axis up.
  const double SinPitch = std::clamp(2.0 * (Z * X - W * Y), -1.0, 1.0);
  const double Yaw = std::atan2(2.0 * (W * Z + X * Y), 1.0 - 2.0 * (Y * Y + Z * Z));
  const double Roll = std::atan2(2.0 * (W * X + Y * Z), 1.0 - 2.0 * (X * X + Y * Y));
  return FRotator(std::asin(SinPitch) * Deg, Yaw * Deg, Roll * Deg);
}
const FTransform FTransform::Identity{};
// Scale applies along the local axes before the rotation; swapping the two would change the result
// for uneven scales. Translation is left out, so this suits directions and extents.
FVector FTransform::TransformVector(const FVector& v) const { return Rotation.RotateVector(v * Scale3D); }
FVector FTransform::TransformPosition(const FVector& p) const { return TransformVector(p) + Translation; }

// Turns each half-axis on its own and adds the absolute results, which gives the smallest
// axis-aligned box around the transformed one. Extents (2, 1, 0) turned 90 degrees about Z give
// (0, 2, 0) and (1, 0, 0), so h is (1, 2, 0). Taking absolutes also keeps the extents positive
// under mirrored scales.
FBox FBox::TransformBy(const FTransform& m) const {
  FVector c = m.TransformPosition(GetCenter());
  FVector e = GetExtent();
  FVector ax = m.TransformVector({e.X, 0, 0}).GetAbs();
  FVector ay = m.TransformVector({0, e.Y, 0}).GetAbs();
  FVector az = m.TransformVector({0, 0, e.Z}).GetAbs();
  FVector h = ax + ay + az;
  return FBox(c - h, c + h);
}
FSphere FSphere::TransformBy(const FTransform& m) const {
  FVector s = m.GetScale3D().GetAbs();
  // The largest absolute scale keeps the sphere enclosing its contents under uneven scaling:
  // radius 5 with scale (1, -3, 2) becomes 15.
  double k = std::max({s.X, s.Y, s.Z});
  return FSphere(m.TransformPosition(Center), W * k);
}
// The sphere contributes only its radius; the shared centre comes from the box.
FBoxSphereBounds::FBoxSphereBounds(const FBox& b, const FSphere& s)
    : Origin(b.GetCenter()), BoxExtent(b.GetExtent()), SphereRadius(s.W) {}
// The box and the radius are transformed separately, so the radius follows the largest scale and
// is not recomputed from the new box.
FBoxSphereBounds FBoxSphereBounds::TransformBy(const FTransform& m) const {
  FBox b = GetBox().TransformBy(m);
  FVector s = m.GetScale3D().GetAbs();
  double k = std::max({s.X, s.Y, s.Z});
  FBoxSphereBounds r;
  r.Origin = b.GetCenter();
  r.BoxExtent = b.GetExtent();
  r.SphereRadius = SphereRadius * k;
  return r;
}

// ---- paths -------------------------------------------------------------------
FString FPaths::ConvertRelativePathToFull(const FString& Path) {
  // Works for paths that do not exist. Dot segments are resolved on the text alone, without
  // following symbolic links, and the result uses forward slashes. The error code overload keeps
  // failures from throwing.
  std::error_code ec;
  auto p = std::filesystem::absolute(std::filesystem::path(Path.Std()), ec);
  std::string s = p.lexically_normal().generic_string();
  return FString(s);
}
// True for regular files only, so a directory gives false; a file system error also gives false
// instead of an exception.
bool FPaths::FileExists(const FString& Path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(Path.Std(), ec);
}
bool FPaths::DirectoryExists(const FString& Path) {
  std::error_code ec;
  return !Path.IsEmpty() && std::filesystem::is_directory(Path.Std(), ec);
}

// ---- objects -------------------------------------------------------------------
static bool& editor_data_flag() {
  static bool on = true;
  return on;
}
bool UObject::StandIn_editor_data() { return editor_data_flag(); }
void UObject::StandIn_set_editor_data(bool on) { editor_data_flag() = on; }
namespace {
std::mutex& live_mutex() {
  static std::mutex m;
  return m;
}
std::set<const UObject*>& live_objects() {
  static std::set<const UObject*> s;
  return s;
}
}  // namespace
// Runs in the base constructor, so an object is listed before its derived parts are built, and the
// destructor removes it only after they are gone.
UObject::UObject() {
  std::lock_guard<std::mutex> lock(live_mutex());
  live_objects().insert(this);
}
UObject::~UObject() {
  std::lock_guard<std::mutex> lock(live_mutex());
  live_objects().erase(this);
}
// Looks up the address without reading through it, so a pointer to a destroyed object may be
// passed.
bool StandIn_object_alive(const UObject* Object) {
  std::lock_guard<std::mutex> lock(live_mutex());
  return live_objects().count(Object) != 0;
}
UFunction* UObject::FindFunction(FName FunctionName) const {
  for (const auto& f : StandIn_functions)
    if (f->Name == FunctionName.ToString().Std()) return f.get();
  return nullptr;
}
// Copies ParmsSize bytes of the parameter block, so the record outlives the caller's struct.
// Nothing is executed. Function must not be null, and FindFunction returns null for unknown names,
// so callers check first.
void UObject::ProcessEvent(UFunction* Function, void* Parameters) {
  const uint8* p = static_cast<const uint8*>(Parameters);
  StandIn_events.emplace_back(Function->Name, std::vector<uint8>(p, p + Function->ParmsSize));
}
uint64 StandIn_next_delegate_id() {
  // Numbering starts at 1, which leaves 0 free to mean no delegate.
  static std::atomic<uint64> next{1};
  return next++;
}
UEditorEngine* GEngine = nullptr;
// One engine object is reused for every test, so its handlers are dropped on each switch, on or
// off; otherwise those bound earlier would still fire.
void StandIn_set_engine(bool On) {
  static UEditorEngine engine;
  engine.ActorMoved.StandIn_clear();
  engine.ActorAdded.StandIn_clear();
  engine.ActorDeleted.StandIn_clear();
  GEngine = On ? &engine : nullptr;
}
TMulticastDelegate<UObject*, FPropertyChangedEvent&> FCoreUObjectDelegates::OnObjectPropertyChanged;
// Takes ownership of o through Owned. A component also gets its Owner here, which stays null when
// this object is not an actor.
UObject* UObject::AddSubobject(UObject* o, const FName& n, bool editorOnly) {
  o->Name = n;
  o->Outer = this;
  o->bIsEditorOnlySubobject = editorOnly;
  if (auto* c = dynamic_cast<UActorComponent*>(o)) c->Owner = dynamic_cast<AActor*>(this);
  Owned.emplace_back(o);
  return o;
}
// Held for lifetime only: the object gets no name or outer here, and GetSubobjects does not list
// it.
void UObject::StandIn_adopt(UObject* o) { Adopted.emplace_back(o); }
namespace {
std::vector<std::unique_ptr<UObject>>& unowned_objects() {
  static std::vector<std::unique_ptr<UObject>> v;
  return v;
}
}  // namespace
void StandIn_keep_unowned(UObject* o) { unowned_objects().emplace_back(o); }
FRotator USceneComponent::GetComponentRotation() const { return ComponentToWorld.GetRotation().Rotator(); }
// HalfRad turns degrees into half angles in radians in one step, since quaternions use half
// angles. A yaw of 90 with no pitch or roll gives Z and W of 0.707, which Rotator turns back into
// 90.
FQuat FRotator::Quaternion() const {
  constexpr double HalfRad = 3.14159265358979323846 / 360.0;
  const double SP = std::sin(Pitch * HalfRad), CP = std::cos(Pitch * HalfRad);
  const double SY = std::sin(Yaw * HalfRad), CY = std::cos(Yaw * HalfRad);
  const double SR = std::sin(Roll * HalfRad), CR = std::cos(Roll * HalfRad);
  return FQuat(CR * SP * SY - SR * CP * CY, -CR * SP * CY - SR * CP * SY, CR * CP * SY - SR * SP * CY,
               CR * CP * CY + SR * SP * SY);
}
bool IsValid(const UObject* Object) {
  // The liveness test has to come before the dynamic_cast, which reads the object and would be
  // undefined on a destroyed one.
  if (!Object || !StandIn_object_alive(Object)) return false;
  const auto* A = dynamic_cast<const AActor*>(Object);
  return !A || !A->bStandInBeingDestroyed;
}
FRotator AActor::GetActorRotation() const { return GetActorTransform().GetRotation().Rotator(); }

namespace {
// Holds plain pointers without owning them; whoever registers an asset keeps it alive while it can
// be loaded.
std::map<std::string, UObject*>& assets() {
  static std::map<std::string, UObject*> m;
  return m;
}
}  // namespace
UObject* StandIn_load_object(const TCHAR* Path, uint32 LoadFlags) {
  // Recorded before the lookup, so failed loads show up in the list too.
  StandIn_load_requests().push_back({Path ? Path : "", LoadFlags});
  auto it = assets().find(Path ? Path : "");
  return it == assets().end() ? nullptr : it->second;
}
void StandIn_set_asset(const FString& Path, UObject* Object) { assets()[Path.Std()] = Object; }
std::vector<FStandInLoadRequest>& StandIn_load_requests() {
  static std::vector<FStandInLoadRequest> v;
  return v;
}

// ---- materials -------------------------------------------------------------------
UMaterialInstanceDynamic* UMaterialInstanceDynamic::Create(UMaterialInterface* ParentMaterial, UObject* InOuter, FName Name) {
  UMaterialInstanceDynamic* M = NewObject<UMaterialInstanceDynamic>(InOuter, Name);
  M->Parent = ParentMaterial;
  return M;
}
// The map keeps the latest value while Writes keeps each call in order, so repeated writes of one
// value can still be counted.
void UMaterialInstanceDynamic::SetScalarParameterValue(FName Name, float Value) {
  Scalars[Name.ToString().Std()] = Value;
  Writes.push_back({"Scalar", Name.ToString().Std(), Value, {}, nullptr});
}
void UMaterialInstanceDynamic::SetVectorParameterValue(FName Name, const FLinearColor& Value) {
  Vectors[Name.ToString().Std()] = Value;
  Writes.push_back({"Vector", Name.ToString().Std(), 0, Value, nullptr});
}
void UMaterialInstanceDynamic::SetTextureParameterValue(FName Name, UTexture* Value) {
  Textures[Name.ToString().Std()] = Value;
  Writes.push_back({"Texture", Name.ToString().Std(), 0, {}, Value});
}
// A parameter never set on this instance reads as 0; Parent is not consulted.
float UMaterialInstanceDynamic::K2_GetScalarParameterValue(FName Name) {
  auto it = Scalars.find(Name.ToString().Std());
  return it == Scalars.end() ? 0.0f : it->second;
}
FLinearColor UMaterialInstanceDynamic::K2_GetVectorParameterValue(FName Name) {
  auto it = Vectors.find(Name.ToString().Std());
  return it == Vectors.end() ? FLinearColor() : it->second;
}
// When the parameter is absent, Out keeps whatever the caller put there, so the return value must
// be checked.
bool UMaterialInstanceConstant::GetScalarParameterValue(const FMaterialParameterInfo& Info, float& Out, bool) const {
  auto it = Scalars.find(Info.Name.ToString().Std());
  if (it == Scalars.end()) return false;
  Out = it->second;
  return true;
}
bool UMaterialInstanceConstant::GetVectorParameterValue(const FMaterialParameterInfo& Info, FLinearColor& Out, bool) const {
  auto it = Vectors.find(Info.Name.ToString().Std());
  if (it == Vectors.end()) return false;
  Out = it->second;
  return true;
}
void UMaterialInstanceConstant::SetScalarParameterValueEditorOnly(const FMaterialParameterInfo& Info, float Value) {
  Scalars[Info.Name.ToString().Std()] = Value;
  Writes.push_back({"Scalar", Info.Name.ToString().Std(), Value, {}, nullptr});
}
void UMaterialInstanceConstant::SetVectorParameterValueEditorOnly(const FMaterialParameterInfo& Info, FLinearColor Value) {
  Vectors[Info.Name.ToString().Std()] = Value;
  Writes.push_back({"Vector", Info.Name.ToString().Std(), 0, Value, nullptr});
}

// ---- process switches and the clock ---------------------------------------------
namespace {
std::string& command_line() {
  static std::string line;
  return line;
}
bool dedicated_server = false;
double test_seconds = 0;
}  // namespace
bool GIsRunningCommandlet = false;
bool GAllowCommandletRendering = false;
const TCHAR* FCommandLine::Get() { return command_line().c_str(); }
// Matches a whole switch, ignoring case. It must begin with a dash or slash at the start of the
// line or after a space, and end at a space or the end of the line. In "-log -nullrhi", "null"
// matches after the second dash, but the next character is "r", so it is rejected.
bool FParse::Param(const TCHAR* Stream, const TCHAR* Param) {
  if (!Stream || !Param) return false;
  const std::string Line = Stream, Want = Param;
  auto lower = [](std::string t) {
    // tolower is undefined for negative values, hence the cast to unsigned char first.
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  const std::string L = lower(Line), W = lower(Want);
  for (size_t i = 0; i < L.size(); ++i) {
    if ((L[i] != '-' && L[i] != '/') || (i > 0 && L[i - 1] != ' ')) continue;
    if (L.compare(i + 1, W.size(), W) != 0) continue;
    const size_t e = i + 1 + W.size();
    if (e == L.size() || L[e] == ' ') return true;
  }
  return false;
}
bool IsRunningDedicatedServer() { return dedicated_server; }
// The clock advances only when a test sets it, which keeps timing code repeatable.
double FPlatformTime::Seconds() { return test_seconds; }
void StandIn_set_command_line(const char* Line) { command_line() = Line ? Line : ""; }
void StandIn_set_dedicated_server(bool On) { dedicated_server = On; }
void StandIn_set_seconds(double Seconds) { test_seconds = Seconds; }

const std::vector<UObject*>& UObject::GetSubobjects() const {
  // The view is rebuilt on each call, so a reference from an earlier call changes with it. The
  // pointers remain owned by Owned.
  Views.clear();
  for (auto& o : Owned) Views.push_back(o.get());
  return Views;
}
std::vector<FStandInClassRecord>& StandIn_registered_classes() {
  static std::vector<FStandInClassRecord> v;
  return v;
}
std::map<std::string, std::vector<std::string>>& StandIn_registered_natives() {
  static std::map<std::string, std::vector<std::string>> m;
  return m;
}
std::map<std::string, FStandInModuleFactory>& StandIn_module_factories() {
  static std::map<std::string, FStandInModuleFactory> m;
  return m;
}

// ---- services ------------------------------------------------------------------
namespace {
class FStandInPlugin : public IPlugin {
public:
  FStandInPlugin(std::string n, std::string d) : Name(std::move(n)), Dir(std::move(d)) {}
  FString GetBaseDir() const override { return FString(Dir); }
  FString GetName() const override { return FString(Name); }
  std::string Name, Dir;
};
class FStandInCommand : public IConsoleCommand {
public:
  explicit FStandInCommand(std::string n) : Name(std::move(n)) {}
  bool Execute(const TArray<FString>& Args, UWorld* World, FOutputDevice& Out) override {
    // World and Out are stored as plain pointers, so a test may follow them only while both
    // objects still exist.
    FStandInCommandCall c{Name, {}, World, &Out};
    for (const FString& a : Args) c.Args.push_back(a.Std());
    IConsoleManager::Get().Calls.push_back(c);
    return true;
  }
  std::string Name;
};
class FStandInVariable : public IConsoleObject {};
}  // namespace

IPluginManager& IPluginManager::Get() {
  static IPluginManager m;
  return m;
}
TSharedPtr<IPlugin> IPluginManager::FindPlugin(const FString& Name) {
  auto it = Plugins.find(Name.Std());
  if (it == Plugins.end()) return nullptr;
  // Each lookup builds a new object from the stored name and folder, so compare plugins by name
  // and not by pointer.
  return std::make_shared<FStandInPlugin>(it->first, it->second);
}
void IPluginManager::StandIn_set_plugin(const FString& Name, const FString& BaseDir) { Plugins[Name.Std()] = BaseDir.Std(); }
void IPluginManager::StandIn_clear() { Plugins.clear(); }

IConsoleManager& IConsoleManager::Get() {
  static IConsoleManager m;
  return m;
}
IConsoleObject* IConsoleManager::FindConsoleObject(const TCHAR* Name) const {
  auto it = Objects.find(Name);
  return it == Objects.end() ? nullptr : it->second.get();
}
// Adding a name again destroys the earlier object, so pointers from FindConsoleObject do not
// survive a replacement or a clear.
void IConsoleManager::StandIn_add_command(const FString& Name) { Objects[Name.Std()] = std::make_unique<FStandInCommand>(Name.Std()); }
void IConsoleManager::StandIn_add_variable(const FString& Name) { Objects[Name.Std()] = std::make_unique<FStandInVariable>(); }
void IConsoleManager::StandIn_clear() {
  Objects.clear();
  Calls.clear();
}

FDerivedDataCacheInterface& GetDerivedDataCacheRef() {
  static FDerivedDataCacheInterface ddc;
  ++ddc.StandIn_times_requested;
  return ddc;
}

std::vector<std::pair<std::string, std::string>>& StandIn_shader_mappings() {
  static std::vector<std::pair<std::string, std::string>> v;
  return v;
}
void AddShaderSourceDirectoryMapping(const FString& VirtualPath, const FString& RealPath) {
  StandIn_shader_mappings().emplace_back(VirtualPath.Std(), RealPath.Std());
}

// Worker count, command line, editor-data flag and the lists of shader types, classes, natives and
// module factories are not touched directly here. The registration lists are filled outside the
// tests' own flow, so clearing them would lose entries that are not added again.
void StandIn_reset() {
  StandIn_log_lines().clear();
  StandIn_parallel_calls().clear();
  IPluginManager::Get().StandIn_clear();
  IConsoleManager::Get().StandIn_clear();
  StandIn_shader_mappings().clear();
  // The accessor raises the counter as it returns, and the assignment then sets it to 0, so the
  // reset itself leaves no count behind.
  GetDerivedDataCacheRef().StandIn_times_requested = 0;
  StandIn_reset_render();
  StandIn_reset_files();
  GIsRunningCommandlet = false;
  GAllowCommandletRendering = false;
  dedicated_server = false;
  test_seconds = 0;
  // Asset entries may point at these objects; the next line drops the entries without reading
  // through them.
  unowned_objects().clear();
  assets().clear();
  StandIn_load_requests().clear();
  StandIn_set_engine(false);
  FCoreUObjectDelegates::OnObjectPropertyChanged.StandIn_clear();
}

// ---- shaders -------------------------------------------------------------------
#include <standin_shader.h>

std::vector<FShaderParameterMember>*& StandIn_member_sink() {
  // Each thread has its own sink, so listing a struct on one thread does not pick up members
  // constructed on another.
  thread_local std::vector<FShaderParameterMember>* sink = nullptr;
  return sink;
}
ERHIFeatureLevel FDataDrivenShaderPlatformInfo::GetMaxFeatureLevel(EShaderPlatform Platform) {
  switch (Platform) {
    case SP_PCD3D_SM6: return ERHIFeatureLevel::SM6;
    case SP_VULKAN_ES3_1_ANDROID:
    case SP_METAL_ES3_1_IOS: return ERHIFeatureLevel::ES3_1;
    default: return ERHIFeatureLevel::SM5;
  }
}
bool IsFeatureLevelSupported(EShaderPlatform Platform, ERHIFeatureLevel Level) {
  // Relies on ERHIFeatureLevel being declared from lowest to highest: SP_PCD3D_SM6 also supports
  // SM5, while SP_METAL_ES3_1_IOS does not.
  return FDataDrivenShaderPlatformInfo::GetMaxFeatureLevel(Platform) >= Level;
}
std::vector<FStandInShaderType>& StandIn_shader_types() {
  static std::vector<FStandInShaderType> types;
  return types;
}
FStandInShaderRegistrar::FStandInShaderRegistrar(const FStandInShaderType& T) {
  const std::string& P = T.SourcePath;
  // The length test comes first because size() - 4 is unsigned and would wrap for shorter paths. A
  // wrong extension ends the process during static initialisation, before any test runs.
  if (P.size() < 4 || P.compare(P.size() - 4, 4, ".usf") != 0) {
    std::fprintf(stderr, "Incorrect virtual shader path extension for %s '%s': Only .usf files should be compiled.\n",
                 T.Name.c_str(), P.c_str());
    std::abort();
  }
  StandIn_shader_types().push_back(T);
}
