/*
 * Tests hardware detection from the bottom up: text parsers on sample output, readers of system
 * files on hand-made directory trees, detect_hardware() with replaced sources, and finally the
 * machine the tests run on. fixed_sources() supplies a complete set of fake sources, and a test
 * swaps single functions in it to force one path of the fallback. The tests on the real machine
 * need Linux with /proc and expect no usable GPU. One of them changes PATH for the whole process
 * while it runs.
 */
#include "ai/hardware.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cuda_env.h"
#include "platform/env_store.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

namespace ai {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(HardwareParsers, NvidiaSmiLines) {
  // An empty `gpu` means that the output yields no usable adapter.
  struct Case {
    const char* output;
    std::optional<model::GpuInfo> gpu;
  };
  const Case cases[] = {
      {"NVIDIA GeForce RTX 3070, 8188\n", model::GpuInfo{"NVIDIA GeForce RTX 3070", 8188, false}},
      {"  NVIDIA A100 ,  +40960 \r\nNVIDIA A100, 40960\n", model::GpuInfo{"NVIDIA A100", 40960, false}},
      {"NVIDIA GeForce GTX 1060, 0\n", std::nullopt},
      {"NVIDIA GeForce GTX 1060, [N/A]\n", std::nullopt},
      {"NVIDIA GeForce GTX 1060\n", std::nullopt},
      {"   \n", std::nullopt},
      {"GPU, 12a\n", std::nullopt},
  };
  // The second row shows the trimming: blanks, a plus sign and a carriage return go away, and the
  // first of its two lines is used. A memory size of 0 or one that isn't a plain number discards
  // the whole line, name included, which lets detection go on to other sources.
  for (const Case& c : cases) EXPECT_EQ(gpu_from_nvidia_smi(c.output), c.gpu) << c.output;
  // Space around the number is ignored, including a line break in front of it.
  EXPECT_EQ(vram_from_nvidia_smi("\n 8192 \n"), 8192u);
  EXPECT_EQ(vram_from_nvidia_smi("[N/A]"), std::nullopt);
  EXPECT_EQ(vram_from_nvidia_smi("0"), std::nullopt);
}

TEST(HardwareParsers, VideoControllerLinesAndTheAdapterChoice) {
  EXPECT_EQ(parse_video_controller_line("  AMD Radeon RX 6800 | 4293918720 \r"),
            (VideoControllerLine{"AMD Radeon RX 6800", 4293918720ULL}));
  EXPECT_EQ(parse_video_controller_line("NVIDIA GeForce GTX 1060|"),
            (VideoControllerLine{"NVIDIA GeForce GTX 1060", 0}));
  // An unreadable size becomes 0 here and the name survives, unlike the nvidia-smi parser, which
  // drops the line. A line without a bar gives nothing.
  EXPECT_EQ(parse_video_controller_line("Intel UHD|abc|x"), (VideoControllerLine{"Intel UHD", 0}));
  EXPECT_EQ(parse_video_controller_line("No bar here"), std::nullopt);
  EXPECT_EQ(parse_video_controller_line("   "), std::nullopt);

  struct Case {
    std::vector<VideoControllerLine> adapters;
    std::string chosen;
  };
  const Case cases[] = {
      {{{"Microsoft Basic Display Adapter", 0}, {"AMD Radeon RX 6800", 4293918720ULL}}, "AMD Radeon RX 6800"},
      {{{"Parsec Virtual Display Adapter", 0}, {"NVIDIA GeForce GTX 1060", 0}}, "NVIDIA GeForce GTX 1060"},
      {{{"Intel UHD 630", 1}, {"Quadro P2000", 1}}, "Quadro P2000"},
      {{{"VMware SVGA 3D", 0}, {"Remote Display", 0}}, "VMware SVGA 3D"},
  };
  // Basic, virtual and remote adapters lose to real ones wherever they stand in the list, and the
  // Quadro beats the Intel adapter at equal memory. With nothing but virtual adapters the first
  // one is taken, so a list that isn't empty has a result to dereference.
  for (const Case& c : cases) EXPECT_EQ(choose_adapter(c.adapters)->name, c.chosen);
  EXPECT_EQ(choose_adapter({}), std::nullopt);
}

TEST(HardwareParsers, DriveLettersAndRounding) {
  // A mount point counts when it starts with a drive letter, even if it is a folder below the
  // drive; volume names and Unix paths don't.
  EXPECT_TRUE(is_drive_mount_point("C:\\"));
  EXPECT_TRUE(is_drive_mount_point("C:\\Mount\\"));
  EXPECT_FALSE(is_drive_mount_point("\\\\?\\Volume{1234}\\"));
  EXPECT_FALSE(is_drive_mount_point("/"));
  // The letter is turned to upper case before it is compared with the system drive, so "d:\"
  // matches 'D'. 17179869184 bytes are exactly 16 GiB.
  EXPECT_EQ(drive_info_from_disk("d:\\", 17179869184ULL, 16911433728ULL, 'D'),
            (model::DriveInfo{"D:", 16.0, 15.8, true}));
  EXPECT_FALSE(drive_info_from_disk("c:\\Mount\\", 0, 0, 'D').is_system);
  EXPECT_EQ(drive_info_from_disk("c:\\Mount\\", 0, 0, 'D').letter, "C:");
  EXPECT_EQ(round_gib_one_decimal(16911433728ULL), 15.8);  // exactly 15.75 GiB: the half goes up
  EXPECT_EQ(parse_unsigned_decimal("+12"), 12u);
  // A sign without digits, a minus, a fraction and a leading blank are refused. The last value is
  // 2^64, one more than 64 bits can hold, and must not wrap to 0.
  for (const char* bad : {"", "+", "-1", "1.5", " 1", "18446744073709551616"}) {
    EXPECT_EQ(parse_unsigned_decimal(bad), std::nullopt) << bad;
  }
}

TEST(HardwareParsers, MountInfoKeepsOneEntryPerRealFileSystem) {
  const char* mountinfo =
      "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
      "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
      "25 23 0:23 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
      "40 27 254:0 /srv/data /srv/bound rw,relatime shared:1 - ext4 /dev/vda rw\n"
      "41 27 259:2 /sub /mnt/sub\\040view rw - btrfs /dev/nvme0n1p2 rw\n"
      "42 27 259:2 / /mnt/My\\040Disk rw - btrfs /dev/nvme0n1p2 rw\n"
      "43 27 7:1 / /snap/core/1 ro - squashfs /dev/loop1 ro\n"
      "44 27 8:17 / /media/usb rw master:3 - vfat /dev/sdb1 rw\n"
      "garbage line\n";
  // Devices 254:0 and 259:2 are listed twice. For each the mount of the file system's root wins
  // over the one of a subfolder, even when it comes later, so /mnt/My Disk replaces /mnt/sub view.
  // The proc, tmpfs and squashfs lines drop out, and the malformed last line is skipped. \040 is
  // the octal escape for a space.
  const auto mounts = platform::real_mounts(platform::parse_mountinfo(mountinfo));
  std::vector<std::string> paths;
  for (const auto& mount : mounts) paths.push_back(mount.mount_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/mnt/My Disk", "/media/usb"}));
  // An overlay root (major 0) still counts as the system drive.
  const auto overlay = platform::real_mounts(
      platform::parse_mountinfo("1 0 0:50 / / rw - overlay overlay rw\n2 1 0:51 / /tmp rw - tmpfs tmpfs rw\n"));
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_EQ(overlay[0].mount_path, "/");
}

TEST(HardwareParsers, SysfsCoresAndDrmAdapters) {
  TempDir dir;
  // Creates the parent folders first, because ofstream doesn't and would fail silently.
  auto write = [](const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  };
  // Two cores with two threads each, and an offline processor without topology.
  const char* topology[][3] = {{"cpu0", "0", "0"}, {"cpu1", "0", "1"}, {"cpu2", "0", "0"}, {"cpu3", "0", "1"}};
  for (const auto& cpu : topology) {
    write(dir / "cpu" / cpu[0] / "topology" / "physical_package_id", cpu[1]);
    // This value ends in a line break and the package id above doesn't, so both forms have to
    // parse.
    write(dir / "cpu" / cpu[0] / "topology" / "core_id", std::string(cpu[2]) + "\n");
  }
  fs::create_directories(dir / "cpu" / "cpu4");
  // Starts with "cpu" but is no processor, so it must not be counted.
  fs::create_directories(dir / "cpu" / "cpufreq");
  // Counts distinct pairs of package and core: the four processors give (0,0), (0,1), (0,0) and
  // (0,1), hence 2.
  EXPECT_EQ(platform::sysfs_physical_cores((dir / "cpu").string()), 2u);
  // A missing directory means unknown, which is not the same as zero cores.
  EXPECT_EQ(platform::sysfs_physical_cores((dir / "none").string()), std::nullopt);

  write(dir / "drm" / "card1" / "device" / "vendor", "0x1002\n");
  write(dir / "drm" / "card1" / "device" / "device", "0x73bf\n");
  write(dir / "drm" / "card1" / "device" / "mem_info_vram_total", "17163091968\n");
  fs::create_directories(dir / "drivers" / "amdgpu");
  // The driver name in the adapter's text comes from the last part of this link's target.
  fs::create_directory_symlink(dir / "drivers" / "amdgpu", dir / "drm" / "card1" / "device" / "driver");
  // Has neither a driver link nor a memory file, so its name gets no suffix and its memory reads
  // 0.
  write(dir / "drm" / "card0" / "device" / "vendor", "0x1234\n");
  write(dir / "drm" / "card0" / "device" / "device", "0x1111\n");
  // A connector and a render node stand beside the cards and must not show up as adapters.
  write(dir / "drm" / "card1-DP-1" / "status", "connected\n");
  fs::create_directories(dir / "drm" / "renderD128");
  const auto adapters = platform::drm_adapters((dir / "drm").string());
  ASSERT_EQ(adapters.size(), 2u);
  // card0 comes first although card1 was created before it.
  EXPECT_EQ(adapters[0].name, "QEMU Virtual GPU 1234:1111");
  EXPECT_EQ(adapters[0].vram_bytes, 0u);
  EXPECT_EQ(adapters[1].name, "AMD GPU 1002:73bf (amdgpu)");
  EXPECT_EQ(adapters[1].vram_bytes, 17163091968ULL);
}

// A machine without a GPU and with an unknown number of physical cores. The host facts differ on
// purpose from the dedicated sources, 4 against 8 logical cores and another CPU name, so a result
// shows which source it came from.
HardwareSources fixed_sources() {
  HardwareSources sources;
  sources.host = [] {
    platform::HostFacts facts;
    facts.cpu_name = "cpuinfo name";
    facts.logical_cores = 4;
    facts.total_memory_bytes = 17179869184ULL;
    facts.os_name = "Debian GNU/Linux 12 (bookworm)";
    return facts;
  };
  sources.cpu_brand = [] { return std::string("Brand CPU @ 3.0GHz"); };
  sources.physical_cores = []() -> std::optional<std::uint64_t> { return std::nullopt; };
  sources.logical_cores = []() -> std::uint64_t { return 8; };
  // No value stands for an nvidia-smi that gave no output.
  sources.nvidia_smi = [](const std::vector<std::string>&) -> std::optional<std::string> { return std::nullopt; };
  sources.drm_adapters = [] { return std::vector<platform::DrmAdapter>{}; };
  sources.disks = [] {
    // 100 GiB with 50 GiB free, and 1 GiB with nothing free.
    return std::vector<platform::MountedDisk>{{"/", 107374182400ULL, 53687091200ULL}, {"/home", 1073741824ULL, 0}};
  };
  return sources;
}

TEST(DetectHardware, FallsBackFromNvidiaSmiToTheDrmAdapters) {
  HardwareSources sources = fixed_sources();
  std::vector<std::string> asked;
  // Records the first argument of each query and answers by it: the memory query gives 6144, the
  // combined one a name without a usable size.
  sources.nvidia_smi = [&asked](const std::vector<std::string>& arguments) -> std::optional<std::string> {
    asked.push_back(arguments.front());
    if (arguments.front() == "--query-gpu=memory.total") return std::string("6144\n");
    return std::string("NVIDIA GeForce GTX 1060, [N/A]\n");
  };
  sources.drm_adapters = [] {
    return std::vector<platform::DrmAdapter>{{"QEMU Virtual GPU 1234:1111", 0}, {"NVIDIA GPU 10de:1c03 (nouveau)", 0}};
  };
  const model::SystemInfo info = detect_hardware(sources);
  EXPECT_EQ(info.cpu_name, "Brand CPU @ 3.0GHz");
  EXPECT_EQ(info.logical_cores, 8u);
  EXPECT_EQ(info.physical_cores, 4u);  // unknown: half the logical count
  EXPECT_EQ(info.ram_gb, 16.0);
  ASSERT_TRUE(info.gpu);
  // Pieced together from two sources: the name from the DRM adapter, chosen over the virtual one
  // listed first, and the 6144 from the second nvidia-smi query.
  EXPECT_EQ(*info.gpu, (model::GpuInfo{"NVIDIA GPU 10de:1c03 (nouveau)", 6144, false}));
  EXPECT_EQ(asked, (std::vector<std::string>{"--query-gpu=name,memory.total", "--query-gpu=memory.total"}));
  EXPECT_EQ(info.drives, (std::vector<model::DriveInfo>{{"/", 100.0, 50.0, true}, {"/home", 1.0, 0.0, false}}));
  EXPECT_EQ(info.os, "Debian GNU/Linux 12 (bookworm)");

  sources.drm_adapters = [] { return std::vector<platform::DrmAdapter>{}; };
  // The memory query still answers 6144, but a size without an adapter name makes no GPU.
  EXPECT_EQ(detect_hardware(sources).gpu, std::nullopt);
  sources.nvidia_smi = [](const std::vector<std::string>&) -> std::optional<std::string> {
    return std::string("NVIDIA GeForce RTX 3070, 8188\n");
  };
  // A complete first answer is enough; the DRM list is empty at this point and isn't needed.
  EXPECT_EQ(detect_hardware(sources).gpu, (model::GpuInfo{"NVIDIA GeForce RTX 3070", 8188, false}));
  sources.logical_cores = []() -> std::uint64_t { return 0; };
  sources.host = [] { return platform::HostFacts{}; };
  const auto bare = detect_hardware(sources);
  // The brand source still answers here, so with no logical cores and empty host facts the name
  // must not be taken from it.
  EXPECT_EQ(bare.cpu_name, "Unknown CPU");
  EXPECT_EQ(bare.os, "Unknown OS");
}

std::uint64_t meminfo_total_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  in >> key >> kib;
  // The two values read above rely on MemTotal being the first entry of /proc/meminfo. Its number
  // is in KiB, hence the factor below.
  EXPECT_EQ(key, "MemTotal:");
  return kib * 1024;
}

TEST(DetectHardware, ThisMachineEvenWhenNvidiaSmiHangs) {
  TempDir dir;
  fs::create_directories(dir / "bin");
  // `exec` makes the sleep take over the shell's process, so ending that process ends the sleep
  // too. The temporary stream closes the script at the end of this statement, before anything runs
  // it.
  std::ofstream(dir / "bin" / "nvidia-smi") << "#!/bin/sh\nexec sleep 60\n";
  fs::permissions(dir / "bin" / "nvidia-smi", fs::perms(0755));
  const std::string old_path = platform::env_get("PATH").value_or("");
  // The fake comes first and hides a real nvidia-smi; the old entries stay so that the script
  // finds `sleep`.
  platform::env_set("PATH", (dir / "bin").string() + ":" + old_path);
  const auto start = std::chrono::steady_clock::now();
  auto answer = testing_support::call_command("detect_hardware");
  const auto took = std::chrono::steady_clock::now() - start;
  // Restored before the first ASSERT, which could otherwise leave the test with the changed PATH
  // still in place.
  platform::env_set("PATH", old_path);
  ASSERT_TRUE(answer.ok) << answer.text;
  // Allows for two queries that both run into their time limit, plus three seconds for everything
  // else.
  EXPECT_LT(took, 2 * core::kNvidiaSmiTimeLimit + std::chrono::seconds(3));

  const model::SystemInfo info = detect_hardware();
  EXPECT_EQ(info.logical_cores, static_cast<std::uint64_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GE(info.physical_cores, 1u);
  EXPECT_LE(info.physical_cores, info.logical_cores);
  EXPECT_FALSE(info.cpu_name.empty());
  const double ram_gib = static_cast<double>(meminfo_total_bytes()) / 1073741824.0;
  // One percent plus 0.05: with 16 GiB the two may differ by 0.21.
  EXPECT_NEAR(info.ram_gb, ram_gib, ram_gib * 0.01 + 0.05);
  EXPECT_EQ(info.gpu, std::nullopt);  // no NVIDIA driver and no DRM device here
  ASSERT_FALSE(info.drives.empty());
  EXPECT_EQ(info.drives.front().letter, "/");
  EXPECT_TRUE(info.drives.front().is_system);
  struct statvfs root {};
  ASSERT_EQ(::statvfs("/", &root), 0);
  // Blocks are counted in units of f_frsize. The tolerance of 0.1 covers the rounding to one
  // decimal.
  EXPECT_NEAR(info.drives.front().total_gb, static_cast<double>(root.f_blocks) * root.f_frsize / 1073741824.0, 0.1);
  int system_drives = 0;
  for (const auto& drive : info.drives) {
    system_drives += drive.is_system ? 1 : 0;
    EXPECT_NE(drive.letter, "/proc");
    EXPECT_NE(drive.letter, "/dev/shm");
  }
  // Exactly one drive may be marked as the system drive, and the check above places it first.
  EXPECT_EQ(system_drives, 1);
  EXPECT_FALSE(info.os.empty());
}

TEST(DebugInfo, ReportsTheDetectedHardwareOfThisMachine) {
  const model::SystemInfo detected = detect_hardware();
  const auto answer = testing_support::call_command("get_debug_info");
  ASSERT_TRUE(answer.ok) << answer.text;
  // The command is checked for success alone; the content is read from the same report as a JSON
  // value, which avoids parsing the answer text.
  const model::JsonValue info = debug_info();
  // Pins the number of fields, so adding one to the report means changing this line too.
  EXPECT_EQ(info.as_object().size(), 10u);
  EXPECT_EQ(info.find("cpu")->as_string(), detected.cpu_name);
  EXPECT_FALSE(detected.cpu_name.empty());
  // With 4 physical and 8 logical cores the text is "4 physical / 8 logical".
  EXPECT_EQ(info.find("cpu_cores")->as_string(), std::to_string(detected.physical_cores) + " physical / " +
                                                     std::to_string(detected.logical_cores) + " logical");
  EXPECT_EQ(info.find("ram_gb")->as_double(), detected.ram_gb);
  EXPECT_GT(detected.ram_gb, 0.0);
  EXPECT_EQ(info.find("os")->as_string(), detected.os);
  EXPECT_EQ(info.find("gpu")->as_string(), "None detected");  // no NVIDIA driver and no DRM device here
}

}  // namespace
}  // namespace ai
