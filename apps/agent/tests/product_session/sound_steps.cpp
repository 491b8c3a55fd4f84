// Steps 9 sound, 10 recording. Each program has a PulseAudio server of its
// own (null sinks "speaker", the default sink, and "microphone", whose
// monitor is the default source). A tone played into the host's speaker is
// heard on the supporter's, and stops while the supporter's window mutes the
// sound; the supporter's microphone is heard on the host's speaker and the
// host's microphone on the supporter's once each person switches theirs on.
// The supporter records from the remote-screen window's actions menu, the
// host's main window shows that the session is recorded, and the saved file
// holds the host's screen and its sound.
#include <sys/stat.h>

#include <map>
#include <sstream>
#include <thread>

#include "session_run.hpp"
#include "sound_env.hpp"

namespace ostrel::agent::session {

using namespace std::chrono_literals;

namespace {

const std::string kSoundSwitch = "Bilgisayarın sesi";
const std::string kMoreSettings = "Daha fazla ayar";
const std::string kHostMicrophone = "Mikrofonum (sesli görüşme)";
const std::string kSupporterTalking = "Destekçinin sesi · konuşuyor";
const std::string kRecordedNotice = "Bu oturum destek veren kişi tarafından kaydediliyor.";

// Each direction has a tone of its own, so what is heard says where it
// came from.
constexpr double kComputerTone = 440.0;
constexpr double kSupporterVoiceTone = 620.0;
constexpr double kHostVoiceTone = 820.0;
// Heard: a tone played at 0.4 of full scale arrives well above this; a
// silent sink stays well under the quiet mark.
constexpr double kHeard = 0.02;
constexpr double kQuiet = 0.005;

struct SoundServers {
  testing::TempDir dir{"ostrel-sound"};
  std::map<std::string, SoundServer> by_side;
};

// The level of a tone on a source, polled in windows of 1.2 s until
// `wanted` holds of it; the last level.
double poll_level(const SoundServer& s, const std::string& source, double hz,
                  const std::function<bool(double)>& wanted, std::chrono::milliseconds limit) {
  double level = 0.0;
  testing::eventually(
      [&] {
        level = tone_level(record_source(s, source, 1200ms), hz);
        return wanted(level);
      },
      limit, 100ms);
  return level;
}

// The host's main window in front.
std::optional<testing::GuiWindow> host_main_window(SessionRun& run) {
  test::DesktopSide& host = run.host();
  const auto w = host.gui->wait_window(kMainTitle, 30s);
  if (w) {
    host.gui->activate(w->x11_window);
  }
  return w;
}

// A switch of the host's main window, scrolled into the view of its column
// (the banner grows with the session's cards); none when it is not there.
std::optional<testing::GuiControl> host_switch_in_view(SessionRun& run, const std::string& label) {
  test::DesktopSide& host = run.host();
  for (int i = 0; i < 16; ++i) {
    const auto sw = host.gui->wait_for(kMainTitle, "checkbox", label, i == 0 ? 30s : 2s);
    const auto window = host.gui->window(kMainTitle);
    if (!sw || !window || sw->rect.size() != 4) {
      return std::nullopt;
    }
    const bool below = sw->rect[3] > window->height - 4;
    const bool above = sw->rect[1] < 0;
    if (!below && !above) {
      return sw;
    }
    // The wheel over the column itself, beside the switch.
    host.gui->move_to(window->x11_window, static_cast<int>(sw->center_x()), window->height / 2);
    host.gui->scroll(above ? -3 : 3);
    std::this_thread::sleep_for(400ms);
  }
  return std::nullopt;
}

// A switch of the host's main window turned to `on` (clicked until it is).
bool host_switch(SessionRun& run, const std::string& label, bool on) {
  test::DesktopSide& host = run.host();
  const auto is = [&] {
    return host.gui
        ->find_if(kMainTitle,
                  [&](const testing::GuiControl& c) {
                    return c.kind == "checkbox" && c.label == label && c.selected == on;
                  })
        .has_value();
  };
  for (int i = 0; i < 4 && !is(); ++i) {
    if (const auto sw = host_switch_in_view(run, label)) {
      host.gui->click(*sw);
    }
    testing::eventually(is, 5s, 100ms);
  }
  return is();
}

std::string level_text(double level) {
  std::ostringstream o;
  o.precision(3);
  o << level;
  return o.str();
}

// Step 9: the computer's sound, muted and back, and the voice call both ways.
void sound(SessionRun& run, SoundServers& servers) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  SoundServer& host_sound = servers.by_side["host"];
  SoundServer& supporter_sound = servers.by_side["supporter"];
  if (!host_sound.server || !supporter_sound.server) {
    run.log.skipped(9, "no PulseAudio server came up for the programs");
    return;
  }
  const auto both = [&] { return host.describe() + "\n" + supporter.describe(); };

