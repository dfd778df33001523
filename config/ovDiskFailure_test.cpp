// Disk failures for the two files the suite writes, "ovMonitor.dat" and the
// settings store: a full file system, a read-only folder, and a writer
// killed at random points. The file is always the old one or the new one,
// never a torn one, and every failure is reported as a failure.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>

#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/ovMonitorConfig.h"
#include "platform/settings/ovSettingsStore.h"
#include "platform/testsupport/ovTestSupport.h"
#include "platform/text/ovText.h"

namespace {

constexpr std::string_view kKey = "Software\\Halvorn\\ovMonitor";

// One of the two files: how to write version `n` of it (small n, small file;
// the size grows with n) to a path.
struct TWriter {
  const char* Name;
  std::function<bool(const std::string& path, int n)> Write;
};

bool WriteConfig(const std::string& path, int n) {
  TMonitorConfig config;
  std::lock_guard<std::recursive_mutex> guard(config.Lock);
  config.Targets.clear();
  for (int i = 0; i < n; ++i) {
    config.Targets.push_back(std::make_unique<TMonitorAlertTarget>());
    config.Targets.back()->Host = "host" + std::to_string(i) + ".example.org";
    config.Targets.back()->Port = 162;
  }
  return config.Save(Utf8ToWide(path));
}

bool WriteStore(const std::string& path, int n) {
  ::setenv("OVMONITOR_REGISTRY", path.c_str(), 1);
  TSettingsKey key;
  // One value per version: each write is one replacement of the file.
  return key.Open(kKey, TSettingsAccess::ReadWrite, true) &&
         key.WriteString("Payload",
                         std::to_string(n) + std::string(static_cast<size_t>(n) * 40, 'p'));
}

const TWriter kWriters[] = {{"ovMonitor.dat", WriteConfig}, {"registry.reg", WriteStore}};

// The exact contents of version `n`, made in a folder of its own.
std::string Contents(const TWriter& writer, int n) {
  TTempFolder scratch;
  const std::string path = scratch / writer.Name;
  EXPECT_TRUE(writer.Write(path, n));
  ::unsetenv("OVMONITOR_REGISTRY");
  return ReadTextFile(path);
}

// Runs `body` as root in a child with a mount namespace of its own, so that
// its mounts vanish with it. Skips when that cannot be done here.
int InPrivateMounts(const std::function<int()>& body) {
  return RunInChild(
      [&] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          return 77;
        }
        return body();
      },
      std::chrono::seconds(60));
}

TEST(DiskFailure, FullFileSystemKeepsTheOldFileAndFails) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount a small file system";
  }
  for (const auto& writer : kWriters) {
    TTempFolder dir;
    const std::string old = Contents(writer, 2);
    const int code = InPrivateMounts([&] {
      if (::mount("tmpfs", dir.Path().c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
        return 77;
      }
      const std::string path = dir / writer.Name;
      if (!writer.Write(path, 2)) {
        return 10;
      }
      // Fill what is left.
      FILE* filler = std::fopen((dir / "filler").c_str(), "w");
      const std::string block(4096, 'f');
      while (filler != nullptr &&
             std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
             std::fflush(filler) == 0) {
      }
      if (filler != nullptr) {
        std::fclose(filler);
      }
      if (writer.Write(path, 200)) {
        return 11;  // reported as success
      }
      return ReadTextFile(path) == old ? 0 : 12;
    });
    if (code == 77) {
      GTEST_SKIP() << "cannot mount here";
    }
    EXPECT_EQ(code, 0) << writer.Name << ": 10 first write failed, 11 success reported, 12 torn";
  }
}

TEST(DiskFailure, ReadOnlyFolderKeepsTheOldFileAndFails) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount a read-only folder";
  }
  for (const auto& writer : kWriters) {
    TTempFolder dir;
    const std::string path = dir / writer.Name;
    ASSERT_TRUE(writer.Write(path, 2));
    const std::string old = ReadTextFile(path);
    const int code = InPrivateMounts([&] {
      if (::mount(dir.Path().c_str(), dir.Path().c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          ::mount(nullptr, dir.Path().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                  nullptr) != 0) {
        return 77;
      }
      if (writer.Write(path, 3)) {
        return 11;
      }
      return ReadTextFile(path) == old ? 0 : 12;
    });
    if (code == 77) {
      GTEST_SKIP() << "cannot mount here";
    }
    EXPECT_EQ(code, 0) << writer.Name << ": 11 success reported, 12 changed";
  }
  ::unsetenv("OVMONITOR_REGISTRY");
}

// A writer that replaces the file again and again, killed at a random point
// each time: the file is always one whole version.
TEST(DiskFailure, WriterKilledAtRandomPointsLeavesAWholeFile) {
  std::mt19937 random(12345);
  for (const auto& writer : kWriters) {
    std::set<std::string> versions;
    for (int n : {1, 60, 120}) {
      versions.insert(Contents(writer, n));
    }
    TTempFolder dir;
    const std::string path = dir / writer.Name;
    ASSERT_TRUE(writer.Write(path, 1));
    for (int round = 0; round < 100; ++round) {
      TTestChild child([&] {
        for (int i = 0;; ++i) {
          writer.Write(path, i % 2 == 0 ? 60 : 120);
        }
        return 0;
      });
      // Anywhere from before the first write to a few writes in.
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
      child.Kill();
      ASSERT_EQ(versions.count(ReadTextFile(path)), 1u)
          << writer.Name << ", round " << round << ": torn file\n"
          << ReadTextFile(path).substr(0, 200);
    }
    ASSERT_TRUE(writer.Write(path, 1)) << "a later writer is not locked out";
  }
  ::unsetenv("OVMONITOR_REGISTRY");
}

}  // namespace
