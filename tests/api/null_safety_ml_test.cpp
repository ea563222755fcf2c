// NULL pointers to the tensor kernels: every export returns at once with its
// neutral result (nothing, 0, NULL, or status 1 for the file functions and
// the runner) and does not crash. Sizes are positive so that only the
// pointers can stop the call.
#include "api/null_safety.h"
#include "api/shapeforge.h"

namespace {

// Calls the tensor kernel exports listed here with NULL for their pointers and checks the value
// that comes back. A row holds a test name, a lambda that makes the call, and the expected result;
// the suite instantiation hands the rows to the shared NullSafety test. Exports that return
// something pass it through NullSafety_value, so that statuses, counts, pointers and losses can be
// compared with the row's number. The separate test at the end covers what the table can't: with
// real output buffers and a missing input, the buffers must keep their contents.
const NullSafetyRow kTensorKernelRows[] = {
    {"DuradazAD_gemm", [] {
       // A void export has no result to compare, so the lambda gives a literal 0 that matches the
       // expected 0. Such a row can fail only inside the call, by crashing or not coming back, and
       // it says nothing about memory that was written.
       DuradazAD_gemm(nullptr, 1, 1, nullptr, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_gemm_nt", [] {
       DuradazAD_gemm_nt(nullptr, 1, 1, nullptr, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_gemm_tn", [] {
       DuradazAD_gemm_tn(nullptr, 1, 1, nullptr, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_gemv", [] {
       DuradazAD_gemv(nullptr, 1, 1, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_addmm", [] {
       DuradazAD_addmm(nullptr, nullptr, nullptr, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_addmm_bwd", [] {
       // Inputs and outputs are NULL together, so the row shows that the call as a whole stops,
       // not that each pointer is checked. To cover a single pointer, pass real buffers for the
       // others, as the gemm call in OutputsStayUntouched does.
       DuradazAD_addmm_bwd(nullptr, nullptr, nullptr, 1, 1, 1, nullptr, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_conv2d", [] {
       DuradazAD_conv2d(nullptr, nullptr, nullptr, 1, 1, 1, 1, 1, 1, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_conv2d_bwd", [] {
       DuradazAD_conv2d_bwd(nullptr, nullptr, nullptr, 1, 1, 1, 1, 1, 1, 1, 1, 1, nullptr, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_conv3d", [] {
       // Arguments are matched by position alone. A nullptr doesn't convert to an integer, so a
       // pointer parameter that moves breaks the build, while integers that swap places still
       // compile and change nothing here because they are all 1.
       DuradazAD_conv3d(nullptr, nullptr, nullptr, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_conv3d_bwd", [] {
       DuradazAD_conv3d_bwd(nullptr, nullptr, nullptr, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, nullptr, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_fuse_conv_bn", [] {
       DuradazAD_fuse_conv_bn(nullptr, nullptr, 1, 1, 1, 1, nullptr, nullptr, nullptr, nullptr, 1.0f);
       return int64_t{0};
     }, 0},
    {"DuradazAD_concat_chan", [] {
       DuradazAD_concat_chan(nullptr, 1, nullptr, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_max_pool2d", [] {
       DuradazAD_max_pool2d(nullptr, 1, 1, 1, 1, 1, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_max_pool2d_bwd", [] {
       DuradazAD_max_pool2d_bwd(nullptr, nullptr, 1, 1, 1, 1, 1, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_space_to_depth", [] {
       DuradazAD_space_to_depth(nullptr, 1, 1, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_upsample2x_nearest", [] {
       DuradazAD_upsample2x_nearest(nullptr, 1, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_upsample2x_nearest_bwd", [] {
       DuradazAD_upsample2x_nearest_bwd(nullptr, 1, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_nchw_from_u8", [] {
       DuradazAD_nchw_from_u8(nullptr, 1, 1, 1, 1, 1.0f, nullptr, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_letterbox_u8", [] {
       DuradazAD_letterbox_u8(nullptr, 1, 1, 1, nullptr, 1, 1, 1, nullptr, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_softmax", [] {
       DuradazAD_softmax(nullptr, 1, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_softmax_bwd", [] {
       DuradazAD_softmax_bwd(nullptr, nullptr, nullptr, 1, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_sdpa", [] {
       DuradazAD_sdpa(nullptr, nullptr, nullptr, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_sdpa_bwd", [] {
       DuradazAD_sdpa_bwd(nullptr, nullptr, nullptr, nullptr, 1, 1, 1, nullptr, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_sdpa_ex", [] {
       DuradazAD_sdpa_ex(nullptr, nullptr, nullptr, 1, 1, 1, 1, nullptr, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_sdpa_ex_bwd", [] {
       DuradazAD_sdpa_ex_bwd(nullptr, nullptr, nullptr, nullptr, 1, 1, 1, 1, nullptr, 1, nullptr, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_rope", [] {
       DuradazAD_rope(nullptr, 1, 1, 1, 1.0f);
       return int64_t{0};
     }, 0},
    {"DuradazAD_rope_bwd", [] {
       DuradazAD_rope_bwd(nullptr, nullptr, 1, 1, 1, 1.0f, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_run", [] { return NullSafety_value(DuradazAD_run(nullptr, 1, nullptr, 1, nullptr, 1)); }, 1},
    {"DuradazAD_weights_save", [] { return NullSafety_value(DuradazAD_weights_save(nullptr, nullptr, 1)); }, 1},
    {"DuradazAD_pack_save", [] { return NullSafety_value(DuradazAD_pack_save(nullptr, nullptr, 1)); }, 1},
    {"DuradazAD_weights_load", [] { return NullSafety_value(DuradazAD_weights_load(nullptr, nullptr, 1, nullptr)); }, 1},
    {"DuradazAD_pack_load", [] { return NullSafety_value(DuradazAD_pack_load(nullptr, nullptr)); }, 1},
    {"DuradazAD_pack_count", [] { return NullSafety_value(DuradazAD_pack_count(nullptr)); }, 0},
    {"DuradazAD_pack_data", [] { return NullSafety_value(DuradazAD_pack_data(nullptr)); }, 0},
    {"DuradazAD_pack_free", [] {
       // Freeing a NULL handle has to do nothing, as free(NULL) does in C. A caller can rely on
       // this after a failed load only if the handle was NULL before, since a load refused for a
       // NULL path leaves the handle unchanged.
       DuradazAD_pack_free(nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_add", [] {
       // With a count of 0 an elementwise loop would touch nothing, and the row would pass even if
       // the pointers were never checked. With a count of 1 a kernel that skips the check goes on
       // to use address 0.
       DuradazAD_add(nullptr, nullptr, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_add_bwd", [] {
       DuradazAD_add_bwd(nullptr, nullptr, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_mul", [] {
       DuradazAD_mul(nullptr, nullptr, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_mul_bwd", [] {
       DuradazAD_mul_bwd(nullptr, nullptr, nullptr, nullptr, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_scale", [] {
       DuradazAD_scale(nullptr, 1, 1.0f);
       return int64_t{0};
     }, 0},
    {"DuradazAD_relu", [] {
       DuradazAD_relu(nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_relu_bwd", [] {
       DuradazAD_relu_bwd(nullptr, nullptr, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_gelu", [] {
       DuradazAD_gelu(nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_gelu_bwd", [] {
       DuradazAD_gelu_bwd(nullptr, nullptr, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_silu", [] {
       DuradazAD_silu(nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_silu_bwd", [] {
       DuradazAD_silu_bwd(nullptr, nullptr, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_sigmoid", [] {
       DuradazAD_sigmoid(nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_sigmoid_bwd", [] {
       DuradazAD_sigmoid_bwd(nullptr, nullptr, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_tanh", [] {
       DuradazAD_tanh(nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_tanh_bwd", [] {
       DuradazAD_tanh_bwd(nullptr, nullptr, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_dropout", [] {
       DuradazAD_dropout(nullptr, nullptr, 1, 1.0f, 1u);
       return int64_t{0};
     }, 0},
    {"DuradazAD_dropout_bwd", [] {
       DuradazAD_dropout_bwd(nullptr, nullptr, 1, 1.0f, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_layer_norm", [] {
       DuradazAD_layer_norm(nullptr, 1, 1, nullptr, nullptr, 1.0f);
       return int64_t{0};
     }, 0},
    {"DuradazAD_layer_norm_bwd", [] {
       DuradazAD_layer_norm_bwd(nullptr, nullptr, 1, 1, nullptr, 1.0f, nullptr, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_rms_norm", [] {
       DuradazAD_rms_norm(nullptr, 1, 1, nullptr, 1.0f);
       return int64_t{0};
     }, 0},
    {"DuradazAD_rms_norm_bwd", [] {
       DuradazAD_rms_norm_bwd(nullptr, nullptr, 1, 1, nullptr, 1.0f, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_group_norm", [] {
       DuradazAD_group_norm(nullptr, 1, 1, 1, 1, nullptr, nullptr, 1.0f);
       return int64_t{0};
     }, 0},
    {"DuradazAD_group_norm_bwd", [] {
       DuradazAD_group_norm_bwd(nullptr, nullptr, 1, 1, 1, 1, nullptr, 1.0f, nullptr, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_l2_normalize", [] {
       DuradazAD_l2_normalize(nullptr, 1, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_log_softmax", [] {
       DuradazAD_log_softmax(nullptr, 1, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_log_softmax_bwd", [] {
       DuradazAD_log_softmax_bwd(nullptr, nullptr, nullptr, 1, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_cross_entropy", [] { return NullSafety_value(DuradazAD_cross_entropy(nullptr, nullptr, 1, 1)); }, 0},
    {"DuradazAD_cross_entropy_bwd", [] {
       // The loss itself returns a number, so its row compares a real result with 0. The backward
       // form returns nothing, and its 0 comes from the lambda.
       DuradazAD_cross_entropy_bwd(nullptr, nullptr, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_mse", [] { return NullSafety_value(DuradazAD_mse(nullptr, nullptr, 1)); }, 0},
    {"DuradazAD_mse_bwd", [] {
       DuradazAD_mse_bwd(nullptr, nullptr, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_l1", [] { return NullSafety_value(DuradazAD_l1(nullptr, nullptr, 1)); }, 0},
    {"DuradazAD_l1_bwd", [] {
       DuradazAD_l1_bwd(nullptr, nullptr, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_chamfer", [] { return NullSafety_value(DuradazAD_chamfer(nullptr, nullptr, 1, 1, 1)); }, 0},
    {"DuradazAD_chamfer_bwd", [] {
       DuradazAD_chamfer_bwd(nullptr, nullptr, 1, 1, 1, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_knn", [] {
       DuradazAD_knn(nullptr, nullptr, 1, 1, 1, 1, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_ball_query", [] {
       DuradazAD_ball_query(nullptr, nullptr, 1, 1, 1, 1.0f, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_fps", [] {
       DuradazAD_fps(nullptr, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_group_gather", [] {
       DuradazAD_group_gather(nullptr, 1, 1, 1, nullptr, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_group_gather_bwd", [] {
       DuradazAD_group_gather_bwd(nullptr, 1, 1, nullptr, 1, 1, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_group_max", [] {
       DuradazAD_group_max(nullptr, 1, 1, 1, 1, nullptr, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_group_max_bwd", [] {
       DuradazAD_group_max_bwd(nullptr, nullptr, 1, 1, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_gather_rows", [] {
       DuradazAD_gather_rows(nullptr, 1, nullptr, 1, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_gather_rows_bwd", [] {
       DuradazAD_gather_rows_bwd(nullptr, 1, nullptr, 1, nullptr, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_dot_rows", [] {
       DuradazAD_dot_rows(nullptr, nullptr, 1, 1, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_adam_step", [] {
       DuradazAD_adam_step(nullptr, nullptr, nullptr, nullptr, 1, 1.0f, 1.0f, 1.0f, 1.0f, 1);
       return int64_t{0};
     }, 0},
    {"DuradazAD_adamw_step", [] {
       DuradazAD_adamw_step(nullptr, nullptr, nullptr, nullptr, 1, 1.0f, 1.0f, 1.0f, 1.0f, 1, 1.0f);
       return int64_t{0};
     }, 0},
    {"DuradazAD_grad_clip_norm", [] { return NullSafety_value(DuradazAD_grad_clip_norm(nullptr, 1, 1.0f)); }, 0},
    {"DuradazAD_diffusion_xt", [] {
       DuradazAD_diffusion_xt(nullptr, nullptr, 1, 1.0f, nullptr);
       return int64_t{0};
     }, 0},
    {"DuradazAD_diffusion_xt_bwd", [] {
       DuradazAD_diffusion_xt_bwd(nullptr, 1, 1.0f, nullptr, nullptr);
       return int64_t{0};
     }, 0},
};

// GoogleTest makes one test per row and takes its name from NullSafetyName. It rejects two equal
// names in one instantiation and accepts only letters, digits and underscores, so keep the names
// in the table unique and plain.
INSTANTIATE_TEST_SUITE_P(ml_kernels, NullSafety, ::testing::ValuesIn(kTensorKernelRows), NullSafetyName);

// With real outputs and one NULL input, nothing is written either.
TEST(ml_kernels_NullInputs, OutputsStayUntouched) {
  // One array is the output of all the kernel calls before the check, so a failure tells that some
  // call wrote, but not which. Moving the check up between the calls narrows it down.
  float out[64];
  // The marker has to differ from 0: a kernel that cleared its output before looking at its inputs
  // would leave zeros, which a zeroed buffer could not show.
  for (float& v : out) v = 42.0f;
  const float in[64] = {};
  DuradazAD_gemm(nullptr, 2, 2, in, 2, out);
  DuradazAD_conv2d(in, nullptr, nullptr, 1, 1, 1, 2, 2, 1, 1, 1, 0, out);
  DuradazAD_max_pool2d(nullptr, 1, 1, 2, 2, 1, 1, 1, 0, out);
  // The NULL sits between two real inputs, so a check of just the first or the last of them would
  // miss it.
  DuradazAD_sdpa(in, nullptr, in, 1, 2, 2, out);
  // If the missing operand were taken as zeros, out[0] to out[3] would become 0 + 0 = 0 instead of
  // 42.
  DuradazAD_add(in, nullptr, out, 4);
  // Three outputs share the array at offsets 0, 8 and 16. With the sizes 1 and 4 they need at most
  // four floats each, so the ranges 0 to 3, 8 to 11 and 16 to 19 stay apart and inside the 64, and
  // one loop can check them all.
  DuradazAD_layer_norm_bwd(in, nullptr, 1, 4, nullptr, 0.0f, out, out + 8, out + 16);
  // The indices are 32-bit integers, as wide as a float, so the float array can serve as their
  // target. An index 0 written here would turn out[0] from 42.0f into 0.0f, which the loop below
  // notices. The last pointer is NULL too, but the missing second input has to stop the call
  // either way.
  DuradazAD_knn(in, nullptr, 1, 1, 1, 1, reinterpret_cast<int32_t*>(out), nullptr);
  DuradazAD_diffusion_xt(in, nullptr, 4, 0.5f, out);
  // Exact equality works for floats here, since 42 is representable and no arithmetic touches it.
  // All 64 elements are compared, so a write beyond the region a kernel would normally fill is
  // caught too, up to the end of the array.
  for (float v : out) EXPECT_EQ(v, 42.0f);
  // This is not a real pack. The cast only makes a recognisable non-NULL address for the handle,
  // which must never be dereferenced or given to DuradazAD_pack_free.
  VevuvezMLPack* pack = reinterpret_cast<VevuvezMLPack*>(out);
  // The slot for the handle is real and the path alone is NULL, unlike the table row where both
  // are missing, so the status 1 has to come from the check of the path.
  EXPECT_EQ(DuradazAD_pack_load(&pack, nullptr), 1);
  EXPECT_EQ(pack, reinterpret_cast<VevuvezMLPack*>(out));  // left as it is for a NULL path
}

}  // namespace
