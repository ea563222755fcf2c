// Live handles shared by the NULL-safety rows that need one argument valid
// while another is NULL. Made once and kept for the process.
#pragma once

#include "api/shapeforge.h"

// One open three-point curve with a bend, so curve operations have work.
inline Curves* NullSafety_live_curves() {
  static Curves* c = [] {
    float x[3] = {0, 1, 2}, y[3] = {0, 1, 0}, z[3] = {0, 0, 0};
    int32_t counts[1] = {3};
    ZwCurves d{1, 3, 0, 0, x, y, z, counts, nullptr};
    return Vevuvez_Curves_from_zw(&d);
  }();
  return c;
}

// One triangle, so geometry operations have a face to work on.
inline Geometry* NullSafety_live_triangle() {
  static Geometry* g = [] {
    Geometry* h = Vevuvez_Geometry_create();
    Vevuvez_Geometry_add_point(h, 0, 0, 0);
    Vevuvez_Geometry_add_point(h, 1, 0, 0);
    Vevuvez_Geometry_add_point(h, 0, 1, 0);
    Vevuvez_Geometry_add_tri(h, 0, 1, 2);
    return h;
  }();
  return g;
}

// Two instances at the origin, so instance operations have a set to read.
inline Instancing* NullSafety_live_instancing() {
  static Instancing* s = [] {
    Instancing* h = Vevuvez_Instancing_create();
    Vevuvez_Instancing_resize(h, 2);
    return h;
  }();
  return s;
}

// One unit quad in the z = 0 plane.
inline Geometry* NullSafety_live_quad() {
  static Geometry* g = [] {
    Geometry* h = Vevuvez_Geometry_create();
    Vevuvez_Geometry_add_point(h, 0, 0, 0);
    Vevuvez_Geometry_add_point(h, 1, 0, 0);
    Vevuvez_Geometry_add_point(h, 1, 1, 0);
    Vevuvez_Geometry_add_point(h, 0, 1, 0);
    Vevuvez_Geometry_add_quad(h, 0, 1, 2, 3);
    return h;
  }();
  return g;
}
