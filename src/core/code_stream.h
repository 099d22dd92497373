#pragma once
// Converts a whole file from one machine code to another, a buffer at a time,
// so memory use does not grow with the file.

#include <cstddef>
#include <string>

namespace tavo {

inline constexpr std::size_t kCodeStreamBufferSize = 64 * 1024;

// Reads inFd to its end and writes every byte to outFd as FromMachine(fromType)
// then ToMachine(toType). Interrupted calls and partial writes are resumed,
// and non-blocking descriptors are waited on. On a read or write error returns
// false with a Norwegian message in error; on success error is cleared. The
// descriptors are left open.
bool ConvertCodeStream(int inFd, int outFd, int fromType, int toType, std::string& error);

}  // namespace tavo
