#pragma once

// Small descriptor and socket helpers of the diagnostics log.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace diaglog {

// Local socket addresses hold at most 104 bytes with the terminating zero.
constexpr size_t kLongestSocketPath = 103;

// Connects a blocking local stream socket; -1 on failure (also for a path too long).
int open_socket(const std::string& path);
// Removes the path and listens on it (mode 0777, non-blocking, backlog 4); -1 on failure.
int open_server_socket(const std::string& path);

// Creates the folder and every missing level above it with `mode` (the
// umask does not apply); true when it is a folder afterwards.
bool make_folders(const std::string& folder, mode_t mode);

// Reads count bytes from "/dev/random"; returns how many it got.
size_t get_random(void* output, size_t count);

// SHA-256 over the nonce, the challenge and the secret.
void transform_secret(const uint8_t nonce[32], const uint8_t challenge[32], const std::string& secret,
                      uint8_t digest[32]);
// Answers the server's challenge on a connection; false when it cannot.
bool process_challenge(int fd, const std::string& secret);
// The secret followed by "flush": the rotation request's key.
std::string get_flushsecret(const std::string& secret);
// The compiled-in secret, used when the installation sets none.
std::string_view built_in_secret();
// The secret every program shares: the installation's setting or the built-in one.
std::string installed_secret();

}  // namespace diaglog
