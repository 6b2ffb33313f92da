// A C++ program for the fast linker: an exception thrown through a
// std::function and caught by type, and a string stream.
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>

int main() {
  std::function<void(int)> fail = [](int n) {
    throw std::runtime_error("failed after " + std::to_string(n) + " steps");
  };
  try {
    fail(3);
  } catch (const std::exception &e) {
    std::ostringstream os;
    os << "caught: " << e.what();
    std::cout << os.str() << '\n';
  }
  return 0;
}
