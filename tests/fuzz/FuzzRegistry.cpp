/*
 * Keeps the fuzz targets in a function-local static map, built before the first registration uses
 * it.
 */
#include "tests/fuzz/FuzzDriver.h"

namespace nubo::fuzz {

std::map<std::string, Target> &registry() {
    static std::map<std::string, Target> targets;
    return targets;
}

Registration::Registration(const char *name, Target target) {
    registry().emplace(name, std::move(target));
}

} // namespace nubo::fuzz
