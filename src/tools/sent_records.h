#pragma once
// What becomes of a tool register after its table was sent: its records are
// marked expired, or removed. Only records that are still exactly what went
// into the table are touched; a tool measured again or added while the table
// was on its way stays as it is. Both work under the register's exclusive
// lock and never create a missing register.

#include <string>
#include <vector>

#include "programs/register_file.h"

namespace tavo {

// The offset of the expired flag of a tool register kind (28, or 93 for the
// total register).
std::size_t ExpiredFlagOffset(RegisterKind kind);

// Sets the expired flag of every record equal to one of sent. False when the
// register cannot be opened or a write fails.
bool ExpireSent(RegisterKind kind, const std::string& file,
                const std::vector<RegisterRecord>& sent);
// Removes every record equal to one of sent; a register left empty is
// deleted. False when the register cannot be opened or a write fails.
bool DeleteSent(RegisterKind kind, const std::string& file,
                const std::vector<RegisterRecord>& sent);

}  // namespace tavo
