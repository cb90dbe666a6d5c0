// The MD5 message digest of RFC 1321, in its one-call form.
#pragma once

#include <cstdint>

namespace nexio {

// Writes the 16-byte MD5 digest of data[0..length) to digest; digest may
// overlap the input, since it is written only after all input has been read.
// A negative length hashes no bytes.
void md5buffer(const void* data, int32_t length, void* digest);

} // namespace nexio