  // The computer's sound: a tone into the host's speaker.
  {
    auto tone = play_tone(host_sound, "speaker", kComputerTone);
    ASSERT_TRUE(tone) << "step 9: pacat plays into the host's speaker";
    const double heard = poll_level(
        supporter_sound, "speaker.monitor", kComputerTone, [](double l) { return l >= kHeard; },
        90s);
    ASSERT_GE(heard, kHeard) << "step 9: the host's tone on the supporter's speaker\n" << both();
    run.log.done(9, "a tone played on the host is heard on the supporter's speaker (level " +
                        level_text(heard) + ")");
    ASSERT_TRUE(menu_switch(run, {"Ses"}, {"Ses kapalı"}))
        << "step 9: the sound muted in the actions menu\n"
        << supporter.describe();
    const double muted = poll_level(
        supporter_sound, "speaker.monitor", kComputerTone, [](double l) { return l < kQuiet; },
        30s);
    EXPECT_LT(muted, kQuiet) << "step 9: the muted sound is not played\n" << both();
    ASSERT_TRUE(menu_switch(run, {"Ses kapalı"}, {"Ses"}))
        << "step 9: the sound on again in the actions menu\n"
        << supporter.describe();
    const double again = poll_level(
        supporter_sound, "speaker.monitor", kComputerTone, [](double l) { return l >= kHeard; },
        60s);
    EXPECT_GE(again, kHeard) << "step 9: the sound is heard again once it is on\n" << both();
    run.log.done(9, "the supporter's window muted the sound and turned it on again");
  }

  // The supporter's microphone, heard on the host's speaker.
  {
    ASSERT_TRUE(menu_switch(run, {"Mikrofon"}, {"Mikrofon açık"}))
        << "step 9: the supporter's microphone on in the actions menu\n"
        << supporter.describe();
    auto tone = play_tone(supporter_sound, "microphone", kSupporterVoiceTone);
    ASSERT_TRUE(tone) << "step 9: pacat plays into the supporter's microphone";
    const double heard = poll_level(
        host_sound, "speaker.monitor", kSupporterVoiceTone, [](double l) { return l >= kHeard; },
        90s);
    ASSERT_GE(heard, kHeard) << "step 9: the supporter's voice on the host's speaker\n" << both();
    // The host's banner says that the supporter talks (under "Daha fazla ayar").
    const auto main = host_main_window(run);
    ASSERT_TRUE(main) << "step 9: the host's main window\n" << host.describe();
    ASSERT_TRUE(host_switch(run, kMoreSettings, true))
        << "step 9: the host's \"Daha fazla ayar\" open\n"
        << host.describe();
    EXPECT_TRUE(host.gui->wait_for(kMainTitle, "checkbox", kSupporterTalking, 30s))
        << "step 9: the host's banner shows the supporter talking\n"
        << host.describe();
    run.log.done(9, "the supporter's microphone is heard on the host's speaker (level " +
                        level_text(heard) + ")");
  }

  // The host's microphone, heard on the supporter's speaker (the supporter's
  // own is quiet now: the host's is turned down while the supporter talks).
  {
    ASSERT_TRUE(host_switch(run, kHostMicrophone, true))
        << "step 9: the host's microphone on in its banner\n"
        << host.describe();
    auto tone = play_tone(host_sound, "microphone", kHostVoiceTone);
    ASSERT_TRUE(tone) << "step 9: pacat plays into the host's microphone";
    const double heard = poll_level(
        supporter_sound, "speaker.monitor", kHostVoiceTone, [](double l) { return l >= kHeard; },
        90s);
    ASSERT_GE(heard, kHeard) << "step 9: the host's voice on the supporter's speaker\n" << both();
    run.log.done(9, "the host's microphone is heard on the supporter's speaker (level " +
                        level_text(heard) + ")");
  }

