#pragma once

namespace tavo::test {

// A loopback TCP port nobody listens on right now (0 when none could be
// found). Another process may take it before the caller does.
int FreeLoopbackPort();

}  // namespace tavo::test
