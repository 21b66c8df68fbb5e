#pragma once
// The RPC and TLS libraries' own set-up, deferred from start-up to first use.

namespace morlo {

// Does, once, what the program's link set aside from start-up for protobuf,
// Abseil, gRPC, OpenSSL and our generated messages: relocates their tables
// and data, probes the processor for OpenSSL and runs their static
// initialisers. Until then their tables hold unrelocated pointers, so the
// command tree calls it in one place, before the action of every command not
// marked local (cli::Command::prepare). Where the link set nothing aside
// (tests, the sanitizer build, a build without the layout), start-up has
// done it all and this does nothing.
void InitLibraries();

}  // namespace morlo
