/*
 * Loads a ramp and maps the loader's result to a status: 1 is success, negative FileError,
 * anything else NoGammaTable.
 */
#include "cli/rampinput.h"

#include <string>

#include "cli/exitcodes.h"
#include "cli/output.h"
#include "base/text.h"
#include "ramp/rampload.h"

int loadRampArgument(const std::filesystem::path &path, GammaRamp &ramp)
{
    std::string reason;
    const int result = loadRampFromFile(path, ramp, &reason);
    if (result == 1)
        return ExitCode::Ok;
    return fail(result < 0 ? ExitCode::FileError : ExitCode::NoGammaTable, pathInText(path) + ": " + reason);
}
