// Linked into the portable program only. The static standard C++ library of the build
// machine's compiler calls arc4random (std::random_device), which glibc has only since 2.36;
// the program runs on glibc 2.34, so it carries its own, on the kernel's random source as
// glibc's is.
#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" std::uint32_t arc4random() noexcept {
  std::uint32_t value = 0;
  auto* out = reinterpret_cast<unsigned char*>(&value);
  std::size_t got = 0;
  while (got < sizeof value) {
    const ssize_t n = ::getrandom(out + got, sizeof value - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR) std::abort();  // as glibc's: no random source is fatal
  }
  return value;
}
