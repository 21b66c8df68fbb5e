#pragma once
// The RPC libraries' own set-up, deferred from start-up to first use.

namespace morlo {

// Runs, once, the static initialisers that the program's link set aside
// (protobuf, Abseil, gRPC and our generated messages): call before anything
// of those libraries is used. Where the link set nothing aside (tests, the
// sanitizer build), start-up has run them and this does nothing.
void InitLibraries();

}  // namespace morlo
