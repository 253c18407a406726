// The program that compiles the precompiled header of a set of test, bench and
// fuzz programs; it is never run.
int main() { return 0; }
