// The commands of the tool, in the order --help lists them.
#include "command.h"

namespace morvane::tool {

const std::vector<Command> &commandTable() {
    static const std::vector<Command> table = {
        listCommand(),  infoCommand(),    captureCommand(),   scanCommand(),
        rollCommand(),  recordCommand(),  generatorCommand(), calibrationCommand(),
        flashCommand(), networkCommand(), serveCommand(),
    };
    return table;
}

}  // namespace morvane::tool
