// A small mutation driver for fuzz targets written against the libFuzzer
// interface (LLVMFuzzerTestOneInput). GCC has no libFuzzer, so the targets
// link this instead: it replays the seed corpus, then mutates seeds and
// earlier mutants at random until the time budget is spent. Sanitizers catch
// the faults; on a crash the input is written to ./fuzz-crash-<target>.bin.
//
//   fuzz_<target> [--seconds=N] [--max-len=N] [--seed=N] [corpus dirs or files...]

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" __attribute__((weak)) void __sanitizer_set_death_callback(void (*callback)());

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes g_current;
std::string g_crash_path;

void write_current() {
  if (FILE* f = std::fopen(g_crash_path.c_str(), "wb")) {
    if (!g_current.empty()) {
      std::fwrite(g_current.data(), 1, g_current.size(), f);
    }
    std::fclose(f);
    std::fprintf(stderr, "fuzz: input written to %s (%zu bytes)\n", g_crash_path.c_str(),
                 g_current.size());
  }
}

void run_one(const Bytes& input) {
  g_current = input;
  LLVMFuzzerTestOneInput(g_current.empty() ? nullptr : g_current.data(), g_current.size());
}

void load(const std::filesystem::path& p, std::vector<Bytes>& out) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(p, ec)) {
      if (e.is_regular_file()) {
        files.push_back(e.path());
      }
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      load(f, out);
    }
  } else if (fs::is_regular_file(p, ec)) {
    std::ifstream in(p, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
}

class Mutator {
 public:
  Mutator(std::uint64_t seed, std::size_t max_len) : rng_(seed), max_len_(max_len) {}

  std::size_t below(std::size_t n) {
    return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  void mutate(Bytes& b, const std::vector<Bytes>& pool) {
    const std::size_t rounds = 1 + below(8);
    for (std::size_t r = 0; r < rounds; ++r) {
      mutate_once(b, pool);
    }
    if (b.size() > max_len_) {
      b.resize(max_len_);
    }
  }

 private:
  void mutate_once(Bytes& b, const std::vector<Bytes>& pool) {
    static constexpr std::uint8_t kInteresting[] = {0x00, 0x01, 0x7f, 0x80, 0xff, '"', '\\', '{',
                                                    '}',  '[',  ']',  ',',  ':',  '0', '9',  '-',
                                                    '.',  'e',  '\n', '\r', ' ',  '/', '%',  '='};
    switch (below(10)) {
      case 0:  // flip a bit
        if (!b.empty())
          b[below(b.size())] ^= static_cast<std::uint8_t>(1u << below(8));
        break;
      case 1:  // set a byte to a random value
        if (!b.empty())
          b[below(b.size())] = static_cast<std::uint8_t>(below(256));
        break;
      case 2:  // set a byte to an interesting value
        if (!b.empty())
          b[below(b.size())] = kInteresting[below(sizeof kInteresting)];
        break;
      case 3: {  // insert random bytes
        const std::size_t at = below(b.size() + 1);
        const std::size_t n = 1 + below(8);
        Bytes ins(n);
        for (auto& c : ins)
          c = static_cast<std::uint8_t>(below(256));
        b.insert(b.begin() + static_cast<long>(at), ins.begin(), ins.end());
        break;
      }
      case 4: {  // erase a range
        if (b.empty())
          break;
        const std::size_t at = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(16, b.size() - at));
        b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        break;
      }
      case 5: {  // duplicate a range
        if (b.empty())
          break;
        const std::size_t at = below(b.size());
        const std::size_t n = 1 + below(std::min<std::size_t>(64, b.size() - at));
        Bytes copy(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n));
        const std::size_t to = below(b.size() + 1);
        b.insert(b.begin() + static_cast<long>(to), copy.begin(), copy.end());
        break;
      }
      case 6: {  // splice with another input
        if (pool.empty())
          break;
        const Bytes& other = pool[below(pool.size())];
        if (other.empty())
          break;
        const std::size_t from = below(other.size());
        const std::size_t n = 1 + below(other.size() - from);
        const std::size_t to = below(b.size() + 1);
        b.insert(b.begin() + static_cast<long>(to), other.begin() + static_cast<long>(from),
                 other.begin() + static_cast<long>(from + n));
        break;
      }
      case 7:  // truncate
        if (!b.empty())
          b.resize(below(b.size()));
        break;
      case 8: {  // overwrite a big-endian length-like field with an edge value
        if (b.size() < 4)
          break;
        static constexpr std::uint32_t kEdges[] = {
            0, 1, 0x7f, 0x80, 0xff, 0x100, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xffffffff};
        const std::uint32_t v = kEdges[below(std::size(kEdges))];
        const std::size_t at = below(b.size() - 3);
        const std::size_t width = 1u << below(3);  // 1, 2 or 4 bytes
        for (std::size_t i = 0; i < width && at + i < b.size(); ++i) {
          b[at + i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
        }
        break;
      }
      default: {  // swap two bytes
        if (b.size() < 2)
          break;
        std::swap(b[below(b.size())], b[below(b.size())]);
        break;
      }
    }
  }

  std::mt19937_64 rng_;
  std::size_t max_len_;
};

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) {
    LLVMFuzzerInitialize(&argc, &argv);
  }
  double seconds = 10;
  std::size_t max_len = 65536;
  std::uint64_t seed =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  std::vector<Bytes> corpus;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--seconds=", 0) == 0) {
      seconds = std::atof(a.c_str() + 10);
    } else if (a.rfind("--max-len=", 0) == 0) {
      max_len = static_cast<std::size_t>(std::atoll(a.c_str() + 10));
    } else if (a.rfind("--seed=", 0) == 0) {
      seed = static_cast<std::uint64_t>(std::atoll(a.c_str() + 7));
    } else {
      load(a, corpus);
    }
  }
  std::string name = std::filesystem::path(argv[0]).filename().string();
  g_crash_path = "fuzz-crash-" + name + ".bin";
  if (__sanitizer_set_death_callback != nullptr) {
    __sanitizer_set_death_callback(write_current);
  }
  std::fprintf(stderr, "fuzz: %s seed=%llu seconds=%.0f corpus=%zu\n", name.c_str(),
               static_cast<unsigned long long>(seed), seconds, corpus.size());

  run_one({});
  for (const auto& c : corpus) {
    run_one(c);
  }

  Mutator mutator(seed, max_len);
  std::vector<Bytes> pool = corpus;
  if (pool.empty()) {
    pool.emplace_back();
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  std::uint64_t runs = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    for (int batch = 0; batch < 64; ++batch) {
      Bytes input = pool[mutator.below(pool.size())];
      mutator.mutate(input, pool);
      run_one(input);
      ++runs;
      // Keep some mutants as bases for deeper mutation chains.
      if (mutator.below(16) == 0) {
        if (pool.size() < 512) {
          pool.push_back(std::move(input));
        } else {
          pool[corpus.size() + mutator.below(pool.size() - corpus.size())] = std::move(input);
        }
      }
    }
  }
  std::printf("fuzz: %s ran %llu inputs clean\n", name.c_str(),
              static_cast<unsigned long long>(runs));
  return 0;
}
