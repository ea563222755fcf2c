// The Python face of pyzw_backend: the module entry, its three functions,
// the exit hook and the submodules tagging, analytics and store. Argument
// conversion, lock handling and exception translation are pybind11's; the
// behaviour lives behind pyzw_backend.h.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <stdexcept>

#include "pyzw_backend.h"

namespace py = pybind11;
using namespace pyzw_backend;

namespace {

using released = py::call_guard<py::gil_scoped_release>;
using Args = StoreAssetDownloadArgs;

// Records arrive by pointer so that None converts and the call then fails
// with RuntimeError, not as a mismatch of the signature.
const Args& record(const Args* args) {
  if (!args) throw std::runtime_error("StoreAssetDownloadArgs expected, got None");
  return *args;
}

void bind_tagging(py::module_& tagging) {
  py::class_<Result>(tagging, "Result")
      .def_property_readonly("success", [](const Result& r) { return r.success; })
      .def_property_readonly("errorMessage", [](const Result& r) { return r.errorMessage; })
      .def_property_readonly("outcome", [](const Result& r) { return r.outcome; })
      .def("__bool__", [](const Result& r) { return r.success; });
  tagging.def("check_openai_is_reachable", &Tagging_check_openai_is_reachable);
  tagging.def("tag_assets_from_image", &Tagging_tag_assets_from_image, released());
  tagging.def("get_openai_proxy", &Tagging_get_openai_proxy);
  tagging.def("set_openai_proxy", &Tagging_set_openai_proxy);
}

void bind_analytics(py::module_& analytics) {
  analytics.def("upload", &Analytics_upload, py::arg("json_objects_list"));
  analytics.def("was_error", &Analytics_was_error);
  analytics.def("get_last_error_msg", &Analytics_get_last_error_msg);
  analytics.def("register_qa", &Analytics_register_qa, released());
  analytics.def("register_qa_rate", &Analytics_register_qa_rate, released());
  analytics.def("register_qa_with_rating", &Analytics_register_qa_with_rating, released());
}

void bind_store(py::module_& store) {
  py::class_<StoreAssetDownloadArgs>(store, "StoreAssetDownloadArgs")
      .def(py::init<>())
      .def_readwrite("email", &StoreAssetDownloadArgs::email)
      .def_readwrite("provider_id", &StoreAssetDownloadArgs::provider_id)
      .def_readwrite("pack_id", &StoreAssetDownloadArgs::pack_id)
      .def_readwrite("asset_id", &StoreAssetDownloadArgs::asset_id)
      .def_readwrite("price_id", &StoreAssetDownloadArgs::price_id)
      .def_readwrite("output_file_name", &StoreAssetDownloadArgs::output_file_name)
      .def_readwrite("cloud_relative_path", &StoreAssetDownloadArgs::cloud_relative_path)
      .def("__repr__", &StoreAssetDownloadArgs_repr);
  store.def(
      "start_downloading_asset_files",
      [](const Args* args, const ProgressCallback& on_progress, const TextCallback& on_error,
         const TextCallback& on_status, const CompleteCallback& on_complete) {
        Store_start_downloading_asset_files(record(args), on_progress, on_error, on_status, on_complete);
      },
      py::arg("args"),
            py::arg("progress_callback"), py::arg("error_callback"), py::arg("status_change_callback"),
            py::arg("complete_callback"), released());
  store.def(
      "start_downloading_asset_files_non_blocking",
      [](const Args* args) { return Store_start_downloading_asset_files_non_blocking(record(args)); },
      py::arg("args"), released());
  store.def("cancel_download", &Store_cancel_download, py::arg("download_id"));
  store.def("is_downloading_id", &Store_is_downloading_id, py::arg("download_id"));
  store.def(
      "is_downloading_args", [](const Args* args) { return Store_is_downloading_args(record(args)); },
      py::arg("download_id"));
  store.def("cancel_all_downloads", &Store_cancel_all_downloads);
  store.def("cancel_all_downloads_and_wait", &Store_cancel_all_downloads_and_wait);
  store.def("cancel_download_and_wait", &Store_cancel_download_and_wait, py::arg("download_id"));
  store.def("num_active_downloads", &Store_num_active_downloads);
  store.def("get_download_percentage", &Store_get_download_percentage, py::arg("download_id"));
  store.def("get_download_status", &Store_get_download_status, py::arg("download_id"));
  store.def("get_active_downloads", &Store_get_active_downloads);
  store.def("has_error", &Store_has_error, py::arg("download_id"));
  store.def("get_error", &Store_get_error, py::arg("download_id"));
}

}  // namespace

PYBIND11_MODULE(pyzw_backend, m) {
  m.def("initialize", &Backend_initialize);
  m.def("shutdown", &Backend_shutdown, released());
  m.def("is_initialized", &Backend_is_initialized);
  // Its own callable, so that rebinding the module's shutdown cannot skip it.
  py::module_::import("atexit").attr("register")(py::cpp_function([] {
    py::gil_scoped_release unlocked;
    Backend_shutdown();
  }));
  py::module_ tagging = m.def_submodule("tagging");
  bind_tagging(tagging);
  py::module_ analytics = m.def_submodule("analytics", "analytics uploader");
  bind_analytics(analytics);
  py::module_ store = m.def_submodule("store", "store management");
  bind_store(store);
}
