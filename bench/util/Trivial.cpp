// The start every program pays and no more, for bench/util/startup.sh: built
// twice, linked with the C++ library alone (dynamically) and statically. It
// prints one line through the C++ library, as `version` prints its lines.
#include <iostream>

int main() {
  std::cout << "trivial" << std::endl;
  return 0;
}