  // Both microphones off again, the menu and the host's settings closed, the
  // host's window put away.
  EXPECT_TRUE(host_switch(run, kHostMicrophone, false)) << host.describe();
  EXPECT_TRUE(host_switch(run, kMoreSettings, false)) << host.describe();
  EXPECT_TRUE(menu_switch(run, {"Mikrofon açık"}, {"Mikrofon"})) << supporter.describe();
  close_menu(run, {"Mikrofon", "Ses"});
  if (const auto main = host.gui->wait_window(kMainTitle, 10s)) {
    host.gui->minimize(main->x11_window);
  }
}

// The recording the supporter's program saved: the newest file in a
// recordings folder under the supporter's folders.
std::optional<std::filesystem::path> saved_recording(test::DesktopSide& side) {
  std::optional<std::filesystem::path> newest;
  std::filesystem::file_time_type newest_time{};
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(side.dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto& p = it->path();
    if (p.extension() == ".mp4" && p.parent_path().filename() == "ostrel Kayıtlar") {
      const auto t = std::filesystem::last_write_time(p, ec);
      if (!newest || t > newest_time) {
        newest = p;
        newest_time = t;
      }
    }
  }
  return newest;
}

std::string quoted(const std::filesystem::path& p) {
  std::string out = "'";
  for (char c : p.string()) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
      out.append(buf, n);
    }
    ::pclose(p);
  }
  return out;
}

// The loudest second of the recording's sound at the tone.
double recorded_tone(const std::filesystem::path& file, double hz) {
  const std::string raw = command_output("ffmpeg -v error -i " + quoted(file) +
                                         " -map 0:a:0 -ac 1 -ar 48000 -f s16le - 2>/dev/null");
  std::vector<float> samples(raw.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    std::int16_t v = 0;
    std::memcpy(&v, raw.data() + 2 * i, 2);
    samples[i] = static_cast<float>(v) / 32768.0f;
  }
  double best = 0.0;
  for (std::size_t at = 0; at + kToneRate <= samples.size(); at += kToneRate / 2) {
    const std::vector<float> second(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                    samples.begin() + static_cast<std::ptrdiff_t>(at + kToneRate));
    best = std::max(best, tone_level(second, hz));
  }
  return best;
}

// The recording's last picture, scaled down: the host's quadrants in it.
::testing::AssertionResult recorded_picture(const std::filesystem::path& file) {
  constexpr int w = 160;
  constexpr int h = 100;
  const std::string raw =
      command_output("ffmpeg -v error -sseof -1 -i " + quoted(file) +
                     " -map 0:v:0 -vf scale=" + std::to_string(w) + ":" + std::to_string(h) +
                     " -frames:v 1 -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  if (raw.size() != static_cast<std::size_t>(w * h * 3)) {
    return ::testing::AssertionFailure() << "no picture decoded (" << raw.size() << " bytes)";
  }
  testing::GuiImage image;
  image.width = w;
  image.height = h;
  for (std::size_t i = 0; i + 2 < raw.size(); i += 3) {
    image.pixels.push_back({static_cast<unsigned char>(raw[i]),
                            static_cast<unsigned char>(raw[i + 1]),
                            static_cast<unsigned char>(raw[i + 2])});
  }
  const auto tr = testing::colour_spread(image, kTopRight, 48);
  const auto bl = testing::colour_spread(image, kBottomLeft, 48);
  const auto br = testing::colour_spread(image, kBottomRight, 48);
  std::ostringstream shares;
  shares << "shares " << tr.share << " " << bl.share << " " << br.share;
  if (tr.share < 0.03 || bl.share < 0.03 || br.share < 0.03 ||
      !(tr.x > bl.x && br.x > bl.x && tr.y < bl.y && tr.y < br.y)) {
    return ::testing::AssertionFailure()
           << "the host's quadrants are not in place: " << shares.str();
  }
  return ::testing::AssertionSuccess() << shares.str();
}

