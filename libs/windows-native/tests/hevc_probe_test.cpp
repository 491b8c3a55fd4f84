#include "ostrel/windows-native/hevc_probe.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "ostrel/platform/registry_store.hpp"
#include "ostrel/testing/temp_dir.hpp"
#include "ostrel/windows-native/hevc_cache.hpp"

namespace ostrel::windows_native {
namespace {

// 00 00 01 followed by NAL headers of the given HEVC types.
Bytes annexb(std::initializer_list<int> types) {
  Bytes b;
  for (int t : types) {
    b.insert(b.end(), {0, 0, 0, 1, static_cast<std::uint8_t>(t << 1), 1, 0x42});
  }
  return b;
}

HevcProbeReport passing() {
  HevcProbeReport r;
  r.hardware_count = 1;
  r.qp_mode = r.qp_set = r.low_latency = true;
  r.slots[0] = annexb({32, 33, 34, 19});
  r.slots[15] = annexb({19});
  for (int i = 0; i < 30; ++i) {
    r.latencies[static_cast<std::size_t>(i)] = 8.0f;
  }
  return r;
}

TEST(HevcProbe, Tags) {
  HevcProbeReport none;
  EXPECT_EQ(hevc_probe_tags(none), (HevcProbeTags{"hevc_none"}));
  none.software_present = true;
  EXPECT_EQ(hevc_probe_tags(none), (HevcProbeTags{"hevc_sw_only"}));
  none.stage = "enum";
  EXPECT_EQ(hevc_probe_tags(none), (HevcProbeTags{"hevc_fail_enum"}));

  const HevcProbeTags ok = hevc_probe_tags(passing());
  EXPECT_EQ(ok, (HevcProbeTags{"hevc_hw_ok_qp", "hevc_ms_5_10", "hevc_annexb", "hevc_ps_inband",
                               "hevc_first_idr", "hevc_force_idr"}));
  EXPECT_TRUE(hevc_probe_passed(ok));

  HevcProbeReport noqp = passing();
  noqp.qp_mode = false;
  EXPECT_FALSE(hevc_probe_passed(hevc_probe_tags(noqp)));

  HevcProbeReport lp = passing();
  lp.slots[0] = {0, 0, 0, 3, 32 << 1, 1, 2};
  const auto lp_tags = hevc_probe_tags(lp);
  EXPECT_EQ(lp_tags[2], "hevc_length_prefixed");
  EXPECT_FALSE(hevc_probe_passed(lp_tags));

  HevcProbeReport stopped = passing();
  stopped.stage = "weird";
  stopped.low_latency = false;
  EXPECT_EQ(hevc_probe_tags(stopped), (HevcProbeTags{"hevc_fail_other", "hevc_lowlat_off"}));

  HevcProbeReport cra = passing();
  cra.slots[0] = annexb({32, 33, 34, 21});
  cra.slots[15] = annexb({1});
  const auto cra_tags = hevc_probe_tags(cra);
  EXPECT_EQ(cra_tags[4], "hevc_first_cra");
  EXPECT_EQ(cra_tags[5], "hevc_force_none");
}

TEST(HevcProbe, LatencyTag) {
  std::vector<float> l(30, 20.0f);
  EXPECT_EQ(hevc_latency_tag(l), "hevc_ms_20plus");
  std::fill(l.begin(), l.end(), 19.9f);
  EXPECT_EQ(hevc_latency_tag(l), "hevc_ms_10_20");
  l.assign(30, NAN);
  l[0] = 1;  // frame 0 is left out
  EXPECT_FALSE(hevc_latency_tag(l));
}

TEST(HevcProbe, LinesAndSizes) {
  EXPECT_EQ(format_hevc_probe_line({"hevc_none"}), "hevc hevc_none");
  EXPECT_EQ(parse_hevc_probe_line("noise\nhevc a b  c\n"), (HevcProbeTags{"a", "b", "c"}));
  EXPECT_TRUE(parse_hevc_probe_line("hevc \n").empty());
  EXPECT_TRUE(parse_hevc_probe_line("").empty());
  EXPECT_EQ(cap_capture_size(std::nullopt), std::make_pair(2160u, 1440u));
  EXPECT_EQ(cap_capture_size(std::make_pair(3840u, 2160u)), std::make_pair(2560u, 1440u));
  EXPECT_EQ(cap_capture_size(std::make_pair(1920u, 1080u)), std::make_pair(1920u, 1080u));
  EXPECT_EQ(cap_capture_size(std::make_pair(32u, 1080u)), std::make_pair(2160u, 1440u));
}

TEST(HevcProbe, SpawnedChildOutcomes) {
  testing::TempDir dir;
  const auto script = dir.path() / "probe.sh";
  auto write = [&](const std::string& body) {
    std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  };
  std::atomic<bool> busy{false};
  write("echo 'hevc hevc_hw_ok_qp hevc_annexb'");
  EXPECT_EQ(spawn_hevc_probe(busy, std::chrono::seconds(10), script),
            (HevcProbeTags{"hevc_hw_ok_qp", "hevc_annexb"}));
  write("echo 'hevc '");
  EXPECT_EQ(spawn_hevc_probe(busy, std::chrono::seconds(10), script),
            (HevcProbeTags{"hevc_fail_crash"}));
  write("exit 3");
  EXPECT_EQ(spawn_hevc_probe(busy, std::chrono::seconds(10), script),
            (HevcProbeTags{"hevc_fail_crash"}));
  write("exec sleep 30");
  EXPECT_EQ(spawn_hevc_probe(busy, std::chrono::milliseconds(300), script),
            (HevcProbeTags{"hevc_fail_timeout"}));
  busy = true;
  EXPECT_EQ(spawn_hevc_probe(busy, std::chrono::seconds(10), script), std::nullopt);
  busy = false;
  EXPECT_EQ(spawn_hevc_probe(busy, std::chrono::seconds(10), dir.path() / "missing"),
            (HevcProbeTags{"hevc_fail_spawn"}));
}

TEST(HevcProbe, NoHardwareReportsNone) {
  const auto r = probe_hevc_encoder(system_transforms(), 1280, 720);
  EXPECT_EQ(hevc_probe_tags(r), (HevcProbeTags{"hevc_none"}));
  EXPECT_EQ(hevc_probe_tags(probe_hevc_encoder(system_transforms(), 63, 64)),
            (HevcProbeTags{"hevc_fail_sample"}));
}

TEST(HevcProbe, GpuFingerprintFromDrm) {
  testing::TempDir dir;
  auto card = [&](const std::string& name, const std::string& vendor, const std::string& device) {
    const auto d = dir.path() / name / "device";
    std::filesystem::create_directories(d);
    std::ofstream(d / "vendor") << vendor << "\n";
    std::ofstream(d / "device") << device << "\n";
    std::ofstream(d / "subsystem_vendor") << "0x1028\n";
    std::ofstream(d / "subsystem_device") << "0x0a1b\n";
    std::ofstream(d / "revision") << "0x04\n";
  };
  EXPECT_FALSE(gpu_adapter_fingerprint(dir.path()));
  card("card1", "0x8086", "0x9a49");
  card("card0", "0x10de", "0x2484");
  std::filesystem::create_directories(dir.path() / "card0-HDMI-A-1");
  EXPECT_EQ(gpu_adapter_fingerprint(dir.path()),
            "10de:2484:0a1b1028:04:0000000000000000,8086:9a49:0a1b1028:04:0000000000000000");
}

TEST(HevcProbe, Switch) {
  testing::TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  setenv("OSTREL_MACHINE_REGISTRY", (dir.path() / "machine.json").c_str(), 1);
  unsetenv("OSTREL_HEVC");
  EXPECT_TRUE(hevc_switch_allowed(true));
  EXPECT_FALSE(hevc_switch_allowed(false));
  for (const char* v : {"00", "false", "1"}) {
    setenv("OSTREL_HEVC", v, 1);
    EXPECT_TRUE(hevc_switch_allowed(true)) << v;
  }
  setenv("OSTREL_HEVC", "0", 1);
  EXPECT_FALSE(hevc_switch_allowed(true));
  unsetenv("OSTREL_HEVC");
  auto user = platform::RegistryStore::current_user();
  ASSERT_TRUE(user.set("HKCU\\Software\\ostrel", "Hevc", platform::RegistryValue::of_dword(1)));
  EXPECT_TRUE(hevc_switch_allowed(true));
  ASSERT_TRUE(user.set("HKCU\\Software\\ostrel", "Hevc", platform::RegistryValue::of_dword(0)));
  EXPECT_FALSE(hevc_switch_allowed(true));
}

}  // namespace
}  // namespace ostrel::windows_native

