// The device id the session tests' device-information stand-in hands out.
#pragma once

namespace e2e {

inline constexpr char kDevId[] = "IMEI:004999010640000";

} // namespace e2e
