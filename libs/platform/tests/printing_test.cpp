#include "ostrel/platform/printing.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "ostrel/testing/cups.hpp"
#include "ostrel/testing/temp_dir.hpp"

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;
using testing::CupsServer;

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

class Printing : public ::testing::Test {
 protected:
  std::unique_ptr<CupsServer> start(CupsServer::Options options) {
    std::string why;
    auto server = CupsServer::start(options, &why);
    if (server) {
      server->set_client_env();
    } else {
      skip_reason_ = why;
    }
    return server;
  }
  void TearDown() override { ::unsetenv("CUPS_SERVER"); }
  std::string skip_reason_;
  testing::TempDir dir_{"ostrel-printing"};
};

TEST_F(Printing, AFileOnTheDefaultPrinterBecomesAPdf) {
  auto cups = start({});
  if (!cups) {
    GTEST_SKIP() << skip_reason_;
  }
  EXPECT_EQ(default_print_destination(), std::optional<std::string>("PDF"));
  const auto text = write_file(dir_ / "note.txt", "Yazdırılacak satır\nsecond line\n");
  auto job = print_file_on_default_printer(text, "note.txt");
  ASSERT_TRUE(job) << job.error().text;
  EXPECT_EQ(job->destination, "PDF");
  EXPECT_GT(job->job_id, 0);
  const auto pdfs = cups->wait_for_pdfs(1, 90s);
  ASSERT_EQ(pdfs.size(), 1U) << cups->error_log();
  EXPECT_EQ(read_file(pdfs[0]).substr(0, 5), "%PDF-");
}

TEST_F(Printing, WithoutADefaultDestinationNothingIsQueued) {
  // A server with a queue that is not the default, and one with no queue.
  for (const CupsServer::Options options :
       {CupsServer::Options{true, false}, CupsServer::Options{false, false}}) {
    auto cups = start(options);
    if (!cups) {
      GTEST_SKIP() << skip_reason_;
    }
    EXPECT_EQ(default_print_destination(), std::nullopt);
    const auto text = write_file(dir_ / "note.txt", "text\n");
    auto job = print_file_on_default_printer(text, "note.txt");
    ASSERT_FALSE(job);
    EXPECT_EQ(job.error().failure, PrintFailure::NoDefaultPrinter);
    EXPECT_TRUE(cups->wait_for_pdfs(1, 0ms).empty());
  }
}

TEST_F(Printing, NoServerMeansNoDefaultPrinter) {
  // A socket nobody listens on.
  ::setenv("CUPS_SERVER", (dir_ / "none.sock").c_str(), 1);
  EXPECT_EQ(default_print_destination(), std::nullopt);
  const auto text = write_file(dir_ / "note.txt", "text\n");
  auto job = print_file_on_default_printer(text, "note.txt");
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().failure, PrintFailure::NoDefaultPrinter);
}

TEST_F(Printing, WhatIsNotAReadableFileIsRefusedBeforeTheServerIsAsked) {
  auto cups = start({});
  if (!cups) {
    GTEST_SKIP() << skip_reason_;
  }
  for (const std::filesystem::path& p :
       {std::filesystem::path("relative.txt"), dir_ / "missing.txt", dir_.path()}) {
    auto job = print_file_on_default_printer(p, "x");
    ASSERT_FALSE(job) << p;
    EXPECT_EQ(job.error().failure, PrintFailure::Refused) << p;
  }
}

TEST_F(Printing, ATypeNoFilterTakesIsUnsupported) {
  auto cups = start({});
  if (!cups) {
    GTEST_SKIP() << skip_reason_;
  }
  // A word-processor document (a zip the server types by its name).
  const auto doc = write_file(dir_ / "letter.docx", std::string("PK\x03\x04 zip content"));
  auto job = print_file_on_default_printer(doc, "letter.docx");
  ASSERT_FALSE(job);
  EXPECT_EQ(job.error().failure, PrintFailure::Unsupported) << job.error().text;
}

TEST_F(Printing, TheOpenerStartsXdgOpenWithThePath) {
  const auto bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  const auto out = dir_ / "args";
  const auto opener = bin / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" << out.string() << "'\n";
  ::chmod(opener.c_str(), 0755);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);
  const auto file = write_file(dir_ / "a b.pdf", "%PDF-1.4\n");
  auto opened = open_file_with_default_program(file);
  std::string args;
  for (int i = 0; i < 200 && args.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    args = read_file(out);
  }
  ::setenv("PATH", "/nonexistent", 1);
  auto missing = open_file_with_default_program(file);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error().text;
  EXPECT_EQ(args, file.string() + "\n");
  EXPECT_FALSE(missing);
}

}  // namespace
}  // namespace ostrel::platform
