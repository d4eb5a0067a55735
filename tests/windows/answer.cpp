// Stands in for the user under Wine: as LK_DIALOG_COMMAND it answers every question yes, and as
// LK_OPEN_COMMAND it takes the address the program wanted opened. Each call appends its
// arguments as one line to the file LK_ANSWER_LOG names.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (const char* log = std::getenv("LK_ANSWER_LOG")) {
    if (FILE* f = std::fopen(log, "ab")) {
      for (int i = 1; i < argc; ++i) std::fprintf(f, i == 1 ? "%s" : "\t%s", argv[i]);
      std::fputc('\n', f);
      std::fclose(f);
    }
  }
  return 0;
}
