// The instrument side of the signal generator.
#include "instrument.h"

namespace morvane::sim {

void registerGeneratorHandlers(Handlers &) {}

bool applyGeneratorOption(Instrument &, const std::string &, const std::string &) { return false; }

double generatorOutputVolts(const GeneratorState &, double) { return 0.0; }

}  // namespace morvane::sim
