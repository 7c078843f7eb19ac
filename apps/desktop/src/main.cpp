#include "startup.hpp"

int main(int argc, char** argv) { return zoq::desktop::run_launcher(argc, argv); }
