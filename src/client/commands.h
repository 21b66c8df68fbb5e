#pragma once
// Constructors of morloctl's commands, one source file each.

#include <memory>

#include "cli/command.h"
#include "client/options.h"

namespace morlo::client {

using CommandPtr = std::unique_ptr<cli::Command>;

CommandPtr NewCmdSetEndpoint(BaseOptions& base);
CommandPtr NewCmdGetEndpoint(BaseOptions& base);
CommandPtr NewCmdVersion(BaseOptions& base);
CommandPtr NewCmdGet(BaseOptions& base);
CommandPtr NewCmdRegister(BaseOptions& base);
CommandPtr NewCmdUnregister(BaseOptions& base);
CommandPtr NewCmdRelease(BaseOptions& base);
CommandPtr NewCmdDeploy(BaseOptions& base);
CommandPtr NewCmdUpdate(BaseOptions& base);
CommandPtr NewCmdDelete(BaseOptions& base);
CommandPtr NewCmdPush(BaseOptions& base);
CommandPtr NewCmdEdit(BaseOptions& base);
CommandPtr NewCmdCompletion();

// The version text of this build.
inline constexpr const char* kVersion = "v1.8.3";

}  // namespace morlo::client