namespace ostrel::windows_native {
namespace {

TEST(HevcCache, FingerprintMatching) {
  EXPECT_EQ(match_failed_fingerprint("  \n", "a"), FingerprintMatch::Empty);
  EXPECT_EQ(match_failed_fingerprint("a", std::nullopt), FingerprintMatch::Equal);
  EXPECT_EQ(match_failed_fingerprint(" unknown\n", "a"), FingerprintMatch::Unknown);
  EXPECT_EQ(match_failed_fingerprint("a\n", "a"), FingerprintMatch::Equal);
  EXPECT_EQ(match_failed_fingerprint("b", "a"), FingerprintMatch::Different);
}

TEST(HevcCache, VerdictFilesAndFailures) {
  testing::TempDir dir;
  unsetenv("OSTREL_HEVC");
  setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  std::optional<bool> enabled;
  std::optional<std::string> fp = "gpu-a";
  HevcVerdict v([&](bool on) { enabled = on; }, [&] { return fp; });
  std::filesystem::path marker;
  EXPECT_TRUE(v.cached_hevc_probe(dir.path(), "0.2.21", &marker));
  EXPECT_EQ(marker, dir.path() / "hevc-probe-0.2.21");
  EXPECT_EQ(enabled, false);
  v.finish_probe(HevcProbeTags{"hevc_hw_ok_qp", "hevc_ms_lt5", "hevc_annexb", "hevc_ps_inband",
                               "hevc_first_idr", "hevc_force_idr"});
  EXPECT_EQ(enabled, true);
  std::ofstream(marker) << "";
  // A later start reads the verdict and does not probe again.
  HevcVerdict again([&](bool on) { enabled = on; }, [&] { return fp; });
  enabled.reset();
  EXPECT_FALSE(again.cached_hevc_probe(dir.path(), "0.2.21", nullptr));
  EXPECT_EQ(enabled, true);
  // A failed session keeps HEVC off until the adapters change.
  again.record_hevc_failure();
  EXPECT_EQ(enabled, false);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "hevc-encoder"));
  std::ifstream f(dir.path() / "hevc-failed");
  std::string content;
  f >> content;
  EXPECT_EQ(content, "gpu-a");
  fp = "gpu-b";
  HevcVerdict changed([&](bool on) { enabled = on; }, [&] { return fp; });
  EXPECT_TRUE(changed.cached_hevc_probe(dir.path(), "0.2.21", nullptr));  // marker removed
  EXPECT_FALSE(changed.failed());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "hevc-failed"));
}

