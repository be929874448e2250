"""The C++ lint: clang-tidy on the application's, the tests' and the benchmarks' sources (`python3 tools/cxx_lint`,
__main__.py says how), one module a concern."""
