// What every fuzz program shares, so each keeps only what it feeds and
// what it checks: the program booted once as the application boots it,
// with a log that keeps nothing, and a check that stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace fuzz {

// Boots the toolkit and the platform services once, then installs a log
// that drops everything (bad input is expected and the log would dominate
// the run time). Each alias named is pointed at a folder that does not
// exist, so nothing the input names can reach the user's files.
void Boot(std::initializer_list<const char*> aliases = {});

// The input as text.
inline std::string Text(const uint8_t* data, size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A finding: prints what did not hold and where, and aborts so the fuzzer
// keeps the input.
[[noreturn]] void Fail(const char* what, const char* file, int line);

} // namespace fuzz

// Stops the run when `condition` is false.
#define FUZZ_CHECK(condition) ((condition) ? (void)0 : ::fuzz::Fail(#condition, __FILE__, __LINE__))
