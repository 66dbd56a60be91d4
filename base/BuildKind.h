#pragma once
// The base library serves two kinds of program: Quorvix (the program build, with a document)
// and the communication servers (the server build). Where the two behave differently the
// library asks this switch; a communication server sets it once at the start of main.

namespace xbase {

enum class BuildKind { Program, Server };

BuildKind GetBuildKind();
void SetBuildKind(BuildKind kind);

inline bool IsServerBuild() {
    return GetBuildKind() == BuildKind::Server;
}

}  // namespace xbase
