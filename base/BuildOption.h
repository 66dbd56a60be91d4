#pragma once
// The base library is built twice from one source: the program build (library `base`, for
// Quorvix, objects may have a document) and the communication-server build (library
// `base_server`, compiled with QUORVIX_SERVER_BUILD, no document). Link exactly one of them.

namespace xbase {

#ifdef QUORVIX_SERVER_BUILD
inline constexpr bool kServerBuild = true;
#else
inline constexpr bool kServerBuild = false;
#endif

}  // namespace xbase
