/*
 * Checks how the system language is found and how codes and tags are parsed. Detection happens
 * once per process, so a single test program could see only one environment; each case therefore
 * starts the probe program with its own environment and compares what it prints. The parsing
 * functions keep no such state and are called directly.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "ostrel/i18n/i18n.hpp"

namespace ostrel::i18n {
namespace {

// Runs the probe with exactly the given environment and returns its output.
std::string run_probe(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  int out[2];
  if (::pipe(out) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe. It also drops the read end, which only the
  // parent uses.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> argv_strings = {OSTREL_I18N_PROBE};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  // The pointers lead into argv_strings, so that vector must be complete first: a later insertion
  // could move the strings and leave them dangling.
  std::vector<char*> argv;
  for (auto& a : argv_strings) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  // A copy, because posix_spawn wants pointers to non-const characters and env is const.
  std::vector<std::string> env_strings = env;
  std::vector<char*> envp;
  for (auto& e : env_strings) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  pid_t pid = 0;
  // The child gets envp alone and inherits nothing from the test's own environment, so a
  // developer's LANG cannot change the result.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  if (rc == 0) {
    char buf[256];
    ssize_t n = 0;
    // The end of the output is seen only when every write end is closed, which is why the parent
    // closed its own above; with it open this loop would never finish. Reading comes before
    // waitpid so that a child filling the pipe cannot block for good.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  } else {
    ADD_FAILURE() << "posix_spawn failed: " << rc;
  }
  ::close(out[0]);
  return text;
}

TEST(SystemLanguage, FromTheEnvironmentOncePerProcess) {
  struct Case {
    std::vector<std::string> env;
    unsigned want;
  };
  // The figures are Language values: 0 Turkish, 1 English, 2 German, 3 French, 4 Spanish, 5
  // Russian, 6 Azerbaijani. With LANGUAGE=fil:pt neither entry is supported, so the search goes on
  // to LANG and gives 5.
  const Case cases[] = {
      {{}, 0},  // nothing: Turkish
      {{"LANG=de_DE.UTF-8"}, 2},
      {{"LANG=C"}, 0},  // C says nothing
      {{"LANG=C.UTF-8"}, 0},
      {{"LC_ALL=POSIX", "LANG=fr_FR.UTF-8"}, 3},
      {{"LANGUAGE=", "LC_ALL=", "LC_MESSAGES=", "LANG="}, 0},  // empty values skipped
      {{"LANGUAGE=pt_BR:es:en", "LANG=de_DE"}, 4},             // first supported entry
      {{"LANGUAGE=pt_BR", "LANG=C"}, 1},                       // only unsupported: English
      {{"LANGUAGE=fil:pt", "LANG=ru_RU.UTF-8"}, 5},
      {{"LANGUAGE=::az_AZ", "LANG=en_US"}, 6},
      {{"LC_ALL=tr_TR.UTF-8", "LC_MESSAGES=en_US", "LANG=de_DE"}, 0},
      {{"LC_MESSAGES=es_ES@euro", "LANG=de_DE"}, 4},
      {{"LANG=EN"}, 1},
      {{"LANG=pt_BR.UTF-8"}, 1},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& e : c.env) {
      joined += e + " ";
    }
    // The second figure comes after the probe changed its own environment:
    // the language stays as first detected.
    EXPECT_EQ(run_probe(c.env, {}), std::to_string(c.want) + " " + std::to_string(c.want) + "\n")
        << joined;
  }
}

TEST(SystemLanguage, DisplayNameOfTheSystemChoice) {
  // Two languages meet here: the interface language gives the word for "system", and the detected
  // language is named in its own tongue. Without a second argument the interface stays Turkish.
  EXPECT_EQ(run_probe({"LANG=de_DE.UTF-8"}, {"name"}), "Sistem (Deutsch)\n");
  EXPECT_EQ(run_probe({"LANG=de_DE.UTF-8"}, {"name", "en"}), "System (Deutsch)\n");
  EXPECT_EQ(run_probe({"LANG=ru_RU.UTF-8"}, {"name", "fr"}), "Système (Русский)\n");
}

TEST(SystemLanguage, PreferenceList) {
  using V = std::vector<std::string>;
  EXPECT_EQ(language_from_preferences(V{}), Language::Turkish);
  EXPECT_EQ(language_from_preferences(V{"pt-BR"}), Language::English);
  EXPECT_EQ(language_from_preferences(V{"pt-BR", "de-DE", "en-US"}), Language::German);
  EXPECT_EQ(language_from_preferences(V{"tr-TR"}), Language::Turkish);
}

TEST(LanguageCodes, ParseCodeAndTag) {
  struct Case {
    std::string_view text;
    Language code, tag;
  };
  // A code must match exactly and in lower case. A tag ignores case and is cut at the first "-",
  // "_", "." or "@", but what is left must match whole, so "eng" and "fil" are unknown. Unknown
  // text and "system" give the same result, so callers cannot tell them apart.
  const Case cases[] = {
      {"tr", Language::Turkish, Language::Turkish},
      {"en", Language::English, Language::English},
      {"de", Language::German, Language::German},
      {"fr", Language::French, Language::French},
      {"es", Language::Spanish, Language::Spanish},
      {"ru", Language::Russian, Language::Russian},
      {"az", Language::Azerbaijani, Language::Azerbaijani},
      {"system", Language::System, Language::System},
      {"", Language::System, Language::System},
      {"EN", Language::System, Language::English},
      {"ES", Language::System, Language::Spanish},
      {"eng", Language::System, Language::System},
      {"en-US", Language::System, Language::English},
      {"tr_TR.UTF-8", Language::System, Language::Turkish},
      {"de@euro", Language::System, Language::German},
      {"ru.KOI8-R", Language::System, Language::Russian},
      {"pt-BR", Language::System, Language::System},
      {"fil", Language::System, Language::System},
      {"-en", Language::System, Language::System},
      {"_", Language::System, Language::System},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_language_code(c.text), c.code) << c.text;
    EXPECT_EQ(parse_language_tag(c.text), c.tag) << c.text;
  }
  // 0 to 6 are the real languages, and each code must lead back to its own value.
  for (std::uint8_t i = 0; i < 7; ++i) {
    const auto lang = static_cast<Language>(i);
    EXPECT_EQ(parse_language_code(language_code(lang)), lang);
  }
  EXPECT_EQ(language_code(Language::System), "system");
}

}  // namespace
}  // namespace ostrel::i18n
