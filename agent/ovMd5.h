// MD5 (RFC 1321), the digest the suite's login speaks. Written here rather
// than taken from libcrypto, which every application linking the agent would
// otherwise load (about 3 MB resident) for one digest per connection. MD5 is
// the protocol's choice, not a security primitive of ours.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

using TMd5Digest = std::array<std::uint8_t, 16>;

// The digest of `size` bytes at `data` (which may be null when size is 0).
TMd5Digest Md5(const void* data, std::size_t size);
