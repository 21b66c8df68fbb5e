#include "cli/shell/script_templates.h"
namespace morlo::cli::scripts {
extern const std::string_view kFish = R"SCRIPT(# fish
)SCRIPT";
}
