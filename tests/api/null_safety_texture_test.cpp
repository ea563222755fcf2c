// NULL handles, buffers and paths to the texture exports: neutral results,
// no crash. A live texture with NULL arrays or outputs gives the same.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Three kinds of row share this table: calls on a null texture, calls on a small live texture with
// null arrays, outputs or paths, and creation with sizes that are not positive. The fixture's test
// body runs each lambda and compares its number with the row's last field. That field is 0 except
// for Vevuvez_Texture_is_empty, where a null texture has to count as empty and give 1. Rows that
// make a texture reduce the result to a number first and release the texture before returning. The
// last row turns a pointer test into a number, so 0 there means the pointer was not null.
const NullSafetyRow kTextureRows[] = {
    {"Vevuvez_Texture_load", [] { return NullSafety_value(Vevuvez_Texture_load(nullptr)); }, 0},
    {"Vevuvez_Texture_load_ex", [] { return NullSafety_value(Vevuvez_Texture_load_ex(nullptr, 8)); }, 0},
    {"Vevuvez_Texture_from_rgba8", [] { return NullSafety_value(Vevuvez_Texture_from_rgba8(4, 4, nullptr)); }, 0},
    {"Vevuvez_Texture_from_bgra8", [] { return NullSafety_value(Vevuvez_Texture_from_bgra8(4, 4, nullptr)); }, 0},
    {"Vevuvez_Texture_from_alpha8", [] { return NullSafety_value(Vevuvez_Texture_from_alpha8(4, 4, nullptr)); }, 0},
    {"Vevuvez_Texture_pack_channels",
     [] {
       // Every plane may be NULL: the texture is black and opaque.
       Texture* t = Vevuvez_Texture_pack_channels(2, 2, nullptr, nullptr, nullptr, nullptr);
       // Folds two checks into one number that is 0 when both hold: a width of 2 gives 2 - 2 = 0,
       // and an alpha of 1 cancels against the same conversion of 1.0f. Converting both sides with
       // NullSafety_value means the row need not know how a float is mapped to an integer. The
       // conditional binds last, so a null texture skips the whole sum and gives 1, which fails
       // the row instead of passing as a neutral 0.
       const int64_t r = t ? Vevuvez_Texture_width(t) - 2 + NullSafety_value(Vevuvez_Texture_get_alpha(t, 1, 1)) -
                                 NullSafety_value(1.0f)
                           : 1;
       // This has to follow the sum above, which still reads the texture. When creation failed, t
       // is null here, the same argument that the Vevuvez_release_texture row passes.
       Vevuvez_release_texture(t);
       return r;
     },
     0},
    {"Vevuvez_Texture_copy", [] { return NullSafety_value(Vevuvez_Texture_copy(nullptr)); }, 0},
    {"Vevuvez_Texture_resample", [] { return NullSafety_value(Vevuvez_Texture_resample(nullptr, 4, 4, 1)); }, 0},
    {"Vevuvez_release_texture", [] {
       // There is no result to compare, so the row passes as long as this call returns.
       Vevuvez_release_texture(nullptr);
       // The braces give the lambda an int64_t return type, as in the other rows; a bare 0 would
       // make it int.
       return int64_t{0};
     },
     0},
    {"Vevuvez_Texture_width", [] { return NullSafety_value(Vevuvez_Texture_width(nullptr)); }, 0},
    {"Vevuvez_Texture_height", [] { return NullSafety_value(Vevuvez_Texture_height(nullptr)); }, 0},
    {"Vevuvez_Texture_is_empty", [] { return NullSafety_value(Vevuvez_Texture_is_empty(nullptr)); }, 1},
    {"Vevuvez_Texture_resident_channel_mask", [] { return NullSafety_value(Vevuvez_Texture_resident_channel_mask(nullptr)); }, 0},
    {"Vevuvez_Texture_get_alpha", [] { return NullSafety_value(Vevuvez_Texture_get_alpha(nullptr, 0, 0)); }, 0},
    {"Vevuvez_Texture_get_rgb", [] { return NullSafety_value(Vevuvez_Texture_get_rgb(nullptr, 0, 0, nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Texture_get_channel", [] { return NullSafety_value(Vevuvez_Texture_get_channel(nullptr, 0)); }, 0},
    {"Vevuvez_Texture_sample_channel_uv", [] { return NullSafety_value(Vevuvez_Texture_sample_channel_uv(nullptr, nullptr, 0, 1, 1, 1, 0)); }, 0},
    {"Vevuvez_Texture_native", [] { return NullSafety_value(Vevuvez_Texture_native(nullptr)); }, 0},
    {"Vevuvez_Texture_fill", [] { return NullSafety_value(Vevuvez_Texture_fill(nullptr, 1, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_fill_rgb", [] { return NullSafety_value(Vevuvez_Texture_fill_rgb(nullptr, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_fill_alpha", [] { return NullSafety_value(Vevuvez_Texture_fill_alpha(nullptr, 1)); }, 0},
    {"Vevuvez_Texture_fill_colors", [] { return NullSafety_value(Vevuvez_Texture_fill_colors(nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Texture_draw_rect", [] { return NullSafety_value(Vevuvez_Texture_draw_rect(nullptr, 0, 0, 2, 2, 1, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_draw_rect_colors", [] { return NullSafety_value(Vevuvez_Texture_draw_rect_colors(nullptr, 0, 0, 2, 2, nullptr, nullptr)); }, 0},
    {"Vevuvez_Texture_add_square", [] { return NullSafety_value(Vevuvez_Texture_add_square(nullptr, 2, 2, 1, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_add_square_colors", [] { return NullSafety_value(Vevuvez_Texture_add_square_colors(nullptr, 2, 2, nullptr, nullptr)); }, 0},
    {"Vevuvez_Texture_draw_circle", [] { return NullSafety_value(Vevuvez_Texture_draw_circle(nullptr, 1, 1, 1, 1, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_draw_circle_outline", [] { return NullSafety_value(Vevuvez_Texture_draw_circle_outline(nullptr, 1, 1, 1, 1, 1, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_draw_ellipse", [] { return NullSafety_value(Vevuvez_Texture_draw_ellipse(nullptr, 1, 1, 1, 1, 1, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_draw_ellipse_outline", [] { return NullSafety_value(Vevuvez_Texture_draw_ellipse_outline(nullptr, 1, 1, 1, 1, 1, 1, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_draw_line", [] { return NullSafety_value(Vevuvez_Texture_draw_line(nullptr, 0, 0, 1, 1, 1, 1, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_draw_triangle", [] { return NullSafety_value(Vevuvez_Texture_draw_triangle(nullptr, 0, 0, 1, 0, 0, 1, 1, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_draw_polygon", [] { return NullSafety_value(Vevuvez_Texture_draw_polygon(nullptr, nullptr, 1, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_draw_polygon_colors", [] { return NullSafety_value(Vevuvez_Texture_draw_polygon_colors(nullptr, nullptr, nullptr, nullptr)); }, 0},
    {"Vevuvez_Texture_set_rgb", [] { return NullSafety_value(Vevuvez_Texture_set_rgb(nullptr, 0, 0, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_set_rgba", [] { return NullSafety_value(Vevuvez_Texture_set_rgba(nullptr, 0, 0, 1, 1, 1, 1)); }, 0},
    {"Vevuvez_Texture_set_alpha", [] { return NullSafety_value(Vevuvez_Texture_set_alpha(nullptr, 0, 0, 1)); }, 0},
    {"Vevuvez_Texture_set_channel", [] { return NullSafety_value(Vevuvez_Texture_set_channel(nullptr, 0, nullptr)); }, 0},
    {"Vevuvez_Texture_linear_to_srgb", [] { return NullSafety_value(Vevuvez_Texture_linear_to_srgb(nullptr)); }, 0},
    {"Vevuvez_Texture_srgb_to_linear", [] { return NullSafety_value(Vevuvez_Texture_srgb_to_linear(nullptr)); }, 0},
    {"Vevuvez_Texture_resize", [] { return NullSafety_value(Vevuvez_Texture_resize(nullptr, 2, 2, 0, 0, 0, 1)); }, 0},
    {"Vevuvez_Texture_save", [] { return NullSafety_value(Vevuvez_Texture_save(nullptr, nullptr, 8, 90)); }, 0},
    {"Vevuvez_Texture_save_png", [] { return NullSafety_value(Vevuvez_Texture_save_png(nullptr, nullptr)); }, 0},
    {"Vevuvez_Texture_save_jpg", [] { return NullSafety_value(Vevuvez_Texture_save_jpg(nullptr, nullptr, 90)); }, 0},
    {"Vevuvez_Texture_save_hdr", [] { return NullSafety_value(Vevuvez_Texture_save_hdr(nullptr, nullptr)); }, 0},
    {"Vevuvez_Texture_save_ico", [] { return NullSafety_value(Vevuvez_Texture_save_ico(nullptr, nullptr)); }, 0},
    {"Vevuvez_Texture_get_rgb_null_outputs",
     [] {
       Texture* t = Vevuvez_Texture_create(2, 2);
       // The handle is live here, so the three null outputs are what the call has to cope with;
       // the earlier get_rgb row has a null handle as well. The result converts to int64_t
       // directly, without NullSafety_value.
       const int64_t r = Vevuvez_Texture_get_rgb(t, 0, 0, nullptr, nullptr, nullptr);
       Vevuvez_release_texture(t);
       return r;
     },
     0},
    {"Vevuvez_Texture_sample_channel_uv_null_uvs",
     [] {
       Texture* t = Vevuvez_Texture_create(2, 2);
       // Only the UV argument is null in this call. The result is turned into a number before the
       // texture is released, so r holds nothing that depends on t.
       const int64_t r = NullSafety_value(Vevuvez_Texture_sample_channel_uv(t, nullptr, 0, 1, 1, 1, 0));
       Vevuvez_release_texture(t);
       return r;
     },
     0},
    {"Vevuvez_Texture_draw_polygon_colors_null_arrays",
     [] {
       Texture* t = Vevuvez_Texture_create(2, 2);
       // Five calls share one texture and their results are added, so the row gives 0 when all of
       // them return 0. If one returned 1 and the rest 0, the sum would be 1 and the row would
       // fail, though the message would name the row and not the call. C++ does not fix the order
       // in which the operands of + are evaluated, so no call here may depend on another having
       // run first.
       const int64_t r = Vevuvez_Texture_draw_polygon_colors(t, nullptr, nullptr, nullptr) +
                         Vevuvez_Texture_draw_rect_colors(t, 0, 0, 1, 1, nullptr, nullptr) +
                         Vevuvez_Texture_add_square_colors(t, 1, 1, nullptr, nullptr) +
                         Vevuvez_Texture_set_channel(t, 0, nullptr) + Vevuvez_Texture_draw_polygon(t, nullptr, 1, 1, 1, 1);
       Vevuvez_release_texture(t);
       return r;
     },
     0},
    {"Vevuvez_Texture_save_null_path",
     [] {
       Texture* t = Vevuvez_Texture_create(2, 2);
       // The five save functions are summed in the same way, and each is expected to report 0.
       // Vevuvez_Texture_save takes the format-independent route with two extra numbers, while the
       // others are the per-format calls, so a new saver needs its own term here.
       const int64_t r = Vevuvez_Texture_save(t, nullptr, 8, 90) + Vevuvez_Texture_save_png(t, "") +
                         Vevuvez_Texture_save_jpg(t, nullptr, 90) + Vevuvez_Texture_save_hdr(t, nullptr) +
                         Vevuvez_Texture_save_ico(t, nullptr);
       Vevuvez_release_texture(t);
       return r;
     },
     0},
    {"Vevuvez_Texture_create_zero_or_negative",
     [] {
       // Covers a zero width, a negative width and, through the channel packer, a negative height.
       // Each call is expected to return a null texture, which converts to 0, so the three add up
       // to 0 and there is nothing to release. A texture returned for any of these sizes would
       // normally show up as a non-zero sum.
       return NullSafety_value(Vevuvez_Texture_create(0, 4)) + NullSafety_value(Vevuvez_Texture_create(-3, 4)) +
              NullSafety_value(Vevuvez_Texture_pack_channels(4, -1, nullptr, nullptr, nullptr, nullptr));
     },
     0},
    {"Dideder_Aradedu_rizo_vizad_never_null", [] { return int64_t{Dideder_Aradedu_rizo_vizad() == nullptr}; }, 0},
};

// The test body itself is defined once with TEST_P in another source file; GoogleTest joins it to
// these rows when both are linked into the same program.
INSTANTIATE_TEST_SUITE_P(Texture, NullSafety, ::testing::ValuesIn(kTextureRows), NullSafetyName);

}  // namespace
