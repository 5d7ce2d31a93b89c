#pragma once

#include <cstdint>

// The trust rule of the capture's identity check as tests use it: the installed browsers (the
// product's rule), and besides them this test program and the programs it started itself (helper
// windows and the generated live window declare the browser's or the fixture's class without
// being an installed browser).
namespace wick::test {

bool trustedInTests(int32_t processID);

} // namespace wick::test
