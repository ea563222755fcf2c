/* shapeforge: the geometry engine's exported C interface.
 *
 * Every function works on opaque handles that the caller owns and frees with
 * the release function of the handle's kind; every release function accepts
 * NULL. A NULL handle argument yields the neutral result (NULL, 0, a zero
 * vector) and never crashes. Text returned by the library is never freed by
 * the caller.
 */
#ifndef SHAPEFORGE_H
#define SHAPEFORGE_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#  if defined(SHAPEFORGE_BUILDING)
#    define SF_API __declspec(dllexport)
#  else
#    define SF_API __declspec(dllimport)
#  endif
#else
#  define SF_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Exported families are declared below, one section per family. */

/* ------------------------------------------------ array handles */
typedef struct FloatArray FloatArray;
typedef struct IntArray IntArray;
typedef struct BitArray BitArray;
typedef struct VectorArray VectorArray;
typedef struct Vector2Array Vector2Array;
typedef struct Vector4Array Vector4Array;

/* ------------------------------------------------ array frame and basic exports */

/* ------------------------------------------------ FloatArray operations */

/* ------------------------------------------------ IntArray operations */

/* ------------------------------------------------ BitArray operations */

/* ------------------------------------------------ maths */


#ifdef __cplusplus
}
#endif

#endif /* SHAPEFORGE_H */
