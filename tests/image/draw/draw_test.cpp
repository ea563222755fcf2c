// Drawing against numpy's pixel-centre tests, the small named cases, and
// hostile sizes that must only clip.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/draw/draw.h"
#include "image_test_util.h"

namespace brim {
namespace {

// The tests paint this white at alpha 0.75 onto transparent black images and reduce the result to
// a mask of painted pixels. That mask is compared with one computed by numpy, with a hand-written
// one, or just with a pixel count when the sizes are extreme. Other tests check how colour and
// alpha arrays are matched to the area drawn, and what remains after a refusal. Images come from
// one helper and are freed by the test that asked for them.
const float kWhite[3] = {1, 1, 1};

// The caller owns the result and must free it. EXPECT is used because ASSERT returns without a
// value, which does not compile in a function that returns an image.
Image Black(uint32_t w, uint32_t h) {
  Image im;
  Image_init(&im);
  const float black[3] = {0, 0, 0};
  EXPECT_TRUE(Image_resize(&im, w, h, black, 0.0f));
  return im;
}

// A pixel counts only if red is exactly 1 and alpha exactly 0.75, both of which a float holds
// without error. Blended paint, or colour written without its alpha, therefore shows up as a
// missing pixel.
std::vector<int> Mask(const Image& im) {
  std::vector<int> m(uint64_t{im.width} * im.height);
  for (size_t i = 0; i < m.size(); ++i) m[i] = im.rgb.x.data[i] == 1.0f && im.alpha.data[i] == 0.75f;
  return m;
}

// A newline goes before each row, so the picture starts below its label in the failure message.
// The std::string is needed because two character pointers cannot be added.
std::string Show(const std::vector<int>& m, uint32_t w) {
  std::string s;
  for (size_t i = 0; i < m.size(); ++i) s += (i % w == 0 ? "\n" : "") + std::string(m[i] ? "#" : ".");
  return s;
}

// The json and draw members describe the same shape twice, once for numpy and once for our code,
// so a number changed in one has to be changed in the other.
struct ShapeCase {
  const char* name;
  std::string json;
  std::function<int(Image*)> draw;
};

TEST(ImageDraw, ShapesMatchNumpyPixelCentreTests) {
  // The same size is written out again in the oracle request below; the two must stay equal.
  const uint32_t w = 23, h = 19;
  std::vector<float> bow_x = {2.3f, 19.6f, 3.1f, 18.4f}, bow_y = {1.7f, 16.2f, 15.4f, 2.6f};
  std::vector<float> star_x, star_y;
  // Each step turns by 144 degrees, joining every second corner of a pentagon, so the edges cross
  // and the middle is enclosed twice. That is where the even-odd and nonzero fill rules disagree.
  // The first point is the top one, at y = 9.6 - 8.3 = 1.3.
  for (int i = 0; i < 5; ++i) {
    const double a = -M_PI / 2 + i * 4 * M_PI / 5;
    star_x.push_back(static_cast<float>(11.3 + 8.7 * std::cos(a)));
    star_y.push_back(static_cast<float>(9.6 + 8.3 * std::sin(a)));
  }
  auto points_json = [](const std::vector<float>& x, const std::vector<float>& y) {
    std::string s = "[";
    for (size_t i = 0; i < x.size(); ++i)
      s += (i ? "," : "") + std::string("[") + std::to_string(x[i]) + "," + std::to_string(y[i]) + "]";
    return s + "]";
  };
  // The returned function refers to the caller's vectors and does not copy them, so they must
  // outlive the table of cases. The point array only borrows their storage and is not freed.
  auto polygon = [](std::vector<float>& x, std::vector<float>& y) {
    return [&x, &y](Image* im) {
      Vector2Array p{x.size(), {x.data(), x.size(), x.size()}, {y.data(), y.size(), y.size()}};
      return Image_draw_polygon(im, &p, kWhite, 0.75f);
    };
  };
  // Some cases are picked for their edges: both outlines thicker than the shape's smallest
  // diameter have no hole left, a capsule may shrink to a single point, and a triangle must cover
  // the same pixels in either winding order.
  const ShapeCase cases[] = {
      {"circle", R"({"kind":"circle","cx":9,"cy":8,"r":6})",
       [](Image* im) { return Image_draw_circle(im, 9, 8, 6, kWhite, 0.75f); }},
      {"circle_clipped", R"({"kind":"circle","cx":-2,"cy":17,"r":9})",
       [](Image* im) { return Image_draw_circle(im, -2, 17, 9, kWhite, 0.75f); }},
      {"circle_outline", R"({"kind":"circle_outline","cx":11,"cy":9,"r":7,"t":2.5})",
       [](Image* im) { return Image_draw_circle_outline(im, 11, 9, 7, 2.5f, kWhite, 0.75f); }},
      {"circle_outline_thick", R"({"kind":"circle_outline","cx":4,"cy":5,"r":2,"t":9})",
       [](Image* im) { return Image_draw_circle_outline(im, 4, 5, 2, 9.0f, kWhite, 0.75f); }},
      {"ellipse", R"({"kind":"ellipse","cx":12,"cy":9,"rx":9,"ry":4})",
       [](Image* im) { return Image_draw_ellipse(im, 12, 9, 9, 4, kWhite, 0.75f); }},
      {"ellipse_outline", R"({"kind":"ellipse_outline","cx":11,"cy":10,"rx":8,"ry":6,"t":3})",
       [](Image* im) { return Image_draw_ellipse_outline(im, 11, 10, 8, 6, 3.0f, kWhite, 0.75f); }},
      {"ellipse_outline_solid", R"({"kind":"ellipse_outline","cx":11,"cy":10,"rx":2,"ry":6,"t":5})",
       [](Image* im) { return Image_draw_ellipse_outline(im, 11, 10, 2, 6, 5.0f, kWhite, 0.75f); }},
      {"capsule", R"({"kind":"capsule","x0":3,"y0":4,"x1":19,"y1":13,"width":3.5})",
       [](Image* im) { return Image_draw_line(im, 3, 4, 19, 13, 3.5f, kWhite, 0.75f); }},
      {"capsule_point", R"({"kind":"capsule","x0":2,"y0":2,"x1":2,"y1":2,"width":3})",
       [](Image* im) { return Image_draw_line(im, 2, 2, 2, 2, 3.0f, kWhite, 0.75f); }},
      {"triangle_ccw", R"({"kind":"triangle","points":[[1.2,2.7],[20.4,5.1],[7.7,17.9]]})",
       [](Image* im) { return Image_draw_triangle(im, 1.2f, 2.7f, 20.4f, 5.1f, 7.7f, 17.9f, kWhite, 0.75f); }},
      {"triangle_cw", R"({"kind":"triangle","points":[[1.2,2.7],[7.7,17.9],[20.4,5.1]]})",
       [](Image* im) { return Image_draw_triangle(im, 1.2f, 2.7f, 7.7f, 17.9f, 20.4f, 5.1f, kWhite, 0.75f); }},
      {"bow_tie", R"({"kind":"polygon","points":)" + points_json(bow_x, bow_y) + "}", polygon(bow_x, bow_y)},
      {"star", R"({"kind":"polygon","points":)" + points_json(star_x, star_y) + "}", polygon(star_x, star_y)},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answer = test::Image_oracle(R"({"op":"coverage","w":23,"h":19,"shape":)" + c.json + "}");
    // Has to stand before the parsing, which needs a real answer from the oracle.
    BRIM_NEEDS_ORACLE(answer);
    const auto want_d = test::Json_numbers(answer, "mask");
    // The numbers arrive as doubles and are turned into ints so that they compare directly with
    // our mask.
    const std::vector<int> want(want_d.begin(), want_d.end());
    Image im = Black(w, h);
    ASSERT_EQ(c.draw(&im), 1);
    const auto got = Mask(im);
    EXPECT_EQ(got, want) << "ours:" << Show(got, w) << "\nnumpy:" << Show(want, w);
    Image_free(&im);
  }
}

TEST(ImageDraw, SmallCasesOfThePixelRules) {
  Image im = Black(10, 10);
  ASSERT_TRUE(Image_draw_circle(&im, 5, 5, 1, kWhite, 0.75f));
  std::vector<int> want(100, 0);
  // Pixel centres lie at halves. Pixel 4 is 0.5 from the centre on each axis, a distance of 0.71
  // and inside radius 1, while pixel 3 is already 1.5 away. That leaves a 2 x 2 block.
  for (int y : {4, 5})
    for (int x : {4, 5}) want[y * 10 + x] = 1;
  EXPECT_EQ(Mask(im), want);
  Image_free(&im);
  // Bresenham with both end points; widths 0 and 1 alike; clipped starts.
  for (float width : {1.0f, 0.0f, -3.0f}) {
    Image line = Black(4, 2);
    ASSERT_TRUE(Image_draw_line(&line, 0, 0, 3, 1, width, kWhite, 0.75f));
    // The exact line passes y = 1/3 at x = 1 and 2/3 at x = 2, so it moves to the second row
    // between them: (0,0), (1,0), (2,1), (3,1).
    EXPECT_EQ(Mask(line), (std::vector<int>{1, 1, 0, 0, 0, 0, 1, 1}));
    Image_free(&line);
  }
  Image clip = Black(4, 1);
  ASSERT_TRUE(Image_draw_line(&clip, -5, 0, 2, 0, 1.0f, kWhite, 0.75f));
  EXPECT_EQ(Mask(clip), (std::vector<int>{1, 1, 1, 0}));
  ASSERT_TRUE(Image_draw_rect(&clip, 0, 0, 0, 1, kWhite, 0.5f));
  // This rectangle spans x from -3 to 1, so clipping leaves pixels 0 and 1; pixel 2 keeps the
  // paint of the line before.
  ASSERT_TRUE(Image_draw_rect(&clip, -3, 0, 5, 1, kWhite, 0.75f));
  EXPECT_EQ(Mask(clip), (std::vector<int>{1, 1, 1, 0}));
  Image_free(&clip);
  // Ellipse with rx 0: the vertical segment (2, -1) .. (2, 5), clipped.
  Image e = Black(5, 5);
  ASSERT_TRUE(Image_draw_ellipse(&e, 2, 2, 0, 3, kWhite, 0.75f));
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(Mask(e)[y * 5 + x], x == 2 ? 1 : 0);
  Image_free(&e);
  // A collinear triangle draws nothing and succeeds.
  Image t = Black(5, 5);
  EXPECT_TRUE(Image_draw_triangle(&t, 0, 0, 2, 2, 4, 4, kWhite, 0.75f));
  EXPECT_EQ(Mask(t), std::vector<int>(25, 0));
  Image_free(&t);
}

TEST(ImageDraw, SquaresAndColourArrays) {
  Image im = Black(4, 4);
  // A side of 3 cannot sit evenly in 4 pixels: the square covers the first pixel and misses the
  // last. A side of 6 is clipped and fills the image.
  ASSERT_TRUE(Image_add_square(&im, 3, 3, kWhite, 0.75f));
  EXPECT_EQ(Mask(im)[0], 1);
  EXPECT_EQ(Mask(im)[15], 0);
  ASSERT_TRUE(Image_add_square(&im, 6, 6, kWhite, 0.75f));
  EXPECT_EQ(Mask(im), std::vector<int>(16, 1));
  // One colour, no alphas: alpha 1. Four colours, no alphas: alpha kept.
  float one = 0.3f;
  VectorArray single{1, {&one, 1, 1}, {&one, 1, 1}, {&one, 1, 1}};
  ASSERT_TRUE(Image_draw_rect_colors(&im, 0, 0, 2, 2, &single, nullptr));
  EXPECT_EQ(im.alpha.data[0], 1.0f);
  float c4[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  VectorArray four{4, {c4, 4, 4}, {c4, 4, 4}, {c4, 4, 4}};
  ASSERT_TRUE(Image_draw_rect_colors(&im, 2, 2, 2, 2, &four, nullptr));
  // Colours run row by row through the rectangle, not the image. Pixel (3, 2) is the second one of
  // the rectangle at (2, 2), so it takes the second colour, 0.2; its alpha is still that of the
  // large square.
  EXPECT_EQ(im.rgb.x.data[2 * 4 + 3], 0.2f);
  EXPECT_EQ(im.alpha.data[2 * 4 + 3], 0.75f);
  float c3[3] = {0, 0, 0};
  VectorArray three{3, {c3, 3, 3}, {c3, 3, 3}, {c3, 3, 3}};
  // The rectangle has 4 pixels, so 3 colours match neither permitted length.
  EXPECT_FALSE(Image_draw_rect_colors(&im, 0, 0, 2, 2, &three, nullptr));
  EXPECT_STREQ(Image_last_error(), "Image_draw_rect_colors: colors length must be 1 or rect area");
  Image_free(&im);
}

TEST(ImageDraw, FillColorsWritesColoursBeforeRefusingAlphas) {
  Image im = Black(2, 2);
  float one = 0.6f, bad[3] = {0, 0, 0};
  VectorArray c{1, {&one, 1, 1}, {&one, 1, 1}, {&one, 1, 1}};
  FloatArray a{bad, 3, 3};
  // One colour is valid, but 3 alphas fit neither 1 nor the 4 pixels. The call fails without
  // undoing the colours: the last pixel already holds 0.6, and its alpha is still 0.
  EXPECT_FALSE(Image_fill_colors(&im, &c, &a));
  EXPECT_STREQ(Image_last_error(), "Image_fill_colors: alpha length must be 1 or width*height");
  EXPECT_EQ(im.rgb.y.data[3], 0.6f);
  EXPECT_EQ(im.alpha.data[3], 0.0f);
  Image_free(&im);
}

TEST(ImageDraw, PolygonColoursFollowTheBoundsBox) {
  float px[3] = {0.5f, 3.2f, 3.2f}, py[3] = {0.5f, 0.5f, 2.0f};
  Vector2Array pts{3, {px, 3, 3}, {py, 3, 3}};
  int32_t x0, y0, x1, y1;
  ASSERT_TRUE(Image_polygon_bounds(&pts, &x0, &y0, &x1, &y1));
  // The lower bounds round down and the upper ones round up and are exclusive: 0.5 to 3.2 gives 0
  // to 4, and 0.5 to 2.0 gives 0 to 2. The box is 4 x 2, so 8 colours are accepted below and 6 are
  // not, however few pixels the triangle itself covers.
  EXPECT_EQ(x0, 0);
  EXPECT_EQ(y0, 0);
  EXPECT_EQ(x1, 4);
  EXPECT_EQ(y1, 2);
  Image im = Black(6, 4);
  std::vector<float> c8(8, 0.5f), c6(6, 0.5f);
  VectorArray eight{8, {c8.data(), 8, 8}, {c8.data(), 8, 8}, {c8.data(), 8, 8}};
  VectorArray six{6, {c6.data(), 6, 6}, {c6.data(), 6, 6}, {c6.data(), 6, 6}};
  EXPECT_TRUE(Image_draw_polygon_colors(&im, &pts, &eight, nullptr));
  EXPECT_FALSE(Image_draw_polygon_colors(&im, &pts, &six, nullptr));
  EXPECT_STREQ(Image_last_error(), "Image_draw_polygon_colors: colors length must be 1 or polygon bounds area");
  float two_x[2] = {0, 1}, two_y[2] = {0, 1};
  Vector2Array two{2, {two_x, 2, 2}, {two_y, 2, 2}};
  EXPECT_FALSE(Image_draw_polygon(&im, &two, kWhite, 1.0f));
  EXPECT_STREQ(Image_last_error(), "Image_draw_polygon: polygon needs at least 3 points");
  Image_free(&im);
}

// Radii near 2^32 (a negative radius through an export), centres at the i32
// limits and widths beyond any integer: each draws the clipped shape, here
// the whole image or nothing, with the sanitizer build watching for
// overflow.
TEST(ImageDraw, HostileSizesOnlyClip) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<int(Image*)> draw;
    int covered;  // pixels expected: 0 or all 48
  };
  // The image is 8 x 6. The ellipse with ry 0 collapses to the single row y = 2 and paints 8
  // pixels. The far miss ends at -2147483648 + 2147483647 = -1, one short of the image. Of the two
  // huge outlines, the one of thickness 3e9 still has the image inside its hole, while 1e10 closes
  // it. An infinite thickness covers everything and NaN nothing.
  const Case cases[] = {
      {"circle_huge_radius", [](Image* im) { return Image_draw_circle(im, 3, 3, 0xfffffff0u, kWhite, 0.75f); }, 48},
      {"circle_far_centre", [](Image* im) { return Image_draw_circle(im, INT32_MAX, INT32_MIN, 0xffffffffu, kWhite, 0.75f); }, 48},
      {"circle_outline_huge", [](Image* im) { return Image_draw_circle_outline(im, 3, 3, 0xffffffffu, 3e9f, kWhite, 0.75f); }, 0},
      {"circle_outline_solid", [](Image* im) { return Image_draw_circle_outline(im, 3, 3, 0xffffffffu, 1e10f, kWhite, 0.75f); }, 48},
      {"circle_far_miss", [](Image* im) { return Image_draw_circle(im, INT32_MIN, INT32_MIN, 0x7fffffffu, kWhite, 0.75f); }, 0},
      {"circle_outline_inf", [inf](Image* im) { return Image_draw_circle_outline(im, 3, 3, 2, inf, kWhite, 0.75f); }, 48},
      {"circle_outline_nan", [nan](Image* im) { return Image_draw_circle_outline(im, 3, 3, 2, nan, kWhite, 0.75f); }, 0},
      {"ellipse_huge", [](Image* im) { return Image_draw_ellipse(im, INT32_MIN, INT32_MAX, 0xffffffffu, 0xffffffffu, kWhite, 0.75f); }, 48},
      {"ellipse_line_huge", [](Image* im) { return Image_draw_ellipse(im, INT32_MAX, 2, 0xffffffffu, 0, kWhite, 0.75f); }, 8},
      {"ellipse_outline_far", [](Image* im) { return Image_draw_ellipse_outline(im, INT32_MIN, INT32_MIN, 5, 5, 2e10f, kWhite, 0.75f); }, 48},
      {"rect_far", [](Image* im) { return Image_draw_rect(im, INT32_MAX, INT32_MAX, 0xffffffffu, 0xffffffffu, kWhite, 0.75f); }, 0},
      {"rect_all", [](Image* im) { return Image_draw_rect(im, INT32_MIN, INT32_MIN, 0xffffffffu, 0xffffffffu, kWhite, 0.75f); }, 48},
      {"square_huge", [](Image* im) { return Image_add_square(im, 0xffffffffu, 0xffffffffu, kWhite, 0.75f); }, 48},
      {"line_wide", [](Image* im) { return Image_draw_line(im, INT32_MIN, 0, INT32_MAX, 0, 1e12f, kWhite, 0.75f); }, 48},
      {"line_inf", [inf](Image* im) { return Image_draw_line(im, 0, 0, 5, 5, inf, kWhite, 0.75f); }, 48},
      {"triangle_far", [](Image* im) { return Image_draw_triangle(im, -1e15f, -1e15f, 1e15f, -1e15f, 0.0f, 1e15f, kWhite, 0.75f); }, 48},
      {"triangle_nan", [nan](Image* im) { return Image_draw_triangle(im, nan, 0, 5, 0, 0, 5, kWhite, 0.75f); }, 0},
      {"polygon_far", [](Image* im) {
         // Coordinates of 1e20 are beyond even a 64-bit integer, and converting such a float
         // directly is undefined behaviour, so they have to be clipped while still floating point.
         float x[4] = {-1e20f, 1e20f, 1e20f, -1e20f}, y[4] = {-1e20f, -1e20f, 1e20f, 1e20f};
         Vector2Array p{4, {x, 4, 4}, {y, 4, 4}};
         return Image_draw_polygon(im, &p, kWhite, 0.75f);
       }, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Image im = Black(8, 6);
    // Drawing nothing is still a success; the amount painted is judged only by the count below.
    EXPECT_EQ(c.draw(&im), 1);
    int covered = 0;
    for (int m : Mask(im)) covered += m;
    EXPECT_EQ(covered, c.covered);
    Image_free(&im);
  }
}

}  // namespace
}  // namespace brim
