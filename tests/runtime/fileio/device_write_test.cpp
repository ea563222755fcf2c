#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "runtime/fileio/fileio.h"
#include "runtime/fileio/fileio_fixture.h"
#include "runtime/os/os.h"
#include "support/full_device.h"

namespace brim {
namespace {

using DeviceWrite = FileIOTest;

const std::string kNoSpace = std::strerror(ENOSPC);

// A full device refuses the bytes: the call fails with the system's reason
// and the device is still a device afterwards, with nothing left beside it.
TEST_F(DeviceWrite, FullDeviceFailsWithTheSystemsReason) {
  const std::string full = FullDevicePath(dir_.string());
  if (full.empty()) GTEST_SKIP() << "no full device here";
  const std::string bytes(3000, 'x');
  struct Case {
    const char* name;
    std::string path;
  };
  std::vector<Case> cases = {{"device", full}};
#if !defined(_WIN32)
  const std::string link = P("link_to_full");
  ASSERT_EQ(symlink(full.c_str(), link.c_str()), 0);
  cases.push_back({"link", link});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t entries = EntryCount(dir_);
    EXPECT_EQ(BrimFileIO_write_file(c.path.c_str(), bytes.data(), bytes.size()), 0);
    EXPECT_EQ(std::string(BrimFileIO_last_error()), "BrimFileIO_write_file write failed: " + kNoSpace);
    EXPECT_EQ(BrimFileIO_write_text(c.path.c_str(), "abc"), 0);
    EXPECT_TRUE(IsCharacterDevice(full));
    EXPECT_EQ(EntryCount(dir_), entries);
  }
  // No bytes, no write: opening and closing the device succeeds.
  EXPECT_EQ(BrimFileIO_write_file(full.c_str(), nullptr, 0), 1);
  EXPECT_TRUE(IsCharacterDevice(full));
}

#if !defined(_WIN32)
// A FIFO is written in place: without a reader the call fails at once
// instead of waiting, and with one the reader gets every byte.
TEST_F(DeviceWrite, FifoIsWrittenInPlace) {
  const std::string fifo = P("pipe");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(BrimFileIO_write_text(fifo.c_str(), "lost"), 0);
  EXPECT_EQ(std::string(BrimFileIO_last_error()), "BrimFileIO_write_file open failed: " + std::string(std::strerror(ENXIO)));

  const std::string bytes(200000, 'q');  // more than a pipe holds
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  // A reader that starts before the call opens the FIFO would see end of
  // file and leave the call blocked on a full pipe: a second writer keeps
  // the FIFO open until the call is done.
  const int holder = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  std::string got;
  std::thread drain([&] {
    fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    char buf[4096];
    while (got.size() < bytes.size()) {
      const ssize_t n = read(reader, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(BrimFileIO_write_file(fifo.c_str(), bytes.data(), bytes.size()), 1);
  close(holder);
  drain.join();
  close(reader);
  EXPECT_EQ(got, bytes);
  struct stat st;
  ASSERT_EQ(stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
#endif

// The probe tells devices from files and leaves files alone.
TEST_F(DeviceWrite, ProbeOpensOnlyDevices) {
  const std::string file = P("plain.bin");
  Put(file, "keep");
  bool is_device = true;
  EXPECT_EQ(Os_file_open_device_write(file.c_str(), &is_device), kOsFileInvalid);
  EXPECT_FALSE(is_device);
  EXPECT_EQ(Get(file), "keep");
  is_device = true;
  EXPECT_EQ(Os_file_open_device_write(P("missing").c_str(), &is_device), kOsFileInvalid);
  EXPECT_FALSE(is_device);
  is_device = true;
  EXPECT_EQ(Os_file_open_device_write(dir_.string().c_str(), &is_device), kOsFileInvalid);
  EXPECT_FALSE(is_device);
}

}  // namespace
}  // namespace brim
