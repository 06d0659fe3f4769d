#include <cstdio>

int main() {
  std::printf("Mirra Connect %s (linux/amd64)\n", TOVC_VERSION);
  return 0;
}
