// Compiles the test sources' shared headers once per build (tests/CMakeLists.txt);
// every test binary reuses the result. The program itself does nothing.
int main() { return 0; }