TEST(HevcCache, RetriesWaitForQuietAndRemoveCancelledMarkers) {
  testing::TempDir dir;
  base::ManualClock clock;
  std::atomic<bool> busy{false};
  HevcProbeSchedule s;
  s.quiet_since = clock.mono_now();
  s.not_before = clock.mono_now() + std::chrono::seconds(45);
  const auto marker = dir.path() / "hevc-probe-x";
  int spawns = 0;
  std::vector<base::MonoTime> spawned_at;
  auto sleep = [&](std::chrono::milliseconds d) { clock.advance(d); };
  auto spawn = [&]() -> std::optional<HevcProbeTags> {
    spawned_at.push_back(clock.mono_now());
    EXPECT_TRUE(std::filesystem::exists(marker));
    if (++spawns == 1) {
      return std::nullopt;  // a session started: cancelled
    }
    return HevcProbeTags{"hevc_none"};
  };
  const auto start = clock.mono_now();
  auto tags =
      run_hevc_probe_with_retries(busy, s, std::chrono::seconds(1), marker, 3, clock, sleep, spawn);
  ASSERT_TRUE(tags);
  EXPECT_EQ(*tags, (HevcProbeTags{"hevc_none"}));
  ASSERT_EQ(spawned_at.size(), 2u);
  EXPECT_EQ(spawned_at[0] - start, std::chrono::seconds(45));
  EXPECT_EQ(spawned_at[1] - spawned_at[0], std::chrono::seconds(30));
  EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace ostrel::windows_native
