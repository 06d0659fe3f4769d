// Stands in for a test program in builds that do not build tests.
int main() { return 0; }