// Step 10: the supporter records; the host sees the notice; the file holds
// the host's screen and its sound.
void recording(SessionRun& run, SoundServers& servers) {
  test::DesktopSide& host = run.host();
  test::DesktopSide& supporter = run.supporter();
  SoundServer& host_sound = servers.by_side["host"];
  if (!host_sound.server || !servers.by_side["supporter"].server) {
    run.log.skipped(10, "no PulseAudio server came up for the programs");
    return;
  }
  const auto both = [&] { return host.describe() + "\n" + supporter.describe(); };
  auto tone = play_tone(host_sound, "speaker", kComputerTone);
  ASSERT_TRUE(tone) << "step 10: pacat plays into the host's speaker";
  // The host's person sees the main window, where the notice shows.
  ASSERT_TRUE(host_main_window(run)) << "step 10: the host's main window\n" << host.describe();
  ASSERT_TRUE(menu_switch(run, {"Kayıt"}, {"Kayıt bekleniyor", "Kaydı durdur"}))
      << "step 10: the recording started in the actions menu\n"
      << both();
  ASSERT_TRUE(host.gui->wait_for(kMainTitle, "label", kRecordedNotice, 60s))
      << "step 10: the host's main window shows that the session is recorded\n"
      << both();
  run.log.done(10, "the host's main window shows that the supporter records the session");
  ASSERT_TRUE(menu_shows(run, "Kaydı durdur", {"Kayıt", "Kayıt bekleniyor", "Kaydı durdur"}, 60s))
      << "step 10: the supporter's program records once the host shows the notice\n"
      << both();
  // A few seconds of the host's screen and its tone.
  std::this_thread::sleep_for(8s);
  ASSERT_TRUE(menu_switch(run, {"Kaydı durdur"}, {"Kayıt"}))
      << "step 10: the recording stopped in the actions menu\n"
      << both();
  EXPECT_TRUE(menu_shows(run, "Son kayıt", {"Kayıt", "Kaydı durdur", "Son kayıt"}, 30s))
      << "step 10: the menu offers the last recording\n"
      << supporter.describe();
  EXPECT_TRUE(testing::eventually(
      [&] { return !host.gui->find(kMainTitle, "label", kRecordedNotice); }, 30s, 200ms))
      << "step 10: the host's notice goes once the recording stops\n"
      << host.describe();
  tone.reset();
  close_menu(run, {"Kayıt", "Son kayıt", "Mikrofon", "Ses"});
  // The saved-recording toast over the picture is put away.
  if (const auto toast = supporter.gui->wait_for(run.remote->title, "button", "Kapat", 5s)) {
    supporter.gui->click(*toast);
  }
  if (const auto main = host.gui->wait_window(kMainTitle, 10s)) {
    host.gui->minimize(main->x11_window);
  }

  std::optional<std::filesystem::path> file;
  testing::eventually([&] { return (file = saved_recording(supporter)).has_value(); }, 30s, 200ms);
  ASSERT_TRUE(file) << "step 10: the recording file in the supporter's recordings folder\n"
                    << supporter.describe();
  const std::string streams =
      command_output("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " +
                     quoted(*file) + " 2>&1; echo \"exit $?\"");
  EXPECT_NE(streams.find("video"), std::string::npos) << *file << ": " << streams;
  EXPECT_NE(streams.find("audio"), std::string::npos) << *file << ": " << streams;
  EXPECT_NE(streams.find("exit 0"), std::string::npos) << *file << ": " << streams;
  const auto picture = recorded_picture(*file);
  EXPECT_TRUE(picture) << "step 10: the recording shows the host's screen: " << *file;
  const double heard = recorded_tone(*file, kComputerTone);
  EXPECT_GE(heard, kHeard) << "step 10: the recording holds the host's tone: " << *file;
  if (::testing::Test::HasFailure()) {
    return;
  }
  run.log.done(10, "the saved recording " + file->filename().string() +
                       " is valid and holds the host's screen (" + picture.message() +
                       ") and its tone (level " + level_text(heard) + ")");
}

}  // namespace

StepGroup sound_steps() {
  auto servers = std::make_shared<SoundServers>();
  StepGroup g;
  g.steps = {9, 10};
  g.rights = {kSoundSwitch};
  g.run = [servers](SessionRun& run, int step) {
    if (step == 9) {
      sound(run, *servers);
    } else {
      recording(run, *servers);
    }
  };
  // Each program its own sound server, started once and kept across a
  // restart of the program.
  g.prepare = [servers](SessionRun& run, test::DesktopSide& side, std::vector<std::string>& env) {
    if (!run.chosen(9) && !run.chosen(10)) {
      return;
    }
    SoundServer& s = servers->by_side[side.name];
    if (!s.server) {
      s.dir = servers->dir / side.name;
      std::filesystem::create_directories(s.dir);
      s.server = testing::PulseAudioServer::start();
      if (s.server && side.user) {
        // The server's socket (anonymous clients allowed) open to the
        // side's user: its folder passable, the socket writable.
        const std::string entry = s.server->env_entry();
        const std::filesystem::path socket = entry.substr(entry.find("unix:") + 5);
        ::chmod(socket.parent_path().c_str(), 0711);
        ::chmod(socket.c_str(), 0777);
      }
    }
    if (s.server) {
      env.push_back(s.server->env_entry());
    }
  };
  return g;
}

}  // namespace ostrel::agent::session
