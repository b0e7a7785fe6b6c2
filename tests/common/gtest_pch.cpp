// The target that owns the tests' precompiled GoogleTest headers (see
// corax_gtest_pch in cmake/CoraxHelpers.cmake). It is an executable like the
// tests, so the header is compiled with their code model; it is never run.
int main() { return 0; }
