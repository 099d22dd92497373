#pragma once

namespace tavo::test {

// A loopback TCP port nobody listens on right now (0 when none could be
// found). The port lies below the kernel's ephemeral range, so outgoing
// connections and passive data ports never take it, and one process never
// gets the same port twice. Another process may still take it before the
// caller does.
int FreeLoopbackPort();

}  // namespace tavo::test
