// The replay driver of the fuzz targets in a test build (GCC): it runs every
// input of the given files and folders once through LLVMFuzzerTestOneInput,
// under the build's sanitizers, and stops at the first fault. Coverage-guided
// fuzzing is the fuzz build's (clang, libFuzzer: tools/fuzz); this keeps the
// seed corpora, the regression seeds among them, passing in every test run.
//
//   fuzz_<target> [corpus folders or files...]
//
// Arguments that start with "-" (libFuzzer's flags) are ignored, so the same
// command line works against either build.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

namespace fs = std::filesystem;

// The input being run, named when a sanitizer stops the program.
std::string g_current;

void name_current() {
  std::fprintf(stderr, "fuzz replay: the fault came from %s\n", g_current.c_str());
}

bool run_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fuzz replay: cannot read %s\n", p.c_str());
    return false;
  }
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  g_current = p.string();
  // An empty input is given as a null pointer with size 0, as libFuzzer does.
  LLVMFuzzerTestOneInput(bytes.empty() ? nullptr : bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) {
    LLVMFuzzerInitialize(&argc, &argv);
  }
  if (__sanitizer_set_death_callback != nullptr) {
    __sanitizer_set_death_callback(name_current);
  }
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    if (argv[i][0] == '-') {
      continue;
    }
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      for (const auto& e : fs::recursive_directory_iterator(arg, ec)) {
        if (e.is_regular_file()) {
          files.push_back(e.path());
        }
      }
    } else if (fs::is_regular_file(arg, ec)) {
      files.push_back(arg);
    } else {
      std::fprintf(stderr, "fuzz replay: no such file or folder: %s\n", argv[i]);
      return 2;
    }
  }
  std::sort(files.begin(), files.end());

  g_current = "the empty input";
  LLVMFuzzerTestOneInput(nullptr, 0);
  for (const auto& f : files) {
    if (!run_file(f)) {
      return 2;
    }
  }
  std::printf("fuzz replay: %s ran %zu inputs clean\n", fs::path(argv[0]).filename().c_str(),
              files.size() + 1);
  return 0;
}
