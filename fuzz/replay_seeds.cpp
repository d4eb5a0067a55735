// Runs a fuzz target once on each seed: every file in the folders given (and every file given
// itself), in name order. Built with the ordinary compiler among the tests, so a fuzz target
// that no longer compiles, or that trips over its own seeds, fails the test run. Fails when
// there is no seed at all, so a moved corpus is noticed too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> seeds;
  for (int i = 1; i < argc; ++i) {
    const fs::path given = argv[i];
    std::error_code ec;
    if (!fs::is_directory(given, ec)) {
      seeds.push_back(given);
      continue;
    }
    for (fs::recursive_directory_iterator it(given, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) seeds.push_back(it->path());
  }
  std::sort(seeds.begin(), seeds.end());
  if (seeds.empty()) {
    std::fprintf(stderr, "no seeds to replay\n");
    return 1;
  }
  for (const fs::path& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", seed.string().c_str());
      return 1;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::printf("%s (%zu bytes)\n", seed.string().c_str(), bytes.size());
    std::fflush(stdout);
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  std::printf("replayed %zu seeds\n", seeds.size());
  return 0;
}
