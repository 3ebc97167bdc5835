// The package's error codes as channels return them (-N) and their texts.
#pragma once

namespace channel_error {

inline constexpr int kSuccess = 0;
inline constexpr int kIOError = -2;
inline constexpr int kSystemError = -3;
inline constexpr int kInvalidArgument = -4;
inline constexpr int kProtocolError = -5;
inline constexpr int kAuthenticationFailure = -6;
inline constexpr int kConnectionTimeout = -9;
inline constexpr int kDiskFull = -16;
inline constexpr int kCertificateVerifyFail = -24;
inline constexpr int kCertificateChanged = -25;
inline constexpr int kFileTooBig = -34;

// The text of code -N (entry N of the table); "Unknown error" outside 0..41.
const char* ErrorText(int code);

}  // namespace channel_error
