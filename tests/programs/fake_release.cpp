// Stands in for a downloaded release in the self-update tests. With "--self-test" it prints a
// self-test summary naming FAKE_VERSION and exits with FAKE_EXIT; started any other way it
// writes its arguments, one per line, to started.txt in $LK_HOME and ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--self-test") == 0) {
    std::printf("ok   release key (37c4c679783f9585)\nself-test ok %s\n", FAKE_VERSION);
    return FAKE_EXIT;
  }
  const char* home = std::getenv("LK_HOME");
  if (home == nullptr) return 3;
  const std::string file = std::string(home) + "/started.txt";
  std::FILE* out = std::fopen(file.c_str(), "w");
  if (out == nullptr) return 3;
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%s\n", argv[i]);
  std::fclose(out);
  return 0;
}
