#include <cstdio>

int main() {
  std::puts("The window is not built yet; the backend is tested with scripts/test.");
  return 0;
}
