// The baseline for start-up timings: a C++ program that does nothing, linked like morloctl.
int main() { return 0; }
