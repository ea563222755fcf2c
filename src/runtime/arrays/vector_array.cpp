// Vector lists: one FloatArray per component, all of the same count.
#include "runtime/arrays/arrays.h"

namespace brim {

namespace {
// Resizes components in order; on any failure frees them all (the previous
// contents are lost) so no list is left with mismatched components.
template <size_t N>
int ResizeComponents(uint64_t* count, FloatArray* (&comps)[N], uint64_t n) {
  for (FloatArray* c : comps) {
    if (!PodArray_resize(AsPod(c), n)) {
      for (FloatArray* f : comps) PodArray_free(AsPod(f));
      *count = 0;
      return 0;
    }
  }
  *count = n;
  return 1;
}
}  // namespace

void VectorArray_init(VectorArray* a) {
  a->count = 0;
  PodArray_init(AsPod(&a->x));
  PodArray_init(AsPod(&a->y));
  PodArray_init(AsPod(&a->z));
}

void Vector2Array_init(Vector2Array* a) {
  a->count = 0;
  PodArray_init(AsPod(&a->x));
  PodArray_init(AsPod(&a->y));
}

void Vector4Array_init(Vector4Array* a) {
  a->count = 0;
  PodArray_init(AsPod(&a->x));
  PodArray_init(AsPod(&a->y));
  PodArray_init(AsPod(&a->z));
  PodArray_init(AsPod(&a->w));
}

void VectorArray_free(VectorArray* a) {
  PodArray_free(AsPod(&a->x));
  PodArray_free(AsPod(&a->y));
  PodArray_free(AsPod(&a->z));
  a->count = 0;
}

void Vector2Array_free(Vector2Array* a) {
  PodArray_free(AsPod(&a->x));
  PodArray_free(AsPod(&a->y));
  a->count = 0;
}

void Vector4Array_free(Vector4Array* a) {
  PodArray_free(AsPod(&a->x));
  PodArray_free(AsPod(&a->y));
  PodArray_free(AsPod(&a->z));
  PodArray_free(AsPod(&a->w));
  a->count = 0;
}

int VectorArray_resize(VectorArray* a, uint64_t n) {
  FloatArray* comps[] = {&a->x, &a->y, &a->z};
  return ResizeComponents(&a->count, comps, n);
}

int Vector2Array_resize(Vector2Array* a, uint64_t n) {
  FloatArray* comps[] = {&a->x, &a->y};
  return ResizeComponents(&a->count, comps, n);
}

int Vector4Array_resize(Vector4Array* a, uint64_t n) {
  FloatArray* comps[] = {&a->x, &a->y, &a->z, &a->w};
  return ResizeComponents(&a->count, comps, n);
}

uint64_t VectorArray_length(const VectorArray* a) { return a ? a->x.count : 0; }

}  // namespace brim
