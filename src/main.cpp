// Entry point: the command tail is the arguments joined by single blanks.
#include <string>

int main(int argc, char** argv) {
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += argv[i];
  }
  return 0;
}
