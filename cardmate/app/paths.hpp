// The folders cardmate's files live in: the suite's one rule for settings
// files (common/paths/program_paths.hpp), under cardmate's names.
#pragma once

#include "paths/program_paths.hpp"

namespace corax::cardmate {

using corax::paths::ProgramPaths;
using corax::paths::programPaths;
using corax::paths::resolveProgramPaths;

}  // namespace corax::cardmate
