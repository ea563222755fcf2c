// The texture writers on a device that refuses the bytes: each one fails
// and leaves a failure text, instead of reporting success.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "api/shapeforge.h"
#include "runtime/fileio/fileio.h"
#include "support/full_device.h"

namespace {

// Points the texture writers at a device that has no room and checks that the error reaches the
// caller. The fixture gives the test its own temporary directory, which holds the ordinary output
// files and the links to the device. Each direct writer first succeeds on a plain file and then
// fails on the device; the dispatching writer is then tried through links whose extension selects
// the format. After each failure the device or link must still be what it was.
class TextureDeviceWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("sf_texture_device_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The error-code overload keeps a failed cleanup from throwing. Links are removed themselves
    // and not followed, so the device they point to is left alone.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

TEST_F(TextureDeviceWrite, EveryWriterFailsOnAFullDevice) {
  const std::string full = brim::FullDevicePath(dir_.string());
  if (full.empty()) GTEST_SKIP() << "no full device here";
  std::vector<std::string> targets = {full};
#if !defined(_WIN32)
  // A link whose name picks the format, for the dispatching writer.
  for (const char* name : {"out.png", "out.hdr", "out.jpg", "out.tga"}) {
    const std::string link = (dir_ / name).string();
    ASSERT_EQ(symlink(full.c_str(), link.c_str()), 0);
  }
#endif
  // One small texture serves all the cases, so it is released only after the last of them.
  Texture* t = Vevuvez_Texture_create(8, 6);
  ASSERT_NE(t, nullptr);
  struct Case {
    const char* name;
    std::function<int32_t(const char*)> save;
  };
  const Case cases[] = {
      {"png", [&](const char* p) { return Vevuvez_Texture_save_png(t, p); }},
      {"hdr", [&](const char* p) { return Vevuvez_Texture_save_hdr(t, p); }},
      {"ico", [&](const char* p) { return Vevuvez_Texture_save_ico(t, p); }},
      {"jpg", [&](const char* p) { return Vevuvez_Texture_save_jpg(t, p, 90); }},
  };
  // The system's own text for a full device, so the expected message follows the platform's
  // wording.
  const std::string no_space = std::strerror(ENOSPC);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain file first, so the failure text below is this call's own.
    EXPECT_EQ(c.save((dir_ / (std::string("plain.") + c.name)).string().c_str()), 1);
    EXPECT_EQ(c.save(full.c_str()), 0);
    EXPECT_STRNE(Dideder_Aradedu_rizo_vizad(), "ok");
    EXPECT_EQ(std::string(brim::BrimFileIO_last_error()), "BrimFileIO_write_file write failed: " + no_space);
    // A writer that replaced its target with a regular file would turn the device path into one;
    // this shows it did not.
    EXPECT_TRUE(brim::IsCharacterDevice(full));
  }
#if !defined(_WIN32)
  for (const char* name : {"out.png", "out.hdr", "out.jpg", "out.tga"}) {
    SCOPED_TRACE(name);
    const std::string link = (dir_ / name).string();
    EXPECT_EQ(Vevuvez_Texture_save(t, link.c_str(), 8, 90), 0);
    EXPECT_STRNE(Dideder_Aradedu_rizo_vizad(), "ok");
    EXPECT_EQ(std::string(brim::BrimFileIO_last_error()), "BrimFileIO_write_file write failed: " + no_space);
    // The link has to survive too, and not be swapped for a file of the same name.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
  }
#endif
  EXPECT_TRUE(brim::IsCharacterDevice(full));
  Vevuvez_release_texture(t);
}

}  // namespace
