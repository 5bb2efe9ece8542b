// A program that lets an exception escape, for the fully static build's test
// of how such a program ends (terminate_static.cc).
#include <stdexcept>

int main() { throw std::runtime_error("the gateway sent nothing"); }
