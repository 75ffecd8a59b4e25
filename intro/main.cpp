#include <cstdio>

#include "intro/intro.hpp"

int main() {
  sumbria::IntroOptions options;
  options.in = stdin;
  options.out = stdout;
  options.err = stderr;
  return sumbria::intro_main(options);
}
