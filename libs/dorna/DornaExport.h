#pragma once
// The C exports of libdornamux and libdorna32 keep their names with the platform's C ABI.

#define DORNA_EXPORT extern "C" __attribute__((visibility("default")))
